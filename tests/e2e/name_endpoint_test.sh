#!/usr/bin/env bash
# The node's endpoint given by name (node.lab.test, which the ISP's resolver answers)
# with the fail-closed block on, as it is by default: the connect resolves the name
# before the block goes on and dials that address. The node killed and started again,
# the reconnect runs under the block, where no name can be looked up, and reaches the
# node at the address resolved before. From the connect on nothing but traffic to the
# node leaves home's uplink (no DNS query either), and the disconnect restores home.
LAB_NAME=e2e-name
. "$(dirname "$0")/e2e_lib.sh"
export LAB_ENDPOINT_HOST=node.lab.test

lab_make_credentials "$DIR"
lab_start_node "$LAB_NAME" "$DIR"
before=$(lab_host_state "$LAB_NAME")
lab_start_service "$LAB_NAME" "$DIR"

step "connect to the node by name"
lab_connect "$LAB_NAME" "$DIR" >/dev/null || fail "connect"
[ "$(status_field lockdown_engaged)" = True ] || fail "the block is not engaged while Connected"
check_traffic_through_tunnel
lab_start_capture "$LAB_NAME" "$DIR"
start_watch --ticket "$DIR/keys/ticket"

step "node killed and started again: the reconnect under the block"
lab_stop_node "$LAB_NAME" "$DIR" KILL
lab_start_node "$LAB_NAME" "$DIR"
lab_wait "Reconnecting" 200 grep -q Reconnecting "$DIR/logs/watch.log" || fail "no Reconnecting state seen"
wait_state Connected 60
check_traffic_through_tunnel
lab_stop_capture "$LAB_NAME" "$DIR"
[ "$(lab_capture_leaks "$DIR")" -eq 0 ] || fail "packets other than to the node on the uplink"

step "the user disconnects"
lab_ctl "$LAB_NAME" "$DIR" disconnect >/dev/null || fail "disconnect"
after=$(lab_host_state "$LAB_NAME")
[ "$before" = "$after" ] || { diff <(echo "$before") <(echo "$after") >&2; fail "home not restored"; }
echo PASS
