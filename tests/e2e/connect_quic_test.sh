#!/usr/bin/env bash
# Connect over QUIC, use the tunnel, see nothing but tunnel traffic on the uplink, then
# disconnect and find the home host as it was.
LAB_NAME=e2e-quic
. "$(dirname "$0")/e2e_lib.sh"

lab_make_credentials "$DIR"
lab_start_node "$LAB_NAME" "$DIR"
before=$(lab_host_state "$LAB_NAME")
lab_start_service "$LAB_NAME" "$DIR"

step "connect"
start=$(now_ms)
lab_connect "$LAB_NAME" "$DIR" >/dev/null || fail "connect"
echo "connect time: $(( $(now_ms) - start )) ms (request to Connected)"
[ "$(status_field state)" = Connected ] || fail "not Connected"
[ "$(status_field transport)" = quic-udp-443 ] || fail "transport is $(status_field transport)"

step "traffic through the tunnel, with a capture on the uplink"
lab_start_capture "$LAB_NAME" "$DIR"
check_traffic_through_tunnel
vpn_ip=$(status_field vpn_ip)
lab_in "$LAB_NAME" node ping -c 2 -W 2 "$vpn_ip" >/dev/null || fail "the node's ping to $vpn_ip not answered"
lab_in "$LAB_NAME" home ping -6 -c 1 -W 1 fd99:1::1 >/dev/null 2>&1 && fail "IPv6 left the host"

step "the uplink carried only tunnel traffic"
lab_stop_capture "$LAB_NAME" "$DIR"
[ "$(lab_capture_leaks "$DIR")" -eq 0 ] || fail "packets other than to the node on the uplink"

step "disconnect"
lab_ctl "$LAB_NAME" "$DIR" disconnect >/dev/null || fail "disconnect"
[ "$(status_field state)" = Disconnected ] || fail "not Disconnected"
after=$(lab_host_state "$LAB_NAME")
[ "$before" = "$after" ] || { diff <(echo "$before") <(echo "$after") >&2; fail "home not restored"; }
echo PASS
