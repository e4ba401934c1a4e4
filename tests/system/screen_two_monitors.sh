#!/usr/bin/env bash
# Two monitors under Wine: Xephyr with two Xinerama heads (1280×800 and 1024×768) inside an Xvfb of
# its own, and a Wine prefix of its own on that display, then the Windows monitor tests there.
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
tests=$top/build/windows/tests/kv_screen_monitor_tests.exe
source "$top/tests/testenv.sh"
te_init
export WINEPREFIX=$top/build/wine-two-monitors

te_display 2400x900
te_xephyr "$te_display" +xinerama -screen 1280x800 -screen 1024x768 -extension RANDR
export DISPLAY=$te_display
te_prefix "$WINEPREFIX"
out=$te_work/tests.out
rc=0
# Into a file, not a pipe: Wine's own background processes inherit the descriptor and keep a pipe open.
wine "$tests" >"$out" 2>&1 || rc=$?
cat "$out"
grep -q "\[  PASSED  \]" "$out" || rc=1
grep -q "SKIPPED" "$out" && { echo "screen_two_monitors: a test skipped"; rc=1; }
echo "screen_two_monitors: rc=$rc"
exit "$rc"
