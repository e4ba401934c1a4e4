#!/usr/bin/env bash
# Runs each libFuzzer target under ASan/UBSan over its committed corpus for SECONDS each
# (default 600). New inputs go to build/fuzz/corpus-*, never into the committed corpus.
#   tools/fuzz.sh [SECONDS] [TARGET...]
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
seconds=${1:-600}
shift || true
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then  # every target in fuzz/
  for src in fuzz/fuzz_*.cpp; do
    t=${src#fuzz/fuzz_}
    targets+=("${t%.cpp}")
  done
fi
[ -f build/fuzz/build.ninja ] || cmake --preset fuzz >/dev/null
# Quiet when the build works; its errors shown when it does not (ninja writes them to stdout).
if ! cmake --build build/fuzz --target "${targets[@]/#/fuzz_}" >build/fuzz/build.log 2>&1; then
  cat build/fuzz/build.log
  echo "fuzz: the build failed (build/fuzz/build.log)"
  exit 1
fi
for t in "${targets[@]}"; do
  work="build/fuzz/corpus-$t"
  mkdir -p "$work"
  echo "fuzz: $t for ${seconds}s"
  rc=0
  (cd "$work" && "$top/build/fuzz/fuzz/fuzz_$t" -max_total_time="$seconds" -print_final_stats=1 . "$top/fuzz/corpus/$t" \
    >../fuzz-$t.log 2>&1) || rc=$?
  grep -E "^(stat::number_of_executed_units|stat::peak_rss_mb|==[0-9]+==ERROR|SUMMARY|Done)" "build/fuzz/fuzz-$t.log" || true
  if [ "$rc" -ne 0 ]; then
    echo "fuzz: $t FAILED (exit $rc); log in build/fuzz/fuzz-$t.log, crash input in $work"
    exit 1
  fi
done
