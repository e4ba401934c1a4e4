#!/usr/bin/env bash
# Debian's real adb accepts the two command lines of the USB link (the unit tests pin that the
# program runs exactly these): with no phone attached both get as far as looking for the device
# and fail there, with status 1, as the panel's "Sblocca Android ..." case expects; a malformed
# line fails earlier, at the argument check. adb starts its server on port 5037, so this runs in a
# network namespace of its own, with a home of its own for adb's keys.
set -euo pipefail
command -v adb >/dev/null || { echo "adb_commands: adb is not installed" >&2; exit 1; }
top=$(cd "$(dirname "$0")/../.." && pwd)
source "$top/tests/testenv.sh"
te_need_root
te_init
ns=kvadb$$
home=$te_work
te_ns "$ns"
te_at_exit 'HOME=$home ip netns exec "$ns" adb kill-server >/dev/null 2>&1'
fails=0
run() {  # description expected-error args...
  local what=$1 want=$2 out rc=0
  shift 2
  HOME=$home timeout 30 ip netns exec "$ns" adb "$@" >"$home/out" 2>&1 || rc=$?
  out=$(grep -v '^\* daemon' "$home/out" || true)
  if [[ $out == *"$want"* ]] && [ "$rc" -ne 0 ]; then echo "ok - $what"; else
    echo "not ok - $what: '$out' (status $rc)"
    fails=$((fails + 1))
  fi
}
run "the listing reaches the device check" "no devices" -d reverse --list
run "the mapping reaches the device check" "no devices" -d reverse --no-rebind tcp:39381 tcp:39381
run "a malformed line is refused before it" "takes two arguments" -d reverse --no-rebind tcp:39381
[ "$fails" -eq 0 ]
