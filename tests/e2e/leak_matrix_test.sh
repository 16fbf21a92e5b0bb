#!/usr/bin/env bash
# The leak matrix: every transition between the user's connect and the user's disconnect,
# each under a capture of what home sends on its uplink while a user's programs keep
# sending (ping, HTTP, a fast loop of name lookups, IPv6). A leak is a packet of home's
# other than to the node's address and port; ARP and IPv6 neighbour discovery are left out
# (LEAK_FILTER, as lab_capture_leaks): both only find the neighbours on the link, the
# gateway the tunnel itself leaves through, and never leave it.
#
# With the fail-closed block (the default) every count must be 0. With LEAK_MATRIX_OPT_OUT
# set the service runs with -lockdown=false: the counts show what that costs, and only
# home restored after the final disconnect is asserted.
#
# Prints one line per transition: "LEAKS <transition> <all> <to the tunnel's DNS server>".
# Before a connect and after a disconnect the user's traffic leaves in the clear by
# choice, so the connect counts what left once the service began it (its event log's
# "Connect start"; with the block, once the block was engaged, a few milliseconds later,
# after the catalog's verification), and the disconnect counts only queries to the
# tunnel's DNS server, which never belong on the uplink.
LAB_NAME=e2e-leaks${LEAK_MATRIX_OPT_OUT:+-off}
. "$(dirname "$0")/e2e_lib.sh"
if [ -n "${LEAK_MATRIX_OPT_OUT:-}" ]; then export BRISDAL_SERVICE_ARGS=-lockdown=false; fi
readonly TUNNEL_DNS=10.99.2.2  # what the lab's node hands out

lab_make_credentials "$DIR"
lab_start_node "$LAB_NAME" "$DIR"
"$LAB_SCRIPT" second-uplink "$LAB_NAME"
before=$(lab_host_state "$LAB_NAME")
lab_start_service "$LAB_NAME" "$DIR"
start_watch --ticket "$DIR/keys/ticket"
sleep 3  # a link just made announces its multicast groups for a while: not the user's

sessions() { grep -c "SESSION *authenticated" "$DIR/logs/node.log" || true; }
more_sessions_than() { [ "$(sessions)" -gt "$1" ]; }

# A user's programs: a ping, an IPv6 ping and an HTTP fetch over and over, and a program
# that looks names up as fast as it can (a browser opening a page).
start_traffic() {
  lab_spawn "$LAB_NAME" home bash -c 'while :; do
      ping -c 1 -W 1 10.99.2.2; ping -6 -c 1 -W 1 fd99:1::1
      curl -s --max-time 1 http://10.99.2.2/; sleep 0.1; done' >/dev/null 2>&1
  traffic_pid=$!
  lab_spawn "$LAB_NAME" home bash -c 'while :; do timeout 1 getent hosts www.lab.test; done' \
    >/dev/null 2>&1
  lookups_pid=$!
}
stop_traffic() {
  kill "$traffic_pid" "$lookups_pid" 2>/dev/null || true
  wait "$traffic_pid" "$lookups_pid" 2>/dev/null || true
  sleep 1  # what the loops' last commands still send is part of the transition
}

# The Unix time of the event log's last line holding the text.
event_time() {
  local line
  line=$(grep -F "$1" "$DIR/home-data/Brisdal/Client/logs/brisdal-service.log" | tail -n 1)
  [ -n "$line" ] || fail "no \"$1\" in the event log"
  date -d "$(echo "$line" | cut -c1-23)" +%s.%N
}
# Packets of the capture matching the filter, sent after the Unix time (0: all).
count_after() {
  tcpdump -tt -n -r "$DIR/uplink.pcap" "$2" 2>/dev/null | awk -v t="$1" '$1 > t' | wc -l
}
readonly LEAK_FILTER="not (host $NODE_ADDR and port $NODE_PORT) and not arp and not $LAB_ND"

# Ends a transition's capture and prints its line; the total is asserted unless opted out.
# since: the Unix time from which packets count (0: the whole capture).
tally() {
  local transition=$1 since=${2:-0} all dns
  stop_traffic
  lab_stop_capture "$LAB_NAME" "$DIR" >"$DIR/logs/capture-$transition.txt"
  all=$(count_after "$since" "$LEAK_FILTER")
  dns=$(count_after "$since" "dst host $TUNNEL_DNS and port 53")
  [ "$transition" = disconnect ] && all=$dns
  echo "LEAKS $transition $all $dns"
  if [ -z "${LEAK_MATRIX_OPT_OUT:-}" ] && [ "$all" -ne 0 ]; then
    cat "$DIR/logs/capture-$transition.txt" >&2
    fail "$transition: $all packets outside the tunnel"
  fi
}

begin() {
  step "$1"
  lab_start_capture "$LAB_NAME" "$DIR"
}

begin connect
start_traffic
sleep 1
lab_connect "$LAB_NAME" "$DIR" >/dev/null || fail "connect"
sleep 2
if [ -n "${LEAK_MATRIX_OPT_OUT:-}" ]; then
  tally connect "$(event_time "SESSION      Connect start")"
else
  tally connect "$(event_time "NETWORK      lockdown_engaged")"
fi

begin disconnect
start_traffic
sleep 1
lab_ctl "$LAB_NAME" "$DIR" disconnect >/dev/null || fail "disconnect"
tally disconnect

step "TLS node killed, the attempts running out"
lab_in "$LAB_NAME" node nft -f - <<'NFT'
table inet e2e_block_udp {
  chain input { type filter hook input priority 0; policy accept; udp dport 443 drop; }
}
NFT
lab_connect "$LAB_NAME" "$DIR" >/dev/null || fail "connect over TLS"
[ "$(status_field transport)" = tls-tcp-443 ] || fail "transport is $(status_field transport)"
lab_start_capture "$LAB_NAME" "$DIR"
start_traffic
lab_stop_node "$LAB_NAME" "$DIR" KILL
wait_state Error 90
sleep 2
tally tls-node-killed
lab_in "$LAB_NAME" node nft delete table inet e2e_block_udp
lab_start_node "$LAB_NAME" "$DIR"

begin "QUIC node killed, the attempts running out"
lab_connect "$LAB_NAME" "$DIR" >/dev/null || fail "connect over QUIC"
[ "$(status_field transport)" = quic-udp-443 ] || fail "transport is $(status_field transport)"
start_traffic
lab_stop_node "$LAB_NAME" "$DIR" KILL
wait_state Error 120
sleep 2
tally quic-node-killed
lab_start_node "$LAB_NAME" "$DIR"

step "service SIGKILL while Connected, then restarted"
lab_connect "$LAB_NAME" "$DIR" >/dev/null || fail "connect"
lab_start_capture "$LAB_NAME" "$DIR"
start_traffic
lab_stop_service "$LAB_NAME" "$DIR" KILL
sleep 3
lab_start_service "$LAB_NAME" "$DIR"
sleep 2
tally service-killed
start_watch --ticket "$DIR/keys/ticket"

step "default route moved to the second uplink"
lab_connect "$LAB_NAME" "$DIR" >/dev/null || fail "connect"
lab_start_capture "$LAB_NAME" "$DIR"
start_traffic
n=$(sessions)
lab_in "$LAB_NAME" home ip route change default via 10.99.3.1 dev h-up2 metric 100
lab_wait "a new session" 60 more_sessions_than "$n" || fail "no new session after the move"
wait_state Connected 30
sleep 2
tally route-moved
lab_in "$LAB_NAME" home ip route change default via 10.99.1.1 dev h-up metric 100

step "node restarted while Connected"
lab_start_capture "$LAB_NAME" "$DIR"
start_traffic
lab_stop_node "$LAB_NAME" "$DIR" KILL
lab_start_node "$LAB_NAME" "$DIR"  # a fresh node.log
lab_wait "the reconnect" 120 more_sessions_than 0 || fail "no session after the node came back"
wait_state Connected 60
sleep 2
tally node-restarted

step "the user disconnects"
lab_ctl "$LAB_NAME" "$DIR" disconnect >/dev/null || fail "disconnect"
lab_stop_service "$LAB_NAME" "$DIR"
after=$(lab_host_state "$LAB_NAME")
[ "$before" = "$after" ] || { diff <(echo "$before") <(echo "$after") >&2; fail "home not restored"; }
echo PASS
