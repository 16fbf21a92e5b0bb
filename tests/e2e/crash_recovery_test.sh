#!/usr/bin/env bash
# The service ended abruptly, and the next start recovers home from the journal before it
# serves anyone: killed with SIGKILL while Connected, and stopped dead at each crash
# checkpoint of a connect (BRISDAL_CRASH_AFTER). The fail-closed block stays through the
# crash and the restart by design; the user's disconnect then lifts it.
LAB_NAME=e2e-kill
. "$(dirname "$0")/e2e_lib.sh"

lab_make_credentials "$DIR"
lab_start_node "$LAB_NAME" "$DIR"
before=$(lab_host_state "$LAB_NAME")

expect_restored() {
  local after
  after=$(lab_host_state "$LAB_NAME")
  [ "$before" = "$after" ] || { diff <(echo "$before") <(echo "$after") >&2; fail "home not restored ($1)"; }
}

step "SIGKILL while Connected"
lab_start_service "$LAB_NAME" "$DIR"
lab_connect "$LAB_NAME" "$DIR" >/dev/null || fail "connect"
[ "$(status_field state)" = Connected ] || fail "not Connected"
lab_stop_service "$LAB_NAME" "$DIR" KILL
[ "$(lab_host_state "$LAB_NAME")" != "$before" ] || fail "the kill left nothing to recover"
lab_start_service "$LAB_NAME" "$DIR"
[ "$(status_field lockdown_engaged)" = True ] || fail "the block did not outlive the kill"
lab_ctl "$LAB_NAME" "$DIR" disconnect >/dev/null || fail "disconnect"
expect_restored "after SIGKILL"
lab_stop_service "$LAB_NAME" "$DIR"

for checkpoint in bypass tun_addr tunnel_guard ipv6 default_vpn_0.0.0.0/1 default_vpn_128.0.0.0/1 tun_dns; do
  step "stopped dead after $checkpoint"
  BRISDAL_SERVICE_ENV="BRISDAL_CRASH_AFTER=$checkpoint" lab_start_service "$LAB_NAME" "$DIR"
  lab_connect "$LAB_NAME" "$DIR" >/dev/null 2>&1 && fail "connect succeeded through a crash"
  status=0
  wait "$(cat "$DIR/service.pid")" || status=$?
  rm -f "$DIR/service.pid"
  [ "$status" -eq 99 ] || fail "exit status $status, not 99"
  grep -qx "BRISDAL_CRASH_CHECKPOINT=$checkpoint" "$DIR/logs/service.log" || fail "no checkpoint line"
  lab_start_service "$LAB_NAME" "$DIR"
  lab_ctl "$LAB_NAME" "$DIR" disconnect >/dev/null || fail "disconnect"
  expect_restored "after $checkpoint"
  lab_stop_service "$LAB_NAME" "$DIR"
done
echo PASS
