#!/usr/bin/env bash
# The node killed and started again while Connected: the service notices the dead
# connection, reports Reconnecting, asks for a ticket, which brisdalctl answers from a
# ticket command, and comes back. Then the node shut down for good: the reconnect
# attempts run out, the state is Error with the failover's text, the fail-closed block
# stays until the user disconnects, and then home is restored.
LAB_NAME=e2e-loss
. "$(dirname "$0")/e2e_lib.sh"

lab_make_credentials "$DIR"
lab_start_node "$LAB_NAME" "$DIR"
before=$(lab_host_state "$LAB_NAME")
lab_start_service "$LAB_NAME" "$DIR"

# The ticket command: a fresh ticket from the node's tooling, and a line in a log for
# every time it is asked.
cat >"$DIR/ticket-cmd" <<SH
#!/usr/bin/env bash
echo "asked: \$*" >>"$DIR/logs/ticket-cmd.log"
BIN="$BIN"; . "$SOURCE_DIR/scripts/lab_system.sh"; cat "\$(lab_issue_ticket "$DIR")"
SH
chmod 0755 "$DIR/ticket-cmd"
lab_connect "$LAB_NAME" "$DIR" >/dev/null || fail "connect"
start_watch --ticket-cmd "$DIR/ticket-cmd"

step "node killed and started again"
lab_stop_node "$LAB_NAME" "$DIR" KILL
lab_start_node "$LAB_NAME" "$DIR"
# A killed node says nothing; started again with its reset secret, it resets the old
# connection at its first packet.
lab_wait "Reconnecting" 200 grep -q Reconnecting "$DIR/logs/watch.log" || fail "no Reconnecting state seen"
wait_state Connected 60
grep -q "asked: $LOCATION" "$DIR/logs/ticket-cmd.log" || fail "no ticket asked of brisdalctl's ticket command"
check_traffic_through_tunnel

step "node shut down for good"
lab_stop_node "$LAB_NAME" "$DIR" TERM
wait_state Error 120
error=$(status_field last_error)
echo "last error: $error"
[[ $error == *"failover exhausted tried_nodes=lab-node-1"* ]] || fail "not the failover's text"
[ "$(status_field block)" = "blocked: the connection failed; disconnect to restore the network" ] ||
  fail "the status does not say the host is blocked"
lab_ctl "$LAB_NAME" "$DIR" disconnect >/dev/null || fail "disconnect"
after=$(lab_host_state "$LAB_NAME")
[ "$before" = "$after" ] || { diff <(echo "$before") <(echo "$after") >&2; fail "home not restored"; }
echo PASS
