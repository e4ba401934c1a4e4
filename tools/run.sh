#!/usr/bin/env bash
# Builds the Windows program and runs it under Wine. With no argument that is the desktop panel,
# as a user would see it: on the current X display, or on an Xvfb display started for it when none
# is set (the script says which). Arguments are passed on: e.g. `tools/run.sh --pair-local`.
# The panel binds the web bridge's fixed loopback ports 39380 and 39381: one panel per machine.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/tools/setup.sh"
"$top/tools/build.sh" windows >/dev/null
had_display=${DISPLAY:-}
source "$top/tools/wine-env.sh"
kv_wine_start
trap kv_wine_stop EXIT
if [ $# -eq 0 ]; then
  if [ -z "$had_display" ]; then
    echo "run: no DISPLAY was set; the panel is on the Xvfb display $DISPLAY" >&2
    echo "run: look at it with: DISPLAY=$DISPLAY import -window root panel.png" >&2
  else
    echo "run: the panel opens on $DISPLAY; close its window to end" >&2
  fi
fi
wine "$top/build/windows/kestrovaline.exe" "$@"
