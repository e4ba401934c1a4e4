# Sourced: starts and stops a local-control host (tests/system/local_host.cpp) in the background.
# Its standard input is a pipe held open on descriptor 7; closing it stops the host.
kv_host_start() {  # runner host_exe [args...]
  local runner=$1 exe=$2
  shift 2
  KV_HOST_DIR=$(mktemp -d)
  mkfifo "$KV_HOST_DIR/in"
  if [ -n "$runner" ]; then
    $runner "$exe" "$@" <"$KV_HOST_DIR/in" >"$KV_HOST_DIR/out" 2>&1 &
  else
    "$exe" "$@" <"$KV_HOST_DIR/in" >"$KV_HOST_DIR/out" 2>&1 &
  fi
  KV_HOST_PID=$!
  exec 7>"$KV_HOST_DIR/in"
  for _ in $(seq 1 100); do grep -q READY "$KV_HOST_DIR/out" 2>/dev/null && return 0; sleep 0.1; done
  cat "$KV_HOST_DIR/out" >&2
  return 1
}

kv_host_stop() {
  exec 7>&-
  local rc=0
  wait "$KV_HOST_PID" || rc=$?
  rm -rf "$KV_HOST_DIR"
  return $rc
}
