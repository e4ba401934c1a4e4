#!/usr/bin/env bash
# Browser tests of the bridge's pages: Debian's chromium driven by playwright-core against the real
# bridge (kv_bridge_host) on the fixed ports 39380/39381, natively and the Windows build under Wine.
# Each run has a network namespace of its own (chromium and, under Wine, the prefix's wineserver
# live in it, since Wine's sockets belong to its wineserver) and an Xvfb display for the headed
# screen share.
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
cd "$top/tests/web"
[ -d node_modules ] || PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 npm ci --no-audit --no-fund --silent
if [ "$(id -u)" -ne 0 ] || ! command -v ip >/dev/null; then
  echo "web pages: needs root and iproute2 for network namespaces" >&2
  exit 1
fi
runners=${KV_WEB_RUNNERS:-native wine}
ns=kvweb$$
xvfb_pid=""
prefix=$top/build/wine-ns/kvweb
cleanup() {
  WINEPREFIX="$prefix" ip netns exec "$ns" wineserver -k 2>/dev/null || true
  [ -z "$xvfb_pid" ] || kill "$xvfb_pid" 2>/dev/null || true
  ip netns del "$ns" 2>/dev/null || true
}
trap cleanup EXIT
ip netns add "$ns"
ip -n "$ns" link set lo up

for n in $(seq 130 170); do
  [ -e "/tmp/.X$n-lock" ] || [ -e "/tmp/.X11-unix/X$n" ] || break
done
Xvfb ":$n" -screen 0 1280x800x24 -nolisten tcp >/dev/null 2>&1 &
xvfb_pid=$!
for _ in $(seq 1 50); do [ -e "/tmp/.X11-unix/X$n" ] && break; sleep 0.1; done
export DISPLAY=":$n"

# A suite that fails runs once more, its failure kept in the log above: on two busy cores chromium's
# capture and the bridge under Wine share the machine, and a late upload can still cross a rule's
# time window. Failing twice fails the test.
twice() {
  "$@" && return 0
  echo "# the $runner suite failed; running it once more"
  "$@"
}

rc=0
for runner in $runners; do
  echo "--- bridge: $runner"
  if [ "$runner" = wine ]; then
    export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
    mkdir -p "$prefix"
    WINEPREFIX="$prefix" wineserver -k 2>/dev/null || true
    if [ ! -f "$prefix/system.reg" ]; then
      WINEPREFIX="$prefix" ip netns exec "$ns" wineboot -i </dev/null >/dev/null 2>&1 || true
      WINEPREFIX="$prefix" wineserver -w
    fi
    # Its output goes nowhere: a wineserver that kept this script's pipes would outlive the run.
    WINEPREFIX="$prefix" ip netns exec "$ns" wineserver -p </dev/null >/dev/null 2>&1
    WINEPREFIX="$prefix" KV_RUNNER=wine KV_BRIDGE_HOST="$top/build/windows/tests/kv_bridge_host.exe" \
      twice ip netns exec "$ns" node --test --test-concurrency=1 ${KV_WEB_ONLY:+--test-name-pattern="$KV_WEB_ONLY"} pages.test.mjs || rc=1
    WINEPREFIX="$prefix" ip netns exec "$ns" wineserver -k 2>/dev/null || true
  else
    KV_RUNNER="" KV_BRIDGE_HOST="$top/build/native/tests/kv_bridge_host" \
      twice ip netns exec "$ns" node --test --test-concurrency=1 ${KV_WEB_ONLY:+--test-name-pattern="$KV_WEB_ONLY"} pages.test.mjs || rc=1
  fi
done
exit $rc
