#!/usr/bin/env bash
# A file between two computers under Wine over emulated links (vde2's wirefilter between the
# namespaces, as tools/bench-screen.sh has them), the whole program (kestrovaline.exe) on each:
# for each link, the rate from the receiver's first bytes to the file named, beside the link's,
# and the sending program's CPU seconds per GiB (its own process and its computer's wineserver)
# and its peak resident set (VmHWM). The status is read through the native program on the session
# file the Windows one wrote (a Wine start a look would take some 0.3 s); beside it, plain TCP
# over the same link (bench/tcp_probe.py bulk) as the ceiling. Root; vde2.
#   tools/bench-transfer.sh [MS/MBIT ...]        default: 1/10 1/100
#   KV_TRANSFER_SECONDS=10 tools/bench-transfer.sh 5/100    the file sized for about that long
#   KV_TRANSFER_BYTES=1073741824 tools/bench-transfer.sh 1/100   a file of exactly that size
#   KV_TRANSFER_RUNS=3                           each link that many times: min and median
#   KV_TRANSFER_VIEW=1 tools/bench-transfer.sh 1/10   with a view-only desktop open on a busy
#                                                      screen (kv_screen_driver desktop, 1920 × 1080):
#                                                      its frames per second before and during
#   KV_TRANSFER_FROM=B                           the file from the assisted (sharing) computer to
#                                                      the technician, rather than the other way
#   KV_SCREEN_EXE=other.exe                      another build of the program, to compare
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
links=("$@")
[ ${#links[@]} -gt 0 ] || links=(1/10 1/100)
seconds=${KV_TRANSFER_SECONDS:-10}
runs=${KV_TRANSFER_RUNS:-1}
view=${KV_TRANSFER_VIEW:-}
from=${KV_TRANSFER_FROM:-A}
[ -z "$view" ] || export KV_SCREEN_SIZE=1920x1080
source "$top/tests/system/screen-lib.sh"
screen_setup
screen_links
# The programs copied for the run, so that a build meanwhile does not replace one under it.
mkdir -p "$work/bin"
cp "$top/build/native/kestrovaline" "$exe" "$clicker" "$driver" "$work/bin/"
native_exe=$work/bin/kestrovaline
exe=$work/bin/$(basename "$exe") clicker=$work/bin/$(basename "$clicker") driver=$work/bin/$(basename "$driver")
wpath() { local p=${1//\//\\}; echo "Z:$p"; }
# One local-control command through the native program (the session file is the Windows one's).
npl() { printf '%s\n' "$2" | LOCALAPPDATA="$work/$1" ip netns exec "$1" "$native_exe" --pair-local; }
# Each prefix's Downloads is a link to the home folder (Wine makes it so): for the run it points at
# a folder of the run's own, and back at the end.
for ns in $A $B; do
  d=$(prefix_of "$ns")/drive_c/users/$(whoami)/Downloads
  if [ -L "$d" ]; then te_at_exit "ln -sfn '$(readlink "$d")' '$d'"; fi
  mkdir -p "$work/$ns/downloads"
  rm -rf "$d"
  ln -s "$work/$ns/downloads" "$d"
done
screen_app $A
screen_app $B
if [ -n "$view" ]; then
  run_in $B "$driver" desktop 100000 >"$work/desktop.out" 2>&1 &
  pids+=($!)
  for _ in $(seq 1 100); do grep -q READY "$work/desktop.out" && break; sleep 0.1; done
fi
invite=
for _ in $(seq 1 20); do
  invite=$(pl $B DIRECT)
  case "$invite" in KV1-*) break ;; esac
  sleep 0.5
done
[ "$(pl $A "JOIN $invite")" = CONNECTING ] || { echo "bench-transfer: join refused" >&2; exit 1; }
wait_status $A "Diretto.*" && wait_status $B "Diretto.*"
if [ "$from" = B ]; then sender=$B receiver=$A; else sender=$A receiver=$B; fi
# Plain TCP over the same link, the same way, as the ceiling beside the link's rate.
probe=$top/bench/tcp_probe.py
if [ "$from" = B ]; then probe_to=$net.1; else probe_to=$net.2; fi
ip netns exec "$receiver" python3 "$probe" serve "$probe_to" 44490 >"$work/probe.out" 2>&1 &
pids+=($!)
app=$(app_pid $sender)
server=
for p in $(ip netns pids "$sender"); do
  [ "$(basename "$(readlink "/proc/$p/exe" 2>/dev/null)")" = wineserver ] && server=$p
done
ticks() {  # utime + stime of the sending program and its wineserver
  local t=0 p
  for p in $app $server; do t=$((t + $(awk '{print $14 + $15}' "/proc/$p/stat"))); done
  echo "$t"
}
frames() { npl $A SCREEN_STATUS | sed -n 's/.* · \([0-9]*\) immagini · .*/\1/p'; }
if [ -n "$view" ]; then
  [ "$(pl $A VIEW)" = PENDING ] || { echo "bench-transfer: VIEW refused" >&2; exit 1; }
  run_in $B "$clicker" remote yes 60 </dev/null >/dev/null
  wait_status $A "Desktop remoto · sola visione · [0-9]+ immagini · [0-9]+ input"
fi
echo "sending: the $([ "$sender" = "$A" ] && echo technician || echo "assisted computer") (RSS $(awk '/^VmRSS/ {print $2}' "/proc/$app/status") KiB before)"
echo "link (one-way ms / Mbit/s)   bytes        seconds   Mbit/s   of the link  CPU s/GiB  VmHWM MiB   bytes alone${view:+   frames/s before, during}"
n=0
for link in "${links[@]}"; do
  ms=${link%/*} mbit=${link#*/}
  screen_link_set "$ms" "$(awk -v m="$mbit" 'BEGIN { printf "%d", m * 125000 }')"
  bytes=${KV_TRANSFER_BYTES:-$(awk -v m="$mbit" -v s="$seconds" 'BEGIN { printf "%d", m * 125000 * s }')}
  rates=()
  if [ -z "$view" ]; then
    tcp=$(ip netns exec "$sender" python3 "$probe" bulk "$probe_to" 44490 "$bytes" | sed -n 's/goodput //p')
    echo "$link: plain TCP $(awk -v t="$tcp" -v m="$mbit" 'BEGIN { printf "%.2f Mbit/s, %.1f %% of the link", t * 8 / 1e6, 100 * t * 8 / 1e6 / m }')"
  fi
  for run in $(seq 1 "$runs"); do
    n=$((n + 1))
    fps_before=
    if [ -n "$view" ]; then
      sleep 2
      f0=$(frames) t0=$(date +%s.%N)
      sleep "$seconds"
      f1=$(frames) t1=$(date +%s.%N)
      fps_before=$(python3 -c "print(f'{($f1 - $f0) / ($t1 - $t0):.2f}')")
    fi
    file=$work/$sender/file$n.bin
    head -c "$bytes" /dev/urandom >"$file"
    [ "$(pl $sender "SEND_FILE $(wpath "$file")")" = PENDING ] || { echo "bench-transfer: offer refused" >&2; exit 1; }
    c0=$(ticks)
    run_in $receiver "$clicker" transfer yes 60 </dev/null >/dev/null
    # From the first bytes seen at the receiver to the file named there.
    got0=0
    while :; do
      s=$(npl $receiver TRANSFER_STATUS)
      case "$s" in
        RECEIVING*) got0=$(echo "$s" | cut -d' ' -f2) start=$(date +%s.%N) && break ;;
        PENDING) sleep 0.005 ;;
        *) break ;;
      esac
    done
    [ -z "$view" ] || f0=$(frames)
    all_in=
    while :; do
      s=$(npl $receiver TRANSFER_STATUS)
      case "$s" in
        "RECEIVING $bytes $bytes") [ -n "$all_in" ] || all_in=$(date +%s.%N); sleep 0.01 ;;
        PENDING | RECEIVING*) sleep 0.01 ;;
        *) break ;;
      esac
    done
    end=$(date +%s.%N)
    all_in=${all_in:-$end}
    c1=$(ticks)
    fps_during=
    [ -z "$view" ] || fps_during=$(python3 -c "print(f'{($(frames) - $f0) / ($end - $start):.2f}')")
    [[ "$s" == SAVED* ]] || { echo "bench-transfer: $link ended $s" >&2; exit 1; }
    saved=${s#SAVED }
    if [[ "$saved" == [Cc]:* ]]; then
      saved=$(prefix_of "$receiver")/drive_c/$(echo "${saved:3}" | tr '\\' /)
    fi
    cmp -s "$file" "$saved" || { echo "bench-transfer: $link: bytes differ ($saved)" >&2; exit 1; }
    hwm=$(awk '/^VmHWM/ {print $2}' "/proc/$app/status")
    rate=$(python3 - "$link" "$bytes" "$got0" "$start" "$end" "$mbit" "$c0" "$c1" "$(getconf CLK_TCK)" "$hwm" "$fps_before" "$fps_during" "$all_in" <<'PY'
import sys
a = sys.argv
link, size, got0, start, end, mbit = a[1], int(a[2]), int(a[3]), float(a[4]), float(a[5]), float(a[6])
cpu = (int(a[8]) - int(a[7])) / int(a[9])
t = end - start
rate = (size - got0) * 8 / t / 1e6
# The bytes alone: until the receiver had every one, before it flushed and named the file.
wire = (size - got0) * 8 / max(float(a[13]) - start, 1e-6) / 1e6
fps = f"   {a[11]}, {a[12]}" if a[11] else ""
print(f"{link:28} {size:<12} {t:8.2f} {rate:8.2f}   {100 * rate / mbit:5.1f} %  {cpu / (size / 2**30):9.2f}  {int(a[10]) / 1024:9.1f}   {100 * wire / mbit:5.1f} % ({end - float(a[13]):.2f} s to name it){fps}", file=sys.stderr)
print(f"{100 * rate / mbit:.1f}")
PY
)
    rates+=("$rate")
    rm -f "$file" "$saved"
  done
  if [ "$runs" -gt 1 ]; then
    printf '%s\n' "${rates[@]}" | sort -n | awk -v l="$link" '{a[NR]=$1} END {printf "%s: of the link min %.1f %%, median %.1f %% over %d runs\n", l, a[1], a[int((NR+1)/2)], NR}'
  fi
done
