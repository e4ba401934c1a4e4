#!/usr/bin/env bash
# A file between two computers under Wine over emulated links (vde2's wirefilter between the
# namespaces, as tools/bench-screen.sh has them): for each link, the time from the receiver's Yes
# to the file named, and the rate beside the link's (root; vde2). Polled through --pair-local,
# which takes some 0.3 s a call under Wine: short runs read high by up to that much.
#   tools/bench-transfer.sh [MS/MBIT ...]        default: 1/10 1/100
#   KV_TRANSFER_SECONDS=10 tools/bench-transfer.sh 5/100    the file sized for about that long
#   KV_TRANSFER_VIEW=1 tools/bench-transfer.sh 1/10   with a view-only desktop open: its frames per
#                                                      second before and during the transfer
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
links=("$@")
[ ${#links[@]} -gt 0 ] || links=(1/10 1/100)
seconds=${KV_TRANSFER_SECONDS:-10}
source "$top/tests/system/screen-lib.sh"
screen_setup
screen_links
wpath() { local p=${1//\//\\}; echo "Z:$p"; }
for ns in $A $B; do mkdir -p "$work/$ns/dl"; done
screen_host $A --files "$(wpath "$work/$A/dl")"
screen_host $B --files "$(wpath "$work/$B/dl")"
invite=$(pl $B DIRECT)
[ "$(pl $A "JOIN $invite")" = CONNECTING ] || { echo "bench-transfer: join refused" >&2; exit 1; }
wait_status $A "Diretto.*" && wait_status $B "Diretto.*"
frames() { pl $A SCREEN_STATUS | sed -n 's/.* · \([0-9]*\) immagini · .*/\1/p'; }
view=${KV_TRANSFER_VIEW:-}
if [ -n "$view" ]; then
  [ "$(pl $A VIEW)" = PENDING ] || { echo "bench-transfer: VIEW refused" >&2; exit 1; }
  run_in $B "$clicker" remote yes 60 </dev/null >/dev/null
  wait_status $A "Desktop remoto · sola visione · [0-9]+ immagini · [0-9]+ input"
fi
echo "link (one-way ms / Mbit/s)   bytes        seconds   Mbit/s   of the link${view:+   frames/s before, during}"
n=0
for link in "${links[@]}"; do
  ms=${link%/*} mbit=${link#*/}
  screen_link_set "$ms" $((mbit * 125000))
  bytes=$((mbit * 125000 * seconds))
  n=$((n + 1))
  fps_before=
  if [ -n "$view" ]; then
    sleep 2
    f0=$(frames) t0=$(date +%s.%N)
    sleep "$seconds"
    f1=$(frames) t1=$(date +%s.%N)
    fps_before=$(python3 -c "print(f'{($f1 - $f0) / ($t1 - $t0):.1f}')")
  fi
  file=$work/$A/file$n.bin
  head -c "$bytes" /dev/urandom >"$file"
  [ "$(pl $A "SEND_FILE $(wpath "$file")")" = PENDING ] || { echo "bench-transfer: offer refused" >&2; exit 1; }
  run_in $B "$clicker" transfer yes 60 </dev/null >/dev/null
  start=$(date +%s.%N)
  [ -z "$view" ] || f0=$(frames)
  while :; do
    s=$(pl $B TRANSFER_STATUS)
    case "$s" in PENDING | RECEIVING*) sleep 0.05 ;; *) break ;; esac
  done
  end=$(date +%s.%N)
  fps_during=
  [ -z "$view" ] || fps_during=$(python3 -c "print(f'{($(frames) - $f0) / ($end - $start):.1f}')")
  [[ "$s" == SAVED* ]] || { echo "bench-transfer: $link ended $s" >&2; exit 1; }
  cmp -s "$file" "$work/$B/dl/Kestrovaline/file$n.bin" || { echo "bench-transfer: $link: bytes differ" >&2; exit 1; }
  python3 - "$link" "$bytes" "$start" "$end" "$mbit" "$fps_before" "$fps_during" <<'PY'
import sys
link, size, start, end, mbit = sys.argv[1], int(sys.argv[2]), float(sys.argv[3]), float(sys.argv[4]), float(sys.argv[5])
t = end - start
rate = size * 8 / t / 1e6
fps = f"   {sys.argv[6]}, {sys.argv[7]}" if sys.argv[6] else ""
print(f"{link:28} {size:<12} {t:8.2f} {rate:8.2f}   {100 * rate / mbit:5.1f} %{fps}")
PY
  rm -f "$file" "$work/$B/dl/Kestrovaline/file$n.bin"*
done
