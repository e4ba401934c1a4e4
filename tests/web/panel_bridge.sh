#!/usr/bin/env bash
# The bridge from the panel: the real program under Wine with its panel, a phone page and the PC
# page in Debian's chromium, all in one network namespace of this run (tests/web/panel_bridge.test.mjs).
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
source "$top/tests/system/panel-lib.sh"
te_npm "$top/tests/web"
panel_env_start kvpanel
cd "$top/tests/web"
# The journal starts empty: the prefix is the panel test's too.
journal=$appdata/Kestrovaline/diario.txt
rm -f "$journal" "$appdata/Kestrovaline/diario-precedente.txt"
KV_JOURNAL=$journal KV_EXE=$exe KV_PANEL_DRIVER=$tests/kv_panel_driver.exe ip netns exec "$ns" node --test --test-concurrency=1 panel_bridge.test.mjs
