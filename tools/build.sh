#!/usr/bin/env bash
# Configures and builds the given presets (default: native, native-asan, windows).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
jobs=${KV_JOBS:-$(nproc)}
presets=("$@")
[ ${#presets[@]} -gt 0 ] || presets=(native native-asan windows)
for p in "${presets[@]}"; do
  echo "build: $p"
  [ -f "build/$p/build.ninja" ] || cmake --preset "$p" >"build-$p.log" 2>&1 || { cat "build-$p.log"; exit 1; }
  rm -f "build-$p.log"
  cmake --build "build/$p" -j "$jobs"
done
