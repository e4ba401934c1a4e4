#!/usr/bin/env bash
# Configures and builds the given presets (default: native, native-asan, windows). A preset may
# name the targets to build, e.g. `native:kestrovaline-relay` or `windows:kestrovaline,kv_panel_driver`.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
jobs=${KV_JOBS:-$(nproc)}
presets=("$@")
[ ${#presets[@]} -gt 0 ] || presets=(native native-asan windows)
for spec in "${presets[@]}"; do
  p=${spec%%:*}
  targets=()
  if [ "$p" != "$spec" ]; then IFS=, read -r -a targets <<<"${spec#*:}"; fi
  echo "build: $spec"
  [ -f "build/$p/build.ninja" ] || cmake --preset "$p" >"build-$p.log" 2>&1 || { cat "build-$p.log"; exit 1; }
  rm -f "build-$p.log"
  cmake --build "build/$p" -j "$jobs" ${targets[@]:+--target "${targets[@]}"}
done
