#!/usr/bin/env bash
# Builds the Windows program and runs it under Wine (on an Xvfb display when none is set).
# Arguments are passed on: e.g. `tools/run.sh --peer-mcp`.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/tools/setup.sh"
"$top/tools/build.sh" windows >/dev/null
source "$top/tools/wine-env.sh"
kv_wine_start
trap kv_wine_stop EXIT
wine "$top/build/windows/kestrovaline.exe" "$@"
