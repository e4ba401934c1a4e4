#!/usr/bin/env bash
# tools/run.sh as a new user runs it, headless (no DISPLAY), in a network namespace of its own, so
# that the relay it starts on the default endpoint 127.0.0.1:44487 is this test's alone. With a
# relay already listening there it leaves that one alone; with none it starts the project's relay,
# "Crea invito" in the panel gives an invite that a second computer (the native session host with
# a state folder of its own) joins over it, and closing the panel stops that relay and nothing else.
# The Wine prefix is set before the run: tools/run.sh must keep it.
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
source "$top/tests/system/panel-lib.sh"
panel_env_start kvpanel
relay=$top/build/native/relay/kestrovaline-relay
text_relay="Relay principale · sessione cifrata di 15 minuti"

fails=0
ok() { echo "ok - $1"; }
bad() { echo "not ok - $1"; fails=$((fails + 1)); }
check() {  # description actual expected
  if [ "$2" = "$3" ]; then ok "$1"; else bad "$1: got '$2', expected '$3'"; fi
}
listens() { ip netns exec "$ns" ss -Htln "sport = :44487" | grep -q .; }

run_pid=
run_start() {  # OUT [DISPLAY]: tools/run.sh in the namespace, by default with no DISPLAY; waits for the panel
  # A process group of its own with Ctrl+C not ignored, as a terminal starts it (job control on).
  set -m
  if [ -n "${2:-}" ]; then
    DISPLAY=$2 ip netns exec "$ns" "$top/tools/run.sh" >"$1" 2>&1 </dev/null &
  else
    ip netns exec "$ns" env -u DISPLAY "$top/tools/run.sh" >"$1" 2>&1 </dev/null &
  fi
  run_pid=$!
  set +m
  local d=
  for _ in $(seq 1 600); do
    d=${2:-$(sed -n 's/^run: no DISPLAY was set; the panel is on the Xvfb display \(:[0-9]*\)$/\1/p' "$1")}
    [ -n "$d" ] && break
    kill -0 "$run_pid" 2>/dev/null || break
    sleep 0.2
  done
  [ -n "$d" ] || { bad "tools/run.sh names the display it started"; cat "$1"; exit 1; }
  export DISPLAY=$d
  # The driver runs in this test's prefix: it sees the panel only when tools/run.sh kept it.
  drv find 30 >/dev/null || { bad "the panel appears in the prefix that was set"; cat "$1"; exit 1; }
}
run_end() {  # closes the panel and waits for tools/run.sh to end
  drv close 20 >/dev/null || bad "the panel closes"
  local rc=0
  wait "$run_pid" || rc=$?
  check "tools/run.sh ends with the panel, exit status" "$rc" 0
}

# 1. A relay already listens on the default endpoint: it is used and left running.
ip netns exec "$ns" "$relay" --listen 127.0.0.1:44487 >"$work/own-relay.out" 2>&1 &
own=$!
for _ in $(seq 1 50); do listens && break; sleep 0.1; done
run_start "$work/run1.out"
grep -q '^run: something already listens on 127.0.0.1:44487' "$work/run1.out" &&
  ok "an existing relay is named and used" || bad "an existing relay: $(cat "$work/run1.out")"
run_end
kill -0 "$own" 2>/dev/null && listens && ok "the relay it did not start still runs" ||
  bad "the relay it did not start was stopped"
grep -q "stopped the relay" "$work/run1.out" && bad "it claims to have stopped a relay" || true
kill "$own"
wait "$own" 2>/dev/null || true

# 2. Nothing listens: its own relay, an invite from the panel, joined from a second computer.
run_start "$work/run2.out"
started=$(sed -n 's/^run: started the relay .* on 127.0.0.1:44487 (pid \([0-9]*\),.*/\1/p' "$work/run2.out")
[ -n "$started" ] && kill -0 "$started" 2>/dev/null && ok "it starts the relay and says where (pid $started)" ||
  bad "no relay started: $(cat "$work/run2.out")"

drv click 120
invite=$(drv wait-text 121 KV2- 10) || true
case "$invite" in KV2-*) ok "Crea invito gives a relay invite" ;; *) bad "Crea invito: '$invite'" ;; esac
# The second computer: the session host with a state folder of its own, joined by --pair-local.
mkdir -p "$work/b"
te_host b 10 env LOCALAPPDATA="$work/b" ip netns exec "$ns" "$top/build/native/tests/kv_local_host" --relay 127.0.0.1:44487
b() { printf '%s\n' "$1" | LOCALAPPDATA=$work/b ip netns exec "$ns" "$top/build/native/kestrovaline" --pair-local; }
check "the second computer joins" "$(b "JOIN $invite")" CONNECTING
check "the panel's session runs over the relay" "$(drv wait-text 125 'Relay principale' 20)" "$text_relay"
status=
for _ in $(seq 1 50); do
  status=$(b SCREEN_STATUS)
  [ "$status" = "$text_relay" ] && break
  sleep 0.2
done
check "and the second computer's" "$status" "$text_relay"
te_host_close b

run_end
grep -q "^run: stopped the relay it had started (pid $started)" "$work/run2.out" &&
  ok "it says it stopped its relay" || bad "no word of the relay's stop: $(cat "$work/run2.out")"
if kill -0 "$started" 2>/dev/null || listens; then bad "its relay is still running"; else ok "its relay has ended"; fi
# 3. Ctrl+C (INT to its process group) and TERM (to it alone) end the panel and its relay at once,
# on a display that is not the run's own (as a desktop's is), so nothing else takes the panel down.
panel_process() {
  local p
  for p in $(ip netns pids "$ns"); do
    if tr '\0' ' ' <"/proc/$p/cmdline" 2>/dev/null | grep -q 'kestrovaline\.exe'; then echo "$p"; fi
  done
}
for row in "INT 130" "TERM 143"; do
  read -r sig want <<<"$row"
  run_start "$work/run-$sig.out" "$te_display"
  started=$(sed -n 's/^run: started the relay .* (pid \([0-9]*\),.*/\1/p' "$work/run-$sig.out")
  panel=$(panel_process)
  [ -n "$panel" ] && [ -n "$started" ] || bad "$sig: no panel ($panel) or relay ($started) to end"
  t0=$(date +%s%3N)
  if [ "$sig" = INT ]; then kill -INT -- "-$run_pid"; else kill -TERM "$run_pid"; fi
  for _ in $(seq 1 100); do kill -0 "$run_pid" 2>/dev/null || break; sleep 0.1; done
  ms=$(($(date +%s%3N) - t0))
  if kill -0 "$run_pid" 2>/dev/null; then
    bad "$sig: tools/run.sh still runs after 10 s"
    kill -KILL -- "-$run_pid"
  fi
  rc=0
  wait "$run_pid" || rc=$?
  check "$sig: tools/run.sh ends (in $ms ms), exit status" "$rc" "$want"
  left=
  for p in $panel $started; do kill -0 "$p" 2>/dev/null && left+=" $p"; done
  [ -z "$left" ] && ok "$sig: the panel and its relay have ended" || { bad "$sig: still running:$left"; kill $left; }
done

# 4. A failing build shows the compiler's errors, in each build the run command makes, and the run
# fetches nothing it does not need (no npm). A copy of the scripts in a tree of its own, with a
# build that fails where KV_FAIL says and an npm that only notes its calls.
tree=$work/tree
mkdir -p "$tree/tools" "$tree/tests/system" "$tree/tests/web" "$tree/build/windows" "$work/bin"
cp "$top"/tools/{run.sh,setup.sh,wine-env.sh,two-computers.sh} "$tree/tools/"
cp "$top/tests/testenv.sh" "$tree/tests/"
cp "$top/tests/system/package.json" "$tree/tests/system/"
cp "$top/tests/web/package.json" "$tree/tests/web/"
echo "KV_DEFAULT_RELAY_IPV4:STRING=127.0.0.1" >"$tree/build/windows/CMakeCache.txt"
cat >"$tree/tools/build.sh" <<'SH'
#!/bin/sh
for spec; do
  case " $KV_FAIL " in *" $spec "*)
    printf '%s\n' "[1/2] Building CXX object main.cpp.obj" "FAILED: main.cpp.obj" \
      "src/app/main.cpp:7:1: error: expected ';' before '}' token" "ninja: build stopped: subcommand failed."
    exit 1 ;;
  esac
done
SH
printf '#!/bin/sh\necho "npm $*" >>"%s"\nexit 1\n' "$work/npm.calls" >"$work/bin/npm"
chmod +x "$tree/tools/build.sh" "$work/bin/npm"
for row in "windows|" "native:kestrovaline-relay|" "windows native:kestrovaline-relay|--two"; do
  IFS='|' read -r fail arg <<<"$row"
  rc=0
  KV_FAIL=$fail PATH=$work/bin:$PATH DISPLAY=$te_display timeout 120 ip netns exec "$ns" \
    "$tree/tools/run.sh" $arg >"$work/fail.out" 2>&1 </dev/null || rc=$?
  what="a failing build of $fail${arg:+ (run.sh $arg)}"
  if [ "$rc" -ne 0 ] && grep -q "main.cpp:7:1: error: expected ';'" "$work/fail.out" &&
    ! grep -q '^\[1/2\]' "$work/fail.out"; then ok "$what shows the error and fails (status $rc)"; else
    bad "$what: status $rc, said: $(cat "$work/fail.out")"
  fi
done
[ ! -e "$work/npm.calls" ] && ok "the run command runs no npm" || bad "the run command ran: $(cat "$work/npm.calls")"

# 5. Under sudo in a user's tree (here nobody's) the build runs as that user and leaves nothing of
# root's in the tree; as root without sudo that tree is refused in one line. The build notes who
# ran it and fails, so no panel starts.
printf '#!/bin/sh\necho "$(id -u)" >>"%s"\nexit 1\n' "$tree/build/built-by" >"$tree/tools/build.sh"
rm -f "$tree/build/run-build.log"
chmod 755 "$work"
chown -R 65534:65534 "$tree"
rc=0
PATH=$work/bin:$PATH SUDO_USER=nobody timeout 120 ip netns exec "$ns" "$tree/tools/run.sh" \
  >"$work/sudo.out" 2>&1 </dev/null || rc=$?
check "under sudo the build ran as the invoking user (run.sh failed: $rc)" \
  "$(sort -u "$tree/build/built-by" 2>/dev/null | tr '\n' ' ')" "65534 "
rootfiles=$(find "$tree" -uid 0 -printf '%P\n' | sed -n 1,5p | tr '\n' ' ')
[ -z "$rootfiles" ] && ok "no file in the tree is root's" || bad "root's files in the tree: $rootfiles"
rc=0
PATH=$work/bin:$PATH timeout 60 env -u SUDO_USER ip netns exec "$ns" "$tree/tools/run.sh" \
  >"$work/notsudo.out" 2>&1 </dev/null || rc=$?
[ "$rc" -ne 0 ] && [ "$(wc -l <"$work/notsudo.out")" = 1 ] && grep -q "run it as nobody" "$work/notsudo.out" &&
  ok "as root in another user's tree it refuses in one line" || bad "as root in nobody's tree ($rc): $(cat "$work/notsudo.out")"

echo "run_command: $fails failed"
[ "$fails" -eq 0 ]
