#!/usr/bin/env bash
# Latency of one peer_result tool call through the real --peer-mcp process, natively and under
# Wine, against a local-control host. Usage: tools/bench-peer-result.sh [CALLS]
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
calls=${1:-200}
source "$top/tools/wine-env.sh"
te_init

export LOCALAPPDATA=$te_work/native
te_host host 10 "$top/build/native/tests/kv_local_host"
node "$top/bench/peer_result_latency.mjs" "" "$top/build/native/kestrovaline" "$calls"
te_host_stop host

kv_wine_start
te_host host 10 wine "$top/build/windows/tests/kv_local_host.exe"
node "$top/bench/peer_result_latency.mjs" wine "$top/build/windows/kestrovaline.exe" "$calls"
te_host_stop host
kv_wine_stop
