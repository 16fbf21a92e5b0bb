#!/usr/bin/env bash
# Lockdown mode: once the user connects, nothing but traffic to the node leaves home's
# uplink, even with the node and then the service killed and the service started again,
# until the user disconnects; then home is as it was.
LAB_NAME=e2e-lockdown
. "$(dirname "$0")/e2e_lib.sh"
export BRISDAL_SERVICE_ARGS=-lockdown

lab_make_credentials "$DIR"
lab_start_node "$LAB_NAME" "$DIR"
before=$(lab_host_state "$LAB_NAME")
lab_start_service "$LAB_NAME" "$DIR"
lab_connect "$LAB_NAME" "$DIR" >/dev/null || fail "connect"
[ "$(status_field lockdown_engaged)" = True ] || fail "lockdown not engaged while Connected"
lab_start_capture "$LAB_NAME" "$DIR"

# Traffic a user's programs would send: none of it may leave outside the tunnel.
try_to_leak() {
  lab_in "$LAB_NAME" home ping -c 1 -W 1 10.99.2.2 >/dev/null 2>&1 || true
  lab_in "$LAB_NAME" home ping -6 -c 1 -W 1 fd99:1::1 >/dev/null 2>&1 || true
  lab_in "$LAB_NAME" home getent hosts www.lab.test >/dev/null 2>&1 || true
  lab_in "$LAB_NAME" home curl -s --max-time 2 http://10.99.2.2/ >/dev/null 2>&1 || true
}

step "node and service killed"
lab_stop_node "$LAB_NAME" "$DIR" KILL
lab_stop_service "$LAB_NAME" "$DIR" KILL
try_to_leak

step "service started again"
lab_start_service "$LAB_NAME" "$DIR"
[ "$(status_field lockdown_engaged)" = True ] || fail "lockdown not engaged after the restart"
try_to_leak
lab_stop_capture "$LAB_NAME" "$DIR"
[ "$(lab_capture_leaks "$DIR")" -eq 0 ] || fail "packets other than to the node on the uplink"

step "the user disconnects"
lab_ctl "$LAB_NAME" "$DIR" disconnect >/dev/null || fail "disconnect"
[ "$(status_field lockdown_engaged)" = "" ] || fail "lockdown still engaged after the disconnect"
lab_in "$LAB_NAME" home ping -c 1 -W 2 10.99.2.2 >/dev/null || fail "traffic still blocked after the disconnect"
after=$(lab_host_state "$LAB_NAME")
[ "$before" = "$after" ] || { diff <(echo "$before") <(echo "$after") >&2; fail "home not restored"; }
echo PASS
