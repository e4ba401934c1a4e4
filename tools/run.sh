#!/usr/bin/env bash
# Builds the Windows program and runs it under Wine. With no argument that is the desktop panel,
# as a user would see it: on the current X display, or on an Xvfb display started for it when none
# is set (the script says which). Arguments are passed on: e.g. `tools/run.sh --pair-local`.
# The panel binds the web bridge's fixed loopback ports 39380 and 39381: one panel per machine.
#
# The panel's invites meet on the build's default relay. When that is this machine
# (127.0.0.1:44487) and nothing listens there, the project's own relay is started for as long as
# the panel runs, and only that relay is stopped afterwards.
#
# `tools/run.sh --two` (root) shows two computers and the relay between them on one display
# (tools/two-computers.sh).
#
# A WINEPREFIX already set is used as it is (its wineserver is neither kept running nor killed);
# otherwise the prefix is build/wineprefix in the tree.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
if [ "${1:-}" = --two ]; then
  if [ "$(id -u)" -ne 0 ]; then
    echo "run: --two needs root for its network namespaces (sudo tools/run.sh --two)" >&2
    exit 1
  fi
  source "$top/tools/wine-env.sh"
  source "$top/tools/two-computers.sh"
  run_two
  exit 0
fi
"$top/tools/setup.sh"
"$top/tools/build.sh" windows >/dev/null
had_display=${DISPLAY:-}
had_prefix=${WINEPREFIX:-}
source "$top/tools/wine-env.sh"
[ -z "$had_prefix" ] || export WINEPREFIX=$had_prefix

relay_pid=
relay_log=$top/build/relay.log
finish() {
  if [ -n "$relay_pid" ]; then
    kill "$relay_pid" 2>/dev/null || true
    wait "$relay_pid" 2>/dev/null || true
    echo "run: stopped the relay it had started (pid $relay_pid)" >&2
  fi
  kv_wine_stop
}
trap finish EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# Something accepts connections on the address: a relay (ours or anyone's) is already there.
listening() { (exec 3<>"/dev/tcp/$1/44487") 2>/dev/null; }

start_relay() {
  local ip
  ip=$(sed -n 's/^KV_DEFAULT_RELAY_IPV4:STRING=//p' "$top/build/windows/CMakeCache.txt")
  case "$ip" in
    127.*) ;;
    *)
      echo "run: the build's default relay is $ip:44487, not this machine; no relay started" >&2
      return
      ;;
  esac
  if listening "$ip"; then
    echo "run: something already listens on $ip:44487; the panel's invites use it" >&2
    return
  fi
  "$top/tools/build.sh" native:kestrovaline-relay >/dev/null
  "$top/build/native/relay/kestrovaline-relay" --listen "$ip:44487" >"$relay_log" 2>&1 </dev/null &
  relay_pid=$!
  for _ in $(seq 1 50); do
    listening "$ip" && break
    kill -0 "$relay_pid" 2>/dev/null || break
    sleep 0.1
  done
  if ! listening "$ip"; then
    echo "run: the relay did not start:" >&2
    cat "$relay_log" >&2
    exit 1
  fi
  echo "run: started the relay build/native/relay/kestrovaline-relay on $ip:44487 (pid $relay_pid," \
    "log build/relay.log); it stops when the panel ends" >&2
}

kv_wine_start ${had_prefix:+borrowed}
if [ $# -eq 0 ]; then
  start_relay
  if [ -z "$had_display" ]; then
    echo "run: no DISPLAY was set; the panel is on the Xvfb display $DISPLAY" >&2
    echo "run: look at it with: DISPLAY=$DISPLAY import -window root panel.png" >&2
  else
    echo "run: the panel opens on $DISPLAY; close its window to end" >&2
  fi
fi
wine "$top/build/windows/kestrovaline.exe" "$@"
