#!/usr/bin/env bash
# Browser tests of the bridge's pages: Debian's chromium driven by playwright-core against the real
# bridge (kv_bridge_host) on the fixed ports 39380/39381, natively and the Windows build under Wine.
# Each run has a network namespace of its own (chromium and, under Wine, the prefix's wineserver
# live in it, since Wine's sockets belong to its wineserver) and an Xvfb display for the headed
# screen share.
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
source "$top/tests/testenv.sh"
te_npm "$top/tests/web"
cd "$top/tests/web"
te_need_root
te_init
runners=${KV_WEB_RUNNERS:-native wine}
ns=kvweb$$
prefix=$top/build/wine-ns/kvweb
te_ns "$ns"
te_display
export DISPLAY=$te_display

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
    te_prefix "$prefix" "$ns"
    # Before node: a helper Wine starts from a program the runner spawned would hold its pipe.
    te_wine_helpers "$prefix" "$ns"
    WINEPREFIX="$prefix" KV_RUNNER=wine KV_BRIDGE_HOST="$top/build/windows/tests/kv_bridge_host.exe" \
      twice ip netns exec "$ns" node --test --test-concurrency=1 ${KV_WEB_ONLY:+--test-name-pattern="$KV_WEB_ONLY"} pages.test.mjs || rc=1
    WINEPREFIX="$prefix" ip netns exec "$ns" wineserver -k 2>/dev/null || true
  else
    KV_RUNNER="" KV_BRIDGE_HOST="$top/build/native/tests/kv_bridge_host" \
      twice ip netns exec "$ns" node --test --test-concurrency=1 ${KV_WEB_ONLY:+--test-name-pattern="$KV_WEB_ONLY"} pages.test.mjs || rc=1
  fi
done
exit $rc
