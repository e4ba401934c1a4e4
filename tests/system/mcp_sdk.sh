#!/usr/bin/env bash
# The MCP servers of the Windows program under Wine (and of the native build), driven by the
# official SDK's client; first with no instance running, then against a local-control host.
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
source "$top/tests/testenv.sh"
te_init
te_npm "$top/tests/system"
cd "$top/tests/system"

run_suite() {  # runner exe host_exe
  KV_RUNNER=$1 KV_EXE=$2 node --test mcp_sdk.test.mjs
  te_host host 10 $1 "$3"
  local rc=0
  KV_HOST_RUNNING=1 KV_RUNNER=$1 KV_EXE=$2 node --test mcp_sdk.test.mjs || rc=$?
  te_host_stop host || rc=1
  return $rc
}

# Wine's helpers started by a program node spawned would hold the runner's pipe: not there.
te_wine_helpers "${WINEPREFIX:-$HOME/.wine}"
echo "--- Windows program under Wine"
run_suite wine "$top/build/windows/kestrovaline.exe" "$top/build/windows/tests/kv_local_host.exe"
echo "--- native program"
export LOCALAPPDATA=$te_work/native
run_suite "" "$top/build/native/kestrovaline" "$top/build/native/tests/kv_local_host"
