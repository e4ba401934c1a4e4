# Sourced by tools/run.sh for `--two`: the whole job on one machine. Two computers, the technician
# and the assisted one, each a network namespace with a Wine prefix of its own (build/wine-two/...)
# and its own wineserver inside that namespace, and the relay in a third namespace between them,
# on one bridge. Each computer reaches the relay as the build's default endpoint, 127.0.0.1:44487,
# through a forwarder (socat) in its own namespace. Both panels open side by side on one display.
# Everything started here (tests/testenv.sh records it) ends when either panel closes or on Ctrl+C.
# The caller checked for root.
two_net=10.234.$(($$ % 200 + 20))
two_names=(technician assisted)
declare -A two_ns=([technician]=kvtech$$ [assisted]=kvasst$$) two_addr=([technician]=1 [assisted]=2)
two_relay_ns=kvrelay$$

two_prefix() { echo "$top/build/wine-two/$1"; }
two_on() {  # computer command...: runs a command on that computer (its namespace and prefix)
  local who=$1
  shift
  WINEPREFIX="$(two_prefix "$who")" ip netns exec "${two_ns[$who]}" "${run_as[@]}" "$@"
}
two_drv() { local who=$1; shift; two_on "$who" wine "$top/build/windows/tests/kv_panel_driver.exe" "$@" | tr -d '\r'; }
# Ctrl+C reaches the terminal's whole foreground process group at once. Were the programs started
# here in the script's group, the X server would quit on it and take both panels with it; when
# they end before this shell takes its own signal, `wait -n` sees a panel close and the run reports
# a normal end (0, not 130). Started with job control on, each gets a group of its own: the signal
# reaches the script alone and its trap ends them all. Only the starts run that way, so Ctrl+C
# during the script's own foreground commands still reaches its trap.
two_own_group() { set -m; "$@"; set +m; }
two_stop() {
  te_teardown
  echo "run: ended both computers, the relay, the forwarders and the namespaces" >&2
}

run_two() {
  "$top/tools/setup.sh" --run
  command -v socat >/dev/null || { echo "run: --two needs socat (tools/setup.sh installs it)" >&2; exit 1; }
  echo "run: building the program and the relay (log: build/run-build.log)" >&2
  run_build windows native:kestrovaline-relay
  # The prefixes and the panels are the tree owner's (run.sh's run_as); the rest needs root.
  te_as=("${run_as[@]}")
  local had_display=${DISPLAY:-} who
  te_init
  trap two_stop EXIT
  trap 'exit 130' INT
  trap 'exit 143' TERM
  # A closed terminal: its programs are in groups of their own, so only this trap ends them.
  trap 'exit 129' HUP

  te_ns "$two_relay_ns"
  te_bridge "$two_relay_ns" "$two_net.3/24"
  for who in "${two_names[@]}"; do
    te_ns "${two_ns[$who]}"
    te_lan_join "$two_relay_ns" "${two_ns[$who]}" "$two_net.${two_addr[$who]}/24" "$two_net.3"
  done
  "${run_as[@]}" touch "$top/build/two-relay.log"  # its owner stays when root writes it
  two_own_group te_bg ip netns exec "$two_relay_ns" "$top/build/native/relay/kestrovaline-relay" --listen "$two_net.3:44487" \
    >"$top/build/two-relay.log" 2>&1 </dev/null
  local relay_pid=$te_pid
  for who in "${two_names[@]}"; do
    two_own_group te_bg ip netns exec "${two_ns[$who]}" socat "TCP-LISTEN:44487,bind=127.0.0.1,reuseaddr,fork" \
      "TCP:$two_net.3:44487" </dev/null >/dev/null 2>&1
  done

  if [ -z "$had_display" ]; then
    two_own_group te_display
    export DISPLAY=$te_display
  fi
  for who in "${two_names[@]}"; do te_prefix "$(two_prefix "$who")" "${two_ns[$who]}"; done
  local panel_pids=()
  set -m
  for who in "${two_names[@]}"; do
    two_on "$who" wine "$top/build/windows/kestrovaline.exe" </dev/null >/dev/null 2>&1 &
    panel_pids+=($!)
  done
  set +m
  # Side by side: the technician's panel on the left, the assisted computer's on the right.
  local x=20
  for who in "${two_names[@]}"; do
    two_drv "$who" find 60 >/dev/null || { echo "run: the $who computer's panel did not appear" >&2; exit 1; }
    two_drv "$who" move "$x" 20 >/dev/null || true
    x=$((x + $(two_drv "$who" where | cut -d' ' -f3) + 20))
  done

  echo "run: two computers on display $DISPLAY, the relay between them:" >&2
  for who in "${two_names[@]}"; do
    printf 'run:   %-10s namespace %-14s %-14s prefix build/wine-two/%s\n' "$who" "${two_ns[$who]}" \
      "$two_net.${two_addr[$who]}" "$who" >&2
  done
  printf 'run:   %-10s namespace %-14s %-14s pid %s, log build/two-relay.log; %s\n' relay "$two_relay_ns" \
    "$two_net.3:44487" "$relay_pid" "each computer reaches it as 127.0.0.1:44487" >&2
  [ -n "$had_display" ] || echo "run: look at it with: DISPLAY=$DISPLAY import -window root two.png" >&2
  echo "run: on the right (assisted) press \"Crea invito\"; paste the invite on the left (technician) and press" \
    "\"Collega\"; \"Diagnosi\" on the left asks on the right. Closing either panel or Ctrl+C ends everything." >&2
  wait -n "${panel_pids[@]}" || true
}
