#!/usr/bin/env bash
# The MCP servers of the Windows program under Wine (and of the native build), driven by the
# official SDK's client; first with no instance running, then against a local-control host.
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
cd "$top/tests/system"
[ -d node_modules ] || npm ci --no-audit --no-fund --silent

run_suite() {  # runner exe host_exe
  local runner=$1 exe=$2 host=$3
  KV_RUNNER=$runner KV_EXE=$exe node --test mcp_sdk.test.mjs
  # A host in the background; its stdin is a pipe we hold open until the suite is done.
  local fifo
  fifo=$(mktemp -u)
  mkfifo "$fifo"
  if [ -n "$runner" ]; then $runner "$host" <"$fifo" >"$fifo.out" 2>&1 & else "$host" <"$fifo" >"$fifo.out" 2>&1 & fi
  local pid=$!
  exec 7>"$fifo"
  for _ in $(seq 1 100); do grep -q READY "$fifo.out" 2>/dev/null && break; sleep 0.1; done
  grep -q READY "$fifo.out" || { cat "$fifo.out"; exec 7>&-; return 1; }
  local rc=0
  KV_HOST_RUNNING=1 KV_RUNNER=$runner KV_EXE=$exe node --test mcp_sdk.test.mjs || rc=$?
  exec 7>&-
  wait "$pid" || rc=1
  rm -f "$fifo" "$fifo.out"
  return $rc
}

echo "--- Windows program under Wine"
run_suite wine "$top/build/windows/kestrovaline.exe" "$top/build/windows/tests/kv_local_host.exe"
echo "--- native program"
export LOCALAPPDATA=$(mktemp -d)
run_suite "" "$top/build/native/kestrovaline" "$top/build/native/tests/kv_local_host"
rm -rf "$LOCALAPPDATA"
