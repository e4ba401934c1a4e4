#!/usr/bin/env bash
# Requests per second of the bridge's /status (eight workers, four on the port measured) beside
# nginx serving a static file of the same size, with the same wrk settings in the same run.
#   bench/web-status-wrk.sh [SECONDS]     (default 10; KV_BRIDGE_HOST_CMD picks another host,
#                                          e.g. "wine build/windows/tests/kv_bridge_host.exe")
# Loopback only, on ephemeral ports: no namespace needed.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-10}
host_cmd=${KV_BRIDGE_HOST_CMD:-$top/build/native/tests/kv_bridge_host}
work=$(mktemp -d)
host_pid=
nginx_pid=
cleanup() {
  if [ -n "$nginx_pid" ]; then kill "$nginx_pid" 2>/dev/null || true; wait "$nginx_pid" 2>/dev/null || true; fi
  exec 3>&- # the host ends with its standard input
  if [ -n "$host_pid" ]; then wait "$host_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

mkfifo "$work/in"
$host_cmd --ports 0 0 <"$work/in" >"$work/host.out" &
host_pid=$!
exec 3>"$work/in"
for _ in $(seq 1 300); do grep -q READY "$work/host.out" && break; sleep 0.1; done
read -r _ pc_port _ < <(grep PORTS "$work/host.out")
export KV_BRIDGE_PC_PORT=$pc_port

answer=$(curl -s -X POST -H "Origin: http://127.0.0.1:$pc_port" -H "X-KV: 1" -d "" "http://127.0.0.1:$pc_port/status")
chmod 755 "$work"  # nginx workers run as an unprivileged user
mkdir -p "$work/www"
printf '%s' "$answer" >"$work/www/status"
nginx_port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
sed -e "s|@PORT@|$nginx_port|g" -e "s|@ROOT@|$work|g" "$top/bench/nginx-status.conf" >"$work/nginx.conf"
nginx -p "$work" -c "$work/nginx.conf" 3>&- &
nginx_pid=$!
for _ in $(seq 1 50); do curl -sf "http://127.0.0.1:$nginx_port/status" >/dev/null && break; sleep 0.1; done
[ "$(curl -s "http://127.0.0.1:$nginx_port/status")" = "$answer" ] || { echo "nginx did not serve the file"; exit 1; }

rate() { awk '/^Requests\/sec:/ { print $2 }' <<<"$1"; }
bridge_out=$(wrk -t2 -c8 -d"${seconds}s" -s "$top/bench/wrk-status.lua" "http://127.0.0.1:$pc_port/status")
nginx_out=$(wrk -t2 -c8 -d"${seconds}s" "http://127.0.0.1:$nginx_port/status")
echo "bridge /status (${#answer} bytes):"
echo "$bridge_out"
echo "nginx static file (${#answer} bytes):"
echo "$nginx_out"
b=$(rate "$bridge_out")
n=$(rate "$nginx_out")
awk -v b="$b" -v n="$n" 'BEGIN { printf "bridge %.0f req/s, nginx %.0f req/s, ratio %.2f\n", b, n, b / n }'
