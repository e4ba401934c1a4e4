#!/usr/bin/env bash
# A file between two computers under Wine over emulated links (vde2's wirefilter between the
# namespaces, as tools/bench-screen.sh has them): for each link, the time from the receiver's Yes
# to the file named, and the rate beside the link's (root; vde2). Polled through --pair-local,
# which takes some 0.3 s a call under Wine: short runs read high by up to that much.
#   tools/bench-transfer.sh [MS/MBIT ...]        default: 1/10 1/100
#   KV_TRANSFER_SECONDS=10 tools/bench-transfer.sh 5/100    the file sized for about that long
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
echo "link (one-way ms / Mbit/s)   bytes        seconds   Mbit/s   of the link"
n=0
for link in "${links[@]}"; do
  ms=${link%/*} mbit=${link#*/}
  screen_link_set "$ms" $((mbit * 125000))
  bytes=$((mbit * 125000 * seconds))
  n=$((n + 1))
  file=$work/$A/file$n.bin
  head -c "$bytes" /dev/urandom >"$file"
  [ "$(pl $A "SEND_FILE $(wpath "$file")")" = PENDING ] || { echo "bench-transfer: offer refused" >&2; exit 1; }
  run_in $B "$clicker" transfer yes 60 </dev/null >/dev/null
  start=$(date +%s.%N)
  while :; do
    s=$(pl $B TRANSFER_STATUS)
    case "$s" in PENDING | RECEIVING*) sleep 0.05 ;; *) break ;; esac
  done
  end=$(date +%s.%N)
  [[ "$s" == SAVED* ]] || { echo "bench-transfer: $link ended $s" >&2; exit 1; }
  cmp -s "$file" "$work/$B/dl/Kestrovaline/file$n.bin" || { echo "bench-transfer: $link: bytes differ" >&2; exit 1; }
  python3 - "$link" "$bytes" "$start" "$end" "$mbit" <<'PY'
import sys
link, size, start, end, mbit = sys.argv[1], int(sys.argv[2]), float(sys.argv[3]), float(sys.argv[4]), float(sys.argv[5])
t = end - start
rate = size * 8 / t / 1e6
print(f"{link:28} {size:<12} {t:8.2f} {rate:8.2f}   {100 * rate / mbit:5.1f} %")
PY
  rm -f "$file" "$work/$B/dl/Kestrovaline/file$n.bin"*
done
