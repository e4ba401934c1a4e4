#!/usr/bin/env bash
# The test library itself (tests/testenv.sh), on one core, where its races show.
#  - Hosts of one name started in turn: each wait for READY sees only the current host's output,
#    never the READY the previous one left in the same log.
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
# One core: the started host runs only when this shell lets it, as on a busy two-core machine.
[ -n "${KV_ONE_CORE:-}" ] || exec env KV_ONE_CORE=1 taskset -c 0 bash "$0" "$@"
source "$top/tests/testenv.sh"
te_init

fails=0
ok() { echo "ok - $1"; }
bad() { echo "not ok - $1"; fails=$((fails + 1)); }

# Each host says READY only after a pause; the wait must not return before its own line.
seen=
for round in 1 2 3 4 5 6 7 8; do
  te_host h 5 sh -c "sleep 0.2; echo READY $round; exec cat >/dev/null"
  grep -q "^READY $round\$" "$te_work/h.out" || seen+=" $round:'$(tr '\n' ' ' <"$te_work/h.out")'"
  te_host_stop h
done
[ -z "$seen" ] && ok "a host's wait for READY sees only its own output" ||
  bad "the wait returned before the host's READY, with its log holding:$seen"

echo "test_environment: $fails failed"
[ "$fails" -eq 0 ]
