#!/usr/bin/env bash
# UDP to the node blocked in the node's namespace: the racing dial ends on TLS, and
# traffic flows.
LAB_NAME=e2e-tls
. "$(dirname "$0")/e2e_lib.sh"

lab_make_credentials "$DIR"
lab_start_node "$LAB_NAME" "$DIR"
lab_in "$LAB_NAME" node nft -f - <<'NFT'
table inet e2e_block_udp {
  chain input { type filter hook input priority 0; policy accept; udp dport 443 drop; }
}
NFT
lab_start_service "$LAB_NAME" "$DIR"

step "connect with UDP blocked"
lab_connect "$LAB_NAME" "$DIR" >/dev/null || fail "connect"
[ "$(status_field transport)" = tls-tcp-443 ] || fail "transport is $(status_field transport)"
check_traffic_through_tunnel
lab_ctl "$LAB_NAME" "$DIR" disconnect >/dev/null || fail "disconnect"
echo PASS
