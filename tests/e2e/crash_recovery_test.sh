#!/usr/bin/env bash
# The service killed with SIGKILL while Connected: the next start recovers the home host
# from the journal before it serves anyone.
LAB_NAME=e2e-kill
. "$(dirname "$0")/e2e_lib.sh"

lab_make_credentials "$DIR"
lab_start_node "$LAB_NAME" "$DIR"
before=$(lab_host_state "$LAB_NAME")
lab_start_service "$LAB_NAME" "$DIR"
lab_connect "$LAB_NAME" "$DIR" >/dev/null || fail "connect"
[ "$(status_field state)" = Connected ] || fail "not Connected"

step "SIGKILL while Connected"
lab_stop_service "$LAB_NAME" "$DIR" KILL
[ "$(lab_host_state "$LAB_NAME")" != "$before" ] || fail "the kill left nothing to recover"

step "the next start recovers"
lab_start_service "$LAB_NAME" "$DIR"
after=$(lab_host_state "$LAB_NAME")
[ "$before" = "$after" ] || { diff <(echo "$before") <(echo "$after") >&2; fail "home not restored"; }
echo PASS
