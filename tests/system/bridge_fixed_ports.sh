#!/usr/bin/env bash
# The bridge host on its fixed ports 127.0.0.1:39380 and :39381, natively and the Windows build
# under Wine, each inside a network namespace of its own: the pages come back byte for byte, a
# second instance cannot bind, and a share runs from pairing to the phone's frame.
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
source "$top/tests/testenv.sh"
te_need_root
te_init
work=$te_work
ns=kvweb$$
prefix=$top/build/wine-ns/kvweb
te_ns "$ns"

fail() {
  echo "bridge_fixed_ports ($runner): $*" >&2
  [ -f "$work/host.out" ] && cat "$work/host.out" >&2
  exit 1
}
in_ns() { ip netns exec "$ns" "$@"; }
host_run() {  # the host command line for this runner
  if [ "$runner" = wine ]; then
    WINEPREFIX="$prefix" in_ns wine "$top/build/windows/tests/kv_bridge_host.exe" "$@"
  else
    in_ns "$top/build/native/tests/kv_bridge_host" "$@"
  fi
}
ask() {  # a command to the host; prints its answer line
  local before
  before=$(wc -l <"$work/host.out")
  te_host_send host "$1"
  for _ in $(seq 1 100); do
    [ "$(wc -l <"$work/host.out")" -gt "$before" ] && { tail -n 1 "$work/host.out" | tr -d '\r'; return 0; }
    sleep 0.05
  done
  fail "no answer to $1"
}
post() {  # port path body [key] -> body of the answer, into $work/body; prints the status
  local port=$1 path=$2 body=$3 key=${4:-}
  in_ns curl -s -o "$work/body" -w '%{http_code}' -X POST -H "Origin: http://127.0.0.1:$port" -H "X-KV: 1" \
    ${key:+-H "X-Key: $key"} --data-binary "$body" "http://127.0.0.1:$port$path"
}

for runner in native wine; do
  [ "$runner" = native ] || te_prefix "$prefix" "$ns"
  te_host host 30 host_run

  # The pages, byte for byte, on their ports and hosts.
  in_ns curl -sf -o "$work/pc" http://127.0.0.1:39380/ || fail "GET / on 39380"
  cmp -s "$work/pc" "$top/src/web/pages/pc.html" || fail "the PC page differs"
  in_ns curl -sf -o "$work/js" http://127.0.0.1:39380/page.js || fail "GET /page.js"
  cmp -s "$work/js" "$top/src/web/pages/page.js" || fail "the capture script differs"
  in_ns curl -sf -o "$work/phone" -H "Host: 10.0.2.2:39381" http://127.0.0.1:39381/ || fail "GET / on 39381"
  cmp -s "$work/phone" "$top/src/web/pages/phone.html" || fail "the phone page differs"
  [ "$(in_ns curl -s -o /dev/null -w '%{http_code}' http://127.0.0.1:39381/page.js)" = 403 ] || fail "page.js on 39381"

  # A second instance finds the ports taken and says so; the first keeps serving.
  rc=0
  host_run </dev/null >"$work/second" 2>&1 || rc=$?
  [ "$rc" -ne 0 ] && ! grep -q READY "$work/second" || fail "a second instance started (rc $rc)"
  [ "$(post 39380 /status "")" = 200 ] && [ "$(cat "$work/body")" = "- false 0 0 none 0 0" ] || fail "status"

  # Pairing, a claim approved as the panel would, a frame from the PC page to the phone.
  code=$(ask status | awk '{ print $2 }')
  [ "$(post 39381 /pair "$code")" = 200 ] || fail "pair"
  phone_key=$(cat "$work/body")
  claim_key=00112233445566778899aabbccddeeff
  [ "$(post 39380 /claim "browser manual" $claim_key)" = 200 ] || fail "claim"
  claim_code=$(cat "$work/body")
  [ "$(ask claim)" = "$claim_code browser manual" ] || fail "claim text"
  [ "$(ask approve)" = APPROVED ] || fail "approve"
  [ "$(post 39380 /manual browser $claim_key)" = 200 ] || fail "manual"
  printf '\377\330 a frame \377\331' >"$work/frame"
  [ "$(post 39380 /frame "@$work/frame" $claim_key)" = 200 ] || fail "frame"
  in_ns curl -s -D "$work/head" -o "$work/got" -X POST -H "Origin: http://127.0.0.1:39381" -H "X-KV: 1" \
    -H "X-Key: $phone_key" --data-binary 0 http://127.0.0.1:39381/next
  cmp -s "$work/got" "$work/frame" || fail "the phone's frame differs"
  grep -q "^X-Manual: true" "$work/head" || fail "no control"
  [ "$(post 39380 /status "" $claim_key)" = 200 ] && [ "$(cat "$work/body")" = "- true browser 0 approved 0 0" ] ||
    fail "status while sharing: $(cat "$work/body")"
  [ "$(ask reset)" = OK ] || fail "reset"

  te_host_stop host || fail "the host did not end cleanly"
  [ "$runner" = wine ] && WINEPREFIX="$prefix" wineserver -k 2>/dev/null || true
  echo "bridge_fixed_ports ($runner): ok"
done
