#!/usr/bin/env bash
# Three relays behind HAProxy with the configuration in relay/haproxy/, each in a network namespace
# of its own on one bridge, with the clients in another: 300 rooms pair and forward, each room's two
# sides on one relay; a relay killed ends exactly its pairs, HAProxy's health checks mark it down,
# and new rooms pair on the other two. Only addresses of these namespaces are used.
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
relay=$top/build/native/relay/kestrovaline-relay
cfg=$top/relay/haproxy/haproxy.cfg

command -v haproxy >/dev/null || { echo "relay_haproxy: needs haproxy" >&2; exit 1; }
source "$top/tests/testenv.sh"
te_need_root
te_init

id=$$
H=kvhH$id C=kvhC$id R1=kvh1$id R2=kvh2$id R3=kvh3$id
net=10.204.$((id % 200 + 20))
work=$te_work

# H holds the bridge and HAProxy (.10); C the clients (.20); R1..R3 the relays (.1 .. .3).
for n in $H $C $R1 $R2 $R3; do te_ns "$n"; done
te_bridge $H "$net.10/24"
for pair in "$C:20" "$R1:1" "$R2:2" "$R3:3"; do te_lan_join $H "${pair%%:*}" "$net.${pair##*:}/24"; done

relay_pids=()
for k in 1 2 3; do
  ns=kvh$k$id
  # HAProxy is every client's source here; the cap per source is HAProxy's.
  te_bg ip netns exec "$ns" "$relay" --listen "$net.$k:44487" --metrics "$net.$k:9100" --max-connections 4000 --max-per-source 4000 \
    --loops 2 >"$work/relay$k.out" 2>&1
  relay_pids+=("$te_pid")
  disown  # one is killed on purpose: no job notice for it
done

# The shipped configuration with this test's addresses, a stats socket to read the servers' state,
# and a per-source cap above the 720 connections that come from the one client namespace.
sed -e "s/^    bind 0.0.0.0:44487/    bind $net.10:44487/" \
  -e "s/^    server relay\([123]\) [0-9.]*:44487/    server relay\1 $net.\1:44487/" \
  -e "s/sc0_conn_cur gt 64/sc0_conn_cur gt 2000/" \
  -e "s|^    maxconn 200000|    maxconn 4000\n    stats socket $work/haproxy.sock level admin|" \
  "$cfg" >"$work/haproxy.cfg"
grep -q "server relay3 $net.3:44487" "$work/haproxy.cfg"
te_bg ip netns exec $H haproxy -db -f "$work/haproxy.cfg" >"$work/haproxy.out" 2>&1

cat >"$work/client.py" <<'PY'
import csv, io, os, select, signal, socket, sys, time

net, sock_path = sys.argv[1], sys.argv[2]
relay_pids = [int(p) for p in sys.argv[3:6]]
front = (net + ".10", 44487)
failures = []

def check(ok, what):
    if not ok:
        failures.append(what)
        print("FAIL:", what, flush=True)

def servers():
    s = socket.socket(socket.AF_UNIX)
    s.connect(sock_path)
    s.sendall(b"show stat\n")
    data = b""
    while chunk := s.recv(65536):
        data += chunk
    rows = csv.DictReader(io.StringIO(data.decode().lstrip("# ")))
    return {r["svname"]: r["status"] for r in rows if r["pxname"] == "relays" and r["svname"].startswith("relay")}

def wait_for(pred, seconds):
    until = time.time() + seconds
    while time.time() < until:
        if pred():
            return True
        time.sleep(0.1)
    return pred()

def metrics(k):
    s = socket.create_connection((net + ".%d" % k, 9100), timeout=3)
    s.sendall(b"GET /metrics HTTP/1.0\r\n\r\n")
    data = b""
    while chunk := s.recv(65536):
        data += chunk
    out = {}
    for line in data.decode().split("\r\n\r\n", 1)[1].splitlines():
        if not line.startswith("#"):
            name, value = line.rsplit(" ", 1)
            out[name.removeprefix("kestrovaline_relay_")] = int(value)
    return out

def read_exact(s, n):
    data = b""
    while len(data) < n:
        chunk = s.recv(n - len(data))
        if not chunk:
            raise EOFError
        data += chunk
    return data

def hello(role, room):
    return b"KV11" + role + room.to_bytes(16, "big")

def connect(role, room):
    s = socket.create_connection(front, timeout=5)
    s.sendall(hello(role, room))
    return s

def open_pairs(rooms):
    hosts = {}
    for r in rooms:
        hosts[r] = connect(b"H", r)
    for r in rooms:
        check(read_exact(hosts[r], 1) == b"R", "room %d registered" % r)
    pairs = []
    for r in rooms:
        j = connect(b"J", r)
        check(read_exact(j, 1) == b"P", "joiner of room %d paired" % r)
        check(read_exact(hosts[r], 1) == b"P", "host of room %d paired" % r)
        pairs.append((hosts[r], j))
    return pairs

def forward(pairs, size):
    for n, (h, j) in enumerate(pairs):
        up, down = os.urandom(size), os.urandom(size)
        h.sendall(up)
        j.sendall(down)
        check(read_exact(j, size) == up and read_exact(h, size) == down, "pair %d forwards both ways" % n)

def ended(s):
    s.setblocking(False)
    try:
        return s.recv(1) == b""
    except BlockingIOError:
        return False
    except ConnectionError:
        return True
    finally:
        s.setblocking(True)

check(wait_for(lambda: set(servers().values()) == {"UP"}, 10), "all three relays UP at start")

# 300 rooms, all open at once, each forwarding 4 KiB each way.
base = int.from_bytes(os.urandom(15), "big") << 8
pairs = open_pairs([base + i for i in range(300)])
forward(pairs, 4096)
made = [metrics(k)["pairs_made_total"] for k in (1, 2, 3)]
print("300 rooms: pairs per relay", made, flush=True)
check(sum(made) == 300, "300 pairs made across the relays")
check(min(made) > 0, "every relay got rooms")
check(all(metrics(k)["closes_total{reason=\"no_host\"}"] == 0 for k in (1, 2, 3)),
      "no joiner reached a relay without its host")
for h, j in pairs:
    h.close()
    j.close()

# 60 pairs held open; relay 1 killed.
pairs = open_pairs([base + 1000 + i for i in range(60)])
on_first = metrics(1)["pairs_open"]
check(on_first > 0, "relay 1 holds some of the 60 pairs")
before = [metrics(k)["pairs_made_total"] for k in (2, 3)]
os.kill(relay_pids[0], signal.SIGKILL)
def gone_pairs():
    return [n for n, (h, j) in enumerate(pairs) if ended(h) and ended(j)]
wait_for(lambda: len(gone_pairs()) >= on_first, 5)
time.sleep(0.3)  # and no more than those
gone = gone_pairs()
print("relay 1 killed: %d pairs ended, it held %d" % (len(gone), on_first), flush=True)
check(len(gone) == on_first, "exactly relay 1's pairs ended")
forward([p for n, p in enumerate(pairs) if n not in gone], 1024)
check(wait_for(lambda: servers().get("relay1") == "DOWN", 5), "health checks mark relay 1 DOWN")
state = servers()
print("servers:", state, flush=True)
check(state.get("relay2") == "UP" and state.get("relay3") == "UP", "relays 2 and 3 stay UP")

# New rooms pair on the other two.
fresh = open_pairs([base + 2000 + i for i in range(60)])
forward(fresh, 4096)
after = [metrics(k)["pairs_made_total"] for k in (2, 3)]
print("60 new rooms: pairs made on relays 2 and 3 went from", before, "to", after, flush=True)
check(sum(after) - sum(before) == 60, "the 60 new rooms paired on relays 2 and 3")
sys.exit(1 if failures else 0)
PY

all_up() {
  [ -S "$work/haproxy.sock" ] && [ "$(grep -c 'listening on' "$work"/relay?.out 2>/dev/null | awk -F: '{s+=$2} END {print s}')" = 3 ]
}
te_wait "HAProxy's stats socket and 'listening on' from the three relays" 10 all_up ||
  { cat "$work"/haproxy.out "$work"/relay?.out >&2; exit 1; }
rc=0
timeout 50 ip netns exec $C python3 "$work/client.py" "$net" "$work/haproxy.sock" "${relay_pids[@]}" || rc=$?
if [ $rc != 0 ]; then
  cat "$work"/haproxy.out "$work"/relay?.out >&2
  echo "relay_haproxy: FAILED" >&2
  exit 1
fi
echo "relay_haproxy: passed"
