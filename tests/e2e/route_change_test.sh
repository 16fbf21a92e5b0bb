#!/usr/bin/env bash
# home's default route moved to a second uplink while Connected: the service recycles the
# connection and connects anew. (The node stays on-link through the first uplink, so the
# new connection may still use it.)
LAB_NAME=e2e-route
. "$(dirname "$0")/e2e_lib.sh"

lab_make_credentials "$DIR"
lab_start_node "$LAB_NAME" "$DIR"
"$LAB_SCRIPT" second-uplink "$LAB_NAME"
before=$(lab_host_state "$LAB_NAME")
lab_start_service "$LAB_NAME" "$DIR"
lab_connect "$LAB_NAME" "$DIR" >/dev/null || fail "connect"
start_watch --ticket "$DIR/keys/ticket"

step "default route moved to the second uplink"
move_default() { lab_in "$LAB_NAME" home ip route change default via "$1" dev "$2" metric 100; }
move_default 10.99.3.1 h-up2
second_session() { [ "$(grep -c "SESSION *authenticated" "$DIR/logs/node.log")" -ge 2 ]; }
lab_wait "a second session" 60 second_session || fail "no new session after the move"
grep -q "default route LUID changed" "$DIR/logs/service.log" || fail "no route change in the service's log"
wait_state Connected 30
check_traffic_through_tunnel

step "disconnect"
lab_ctl "$LAB_NAME" "$DIR" disconnect >/dev/null || fail "disconnect"
move_default 10.99.1.1 h-up
after=$(lab_host_state "$LAB_NAME")
[ "$before" = "$after" ] || { diff <(echo "$before") <(echo "$after") >&2; fail "home not restored"; }
echo PASS
