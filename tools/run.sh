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

# Under sudo the tree is the invoking user's: what --two writes into it (the build, its log, the
# Wine prefixes) runs as that user, so nothing in it becomes root's.
run_as=()
# A build quiet on success; on failure it shows the compiler's errors (its log without ninja's
# progress lines).
run_build() {  # presets...
  if ! "${run_as[@]}" bash -c 'mkdir -p "$1/build" && exec "$1/tools/build.sh" "${@:2}" >"$1/build/run-build.log" 2>&1' \
    _ "$top" "$@"; then
    grep -v '^\[[0-9]*/[0-9]*\] ' "$top/build/run-build.log" >&2 || true
    echo "run: the build failed; all of its output is in build/run-build.log" >&2
    exit 1
  fi
}

if [ "${1:-}" = --two ]; then
  if [ "$(id -u)" -ne 0 ]; then
    echo "run: --two needs root for its network namespaces (sudo tools/run.sh --two)" >&2
    exit 1
  fi
  owner=$(stat -c %U "$top")
  if [ "$owner" != root ]; then
    if [ "${SUDO_USER:-}" != "$owner" ]; then
      echo "run: this tree belongs to $owner: run it as $owner with sudo (sudo tools/run.sh --two)" >&2
      exit 1
    fi
    run_as=(runuser -u "$owner" --)
  fi
  source "$top/tools/wine-env.sh"
  source "$top/tools/two-computers.sh"
  run_two
  exit 0
fi
"$top/tools/setup.sh" --run
# The panel needs no root: under sudo in a user's tree it runs as that user, so the build, the Wine
# prefix and the logs stay theirs (only the packages above needed root).
if [ "$(id -u)" -eq 0 ] && [ "$(stat -c %U "$top")" != root ]; then
  owner=$(stat -c %U "$top")
  if [ "${SUDO_USER:-}" != "$owner" ]; then
    echo "run: this tree belongs to $owner: run it as $owner (tools/run.sh)" >&2
    exit 1
  fi
  exec runuser -u "$owner" -- "$0" "$@"
fi
echo "run: building the program (log: build/run-build.log)" >&2
run_build windows
had_display=${DISPLAY:-}
had_prefix=${WINEPREFIX:-}
source "$top/tools/wine-env.sh"
[ -z "$had_prefix" ] || export WINEPREFIX=$had_prefix

relay_pid=
panel_pid=
relay_log=$top/build/relay.log
finish() {
  if [ -n "$panel_pid" ]; then  # ended by a signal: the panel first
    kill "$panel_pid" 2>/dev/null || true
    for _ in $(seq 1 20); do kill -0 "$panel_pid" 2>/dev/null || break; sleep 0.1; done
    kill -KILL "$panel_pid" 2>/dev/null || true
    wait "$panel_pid" 2>/dev/null || true
  fi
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
  run_build native:kestrovaline-relay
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
# In the background, so that a signal reaches the traps at once instead of once the panel has
# closed; standard input stays the script's (for --pair-local and the like).
wine "$top/build/windows/kestrovaline.exe" "$@" <&0 &
panel_pid=$!
rc=0
wait "$panel_pid" || rc=$?
panel_pid=
exit "$rc"
