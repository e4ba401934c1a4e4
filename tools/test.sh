#!/usr/bin/env bash
# Everything CI runs: installs what is missing, builds both builds (and the sanitizer build),
# checks the layering of the includes, runs the native tests, the same tests under ASan/UBSan, the
# constant-time test under Valgrind, the Windows test binary under Wine, the system tests of the
# Windows program, brief fuzz runs and a tiny benchmark pass.
set -uo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"

t0=$SECONDS
"$top/tools/setup.sh" || exit 1
echo "setup: $((SECONDS - t0)) s"
t0=$SECONDS
"$top/tools/build.sh" native native-asan windows || exit 1
echo "builds: $((SECONDS - t0)) s"

passed=0
failed=0
failures=()
times=()
step() {
  local name=$1 t0=$SECONDS
  shift
  echo "=== $name"
  if "$@"; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
    failures+=("$name")
  fi
  times+=("$((SECONDS - t0)) s  $name")
}

# Every include keeps to the floors of src/layers.txt (a fraction of a second, no build needed).
step "layering" python3 "$top/tools/check-layers.py"
# -j 4 on any machine: the integration shards mostly wait out real time limits.
step "native tests" ctest --test-dir build/native --output-on-failure -j 4
step "native tests under ASan/UBSan" env ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build/native-asan --output-on-failure -j 4 -E differential
# Secrets marked undefined: memcheck reports any branch or index on them (a second or two).
step "constant time under Valgrind memcheck" env KV_REQUIRE_MEMCHECK=1 \
  valgrind -q --error-exitcode=1 build/native/tests/kv_differential_tests --gtest_filter='ConstantTime*'

# A Windows test binary under Wine as N gtest shards side by side, each into a log of its own (Wine's
# helper processes keep a pipe open, so never a pipe); a failing shard's log is printed whole.
wine_shards() {
  local exe=$1 n=$2 i rc=0 pids=()
  for i in $(seq 0 $((n - 1))); do
    GTEST_TOTAL_SHARDS=$n GTEST_SHARD_INDEX=$i timeout -k 30 "$step_limit" wine "$exe" >"build/wine-shard-$i.log" 2>&1 &
    pids+=($!)
  done
  for i in "${!pids[@]}"; do
    if wait "${pids[$i]}"; then
      grep -E "^\[  PASSED  \]" "build/wine-shard-$i.log" | sed "s/^/shard $i: /"
    else
      rc=1
      echo "--- shard $i failed:"
      cat "build/wine-shard-$i.log"
    fi
  done
  return $rc
}

source "$top/tools/wine-env.sh"
kv_wine_start
step_limit=${KV_STEP_LIMIT:-900}  # seconds; the longest step takes about a minute here
# A Unix symbolic link in a journal's place, which Wine reports as no reparse point.
rm -rf build/unix-link && mkdir -p build/unix-link/Kestrovaline && echo "not the journal" >build/unix-link/other.txt
ln -s ../other.txt build/unix-link/Kestrovaline/diario.txt
link_folder="$top/build/unix-link/Kestrovaline"
export KV_TEST_UNIX_LINK_FOLDER="Z:${link_folder//\//\\}"
step "Windows unit tests under Wine" timeout -k 30 "$step_limit" wine build/windows/tests/kv_unit_tests.exe
# The JPEG tests again with each kernel set forced, so every path of the shipped codec runs under
# Wine (a set the processor lacks leaves the automatic choice, and the tests check which one ran).
for k in scalar sse2 avx2; do
  step "Windows JPEG tests under Wine, $k kernels" env KV_JPEG_KERNELS=$k \
    timeout -k 30 "$step_limit" wine build/windows/tests/kv_unit_tests.exe --gtest_filter='Jpeg*'
done
# Real loopback and real time limits, no windows: side by side like the native shards.
step "Windows integration tests under Wine" wine_shards build/windows/tests/kv_integration_tests.exe 4
for t in "$top"/tests/system/*.sh "$top"/tests/web/*.sh; do
  [ -x "$t" ] || continue  # sourced helpers are not executable
  # A step that hangs fails on its own instead of eating the whole run (its EXIT trap still cleans up).
  step "system: $(basename "$t")" timeout -k 30 "$step_limit" bash "$t"
done
kv_wine_stop

step "fuzz targets, 20 s each" "$top/tools/fuzz.sh" 20
step "benchmark smoke" "$top/tools/bench-smoke.sh"

echo
printf '%s\n' "${times[@]}"
for f in "${failures[@]}"; do echo "FAILED: $f"; done
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
