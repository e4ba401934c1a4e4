#!/usr/bin/env bash
# Every benchmark once with a tiny size, so that none of them rots. Real figures: see README.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
for b in build/native/bench/bench_*; do
  [ -x "$b" ] || continue
  echo "bench: $(basename "$b")"
  "$b" --benchmark_min_time=0.01 --benchmark_format=json >/dev/null
done
if [ -x build/native/relay/kestrovaline-relay-load ]; then
  echo "bench: relay load driver"
  build/native/relay/kestrovaline-relay-load --help >/dev/null 2>&1 || true
fi
"$top/tools/bench-peer-result.sh" 5 >/dev/null
