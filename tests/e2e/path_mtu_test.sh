#!/usr/bin/env bash
# The path MTU between home and the node drops while connected: a large packet with
# Don't Fragment is answered from the tunnel with an ICMP fragmentation-needed, the
# adapter's MTU goes down, and traffic at the new size flows. Then disconnect and find
# the home host as it was.
LAB_NAME=e2e-pmtu
. "$(dirname "$0")/e2e_lib.sh"

readonly LINK_MTU=1280  # what the home<->node link drops to
readonly TARGET=10.99.2.2

adapter_mtu() {
  lab_in "$LAB_NAME" home ip -o link show Brisdal | sed -n 's/.* mtu \([0-9]*\) .*/\1/p'
}

lab_make_credentials "$DIR"
lab_start_node "$LAB_NAME" "$DIR"
before=$(lab_host_state "$LAB_NAME")
lab_start_service "$LAB_NAME" "$DIR"
# More than one packet's worth, whatever the MTU.
head -c 204800 /dev/urandom >"$DIR/www/big.bin"
want_sum=$(sha256sum <"$DIR/www/big.bin")

step "connect"
lab_connect "$LAB_NAME" "$DIR" >/dev/null || fail "connect"
[ "$(status_field transport)" = quic-udp-443 ] || fail "transport is $(status_field transport)"
old_mtu=$(adapter_mtu)
[ -n "$old_mtu" ] || fail "no adapter MTU"
echo "adapter MTU $old_mtu"
lab_in "$LAB_NAME" home ping -M do -s $((old_mtu - 28)) -c 1 -W 2 "$TARGET" >/dev/null ||
  fail "a full-sized ping before the drop"

step "the home<->node link drops to MTU $LINK_MTU"
home_mtu=$(lab_in "$LAB_NAME" home cat /sys/class/net/h-up/mtu)
node_mtu=$(lab_in "$LAB_NAME" node cat /sys/class/net/n-home/mtu)
lab_in "$LAB_NAME" home ip link set h-up mtu "$LINK_MTU"
lab_in "$LAB_NAME" node ip link set n-home mtu "$LINK_MTU"

step "a full-sized ping with Don't Fragment gets fragmentation-needed from the tunnel"
# The first one is lost: it teaches the QUIC path its new size.
out=$(lab_in "$LAB_NAME" home ping -M do -s $((old_mtu - 28)) -c 4 -i 0.3 -W 2 "$TARGET" 2>&1 || true)
echo "$out" | sed 's/^/  /'
echo "$out" | grep -q "From $TARGET .*Frag needed and DF set" ||
  fail "no fragmentation-needed from $TARGET"
new_mtu=$(adapter_mtu)
echo "adapter MTU now $new_mtu"
[ "$new_mtu" -lt "$old_mtu" ] || fail "the adapter's MTU stayed $new_mtu"
# A packet of the new MTU in a datagram: 44 bytes of record and HTTP/3 overhead (padding
# only fills what is left), 37 of QUIC short header (16-byte connection ID) and AEAD
# tag, 28 of IPv4 and UDP headers.
[ "$((new_mtu + 44 + 37 + 28))" -le "$LINK_MTU" ] || fail "MTU $new_mtu does not fit the path"

step "traffic at the new size flows"
lab_in "$LAB_NAME" home ping -M do -s $((new_mtu - 28)) -c 3 -i 0.3 -W 2 "$TARGET" >/dev/null ||
  fail "a ping at the new MTU"
got_sum=$(lab_in "$LAB_NAME" home curl -sS --max-time 10 "http://$TARGET/big.bin" | sha256sum)
[ "$got_sum" = "$want_sum" ] || fail "the HTTP fetch of 200 KiB through the tunnel"
[ "$(status_field state)" = Connected ] || fail "not Connected any more"

step "disconnect"
lab_ctl "$LAB_NAME" "$DIR" disconnect >/dev/null || fail "disconnect"
[ "$(status_field state)" = Disconnected ] || fail "not Disconnected"
lab_in "$LAB_NAME" home ip link set h-up mtu "$home_mtu"
lab_in "$LAB_NAME" node ip link set n-home mtu "$node_mtu"
after=$(lab_host_state "$LAB_NAME")
[ "$before" = "$after" ] || { diff <(echo "$before") <(echo "$after") >&2; fail "home not restored"; }
echo PASS
