#!/usr/bin/env bash
# --pair-local as a real process, for the Windows program under Wine and for the native build,
# against a local-control host with the real session controller.
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
source "$top/tools/wine-env.sh"
te_init
fails=0
check() {  # description actual expected
  if [ "$2" = "$3" ]; then echo "ok - $1"; else echo "not ok - $1: got '$2', expected '$3'"; fails=$((fails + 1)); fi
}

suite() {  # label runner exe host session_file
  local label=$1 runner=$2 exe=$3 host=$4 file=$5
  pl() { printf '%s' "$1" | $runner "$exe" --pair-local; }
  rm -f "$file"
  check "$label: no session file" "$(pl $'STOP\n')" "OFFLINE"
  te_host host 10 $runner "$host"
  check "$label: STOP" "$(pl $'STOP\n')" "CLOSED"
  check "$label: blanks around VIEW" "$(pl $'  VIEW  \r\n')" "OFFLINE"
  check "$label: CHECK prints nothing" "$(pl $'CHECK\n')" ""
  check "$label: SCREEN_STATUS" "$(pl 'SCREEN_STATUS')" "Sessione terminata"
  # A client that sends a garbage first frame is dropped; the next one is served.
  local port
  port=$(sed -E 's/^KV1-127\.0\.0\.1:([0-9]+)-.*/\1/' "$file")
  exec 6<>"/dev/tcp/127.0.0.1/$port"
  printf '\000\060garbage-garbage-garbage-garbage-garbage-garbage' >&6
  exec 6>&-
  check "$label: served after a garbage client" "$(pl $'STOP\n')" "CLOSED"
  check "$label: commands the host saw" "$(grep '^CMD ' "$te_work/host.out" | tr -d '\r' | tr '\n' '|')" \
    "CMD STOP|CMD VIEW|CMD SCREEN_STATUS|CMD STOP|"
  te_host_stop host
  check "$label: file removed at exit" "$([ -e "$file" ] && echo present || echo gone)" "gone"
  # A stale file from a dead instance: clients fail until a new instance replaces it.
  mkdir -p "$(dirname "$file")"
  printf 'KV1-127.0.0.1:9-%064d' 0 >"$file"
  check "$label: stale file" "$(pl $'STOP\n')" "OFFLINE"
  te_host host 10 $runner "$host"
  check "$label: stale file replaced" "$(pl $'STOP\n')" "CLOSED"
  te_host_stop host
}

wine_local=$(ls -d "$WINEPREFIX"/drive_c/users/*/AppData/Local | grep -v /Public/ | head -n 1)
suite wine wine "$top/build/windows/kestrovaline.exe" "$top/build/windows/tests/kv_local_host.exe" \
  "$wine_local/Kestrovaline/local-v1.session"
export LOCALAPPDATA=$te_work/native
suite native "" "$top/build/native/kestrovaline" "$top/build/native/tests/kv_local_host" \
  "$LOCALAPPDATA/Kestrovaline/local-v1.session"
echo "pair_local: $fails failed"
[ "$fails" -eq 0 ]
