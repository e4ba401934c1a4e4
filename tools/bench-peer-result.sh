#!/usr/bin/env bash
# Latency of one peer_result tool call through the real --peer-mcp process, natively and under
# Wine, against a local-control host. Usage: tools/bench-peer-result.sh [CALLS]
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
calls=${1:-200}
source "$top/tests/system/host-lib.sh"
source "$top/tools/wine-env.sh"

LOCALAPPDATA=$(mktemp -d)
export LOCALAPPDATA
kv_host_start "" "$top/build/native/tests/kv_local_host"
node "$top/bench/peer_result_latency.mjs" "" "$top/build/native/kestrovaline" "$calls"
kv_host_stop
rm -rf "$LOCALAPPDATA"

kv_wine_start
kv_host_start wine "$top/build/windows/tests/kv_local_host.exe"
node "$top/bench/peer_result_latency.mjs" wine "$top/build/windows/kestrovaline.exe" "$calls"
kv_host_stop
kv_wine_stop
