#!/usr/bin/env bash
# Builds the Windows program and runs it under Wine (on an Xvfb display when none is set).
# Arguments are passed on: e.g. `tools/run.sh --pair-local`. The desktop panel (the mode with no
# argument) is not built yet, so with no argument this starts the peer tool server and says so.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/tools/setup.sh"
"$top/tools/build.sh" windows >/dev/null
source "$top/tools/wine-env.sh"
kv_wine_start
trap kv_wine_stop EXIT
if [ $# -eq 0 ]; then
  echo "run: the desktop panel is not built yet; starting the MCP peer tool server (--peer-mcp)" >&2
  echo "run: on this terminal: one JSON-RPC request per line, end with Ctrl-D" >&2
  set -- --peer-mcp
fi
wine "$top/build/windows/kestrovaline.exe" "$@"
