#!/usr/bin/env bash
# Every benchmark once with a tiny size, so that none of them rots. Real figures: see README.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
for b in build/native/bench/bench_*; do
  [ -x "$b" ] || continue
  echo "bench: $(basename "$b")"
  case $(basename "$b") in
    # A plain program (it alternates two codecs within each repetition): one repetition.
    bench_jpeg) "$b" 1 >/dev/null ;;
    # A file between two sessions: the 1 MiB size only.
    bench_transfer) "$b" --benchmark_filter='/1/' --benchmark_min_time=0.01 --benchmark_format=json >/dev/null ;;
    *) "$b" --benchmark_min_time=0.01 --benchmark_format=json >/dev/null ;;
  esac
done
# The relay's load driver has its own tiny run in ctest (relay_load_tiny).
"$top/tools/bench-peer-result.sh" 5 >/dev/null
# Remote desktop under Wine between two namespaces: capture, frame rate, latency, memory, briefly.
"$top/tools/bench-screen.sh" --smoke >/dev/null
