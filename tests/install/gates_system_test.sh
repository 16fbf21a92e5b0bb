#!/usr/bin/env bash
# The self-test gates of brisdal-service, run for real as an administrator runs them, in a
# network and mount namespace of the test's own: a veth uplink with an IPv4 default route,
# a private resolv.conf and data directory. Every gate must print its marker and leave the
# namespace's network as it found it; every crash step must end with status 99 and be
# undone by gate-verify-clean. The gates' destinations are only routes: nothing is sent.
set -euo pipefail

[ "$(id -u)" -eq 0 ] || { echo "SKIP: needs root"; exit 0; }
SERVICE=${BIN:?}/brisdal-service
DIR=$(mktemp -d /tmp/brisdal-gates.XXXXXX)
trap 'rm -rf "$DIR"' EXIT

if [ "${1:-}" != inside ]; then
  # The namespaces end with this child, whatever happens to it.
  unshare --net --mount --propagation private -- bash "$0" inside "$DIR"
  echo PASS
  exit 0
fi
trap - EXIT  # the outer run removes the directory
DIR=$2

fail() { echo "FAIL: $*" >&2; exit 1; }
step() { echo "== $*"; }

# The uplink: veth0 10.99.0.2/24, default via 10.99.0.1; IPv6 fd99::2/64, default via fd99::1.
ip link set lo up
ip link add veth0 type veth peer name veth1
ip addr add 10.99.0.2/24 dev veth0
ip link set veth0 up
ip link set veth1 up
ip route add default via 10.99.0.1 dev veth0
ip -6 addr add fd99::2/64 dev veth0 nodad
ip -6 route add default via fd99::1 dev veth0

printf '# the uplink'"'"'s resolver\nnameserver 10.99.0.1\n' >"$DIR/resolv.conf"
mount --bind "$DIR/resolv.conf" /etc/resolv.conf
# A resolver daemon of the host must not be seen (nor told anything) from in here.
if [ -d /run/systemd/resolve ]; then mount -t tmpfs tmpfs /run/systemd/resolve; fi
export PROGRAMDATA=$DIR/data
mkdir -m 0700 "$PROGRAMDATA"  # the data root exists, as /var/lib does
unset BRISDAL_CRASH_AFTER
JOURNAL=$PROGRAMDATA/Brisdal/Client/route-journal.json

# What a gate may change, as text.
host_state() {
  ip -4 route show table all
  ip -6 route show | grep -v '^fe80::' || true
  ip -4 -o addr show
  ip -6 -o addr show scope global
  for f in /proc/sys/net/ipv6/conf/*/disable_ipv6; do echo "$f $(cat "$f")"; done
  nft list ruleset
  cat /etc/resolv.conf
}
before=$(host_state)

expect_home() {
  local after
  after=$(host_state)
  [ "$before" = "$after" ] || { diff <(echo "$before") <(echo "$after") >&2; fail "host changed ($1)"; }
  [ ! -e "$JOURNAL" ] || fail "journal left behind ($1)"
}

# run_service NAME ARGS...: status in $code, output in $DIR/NAME.out and .err.
run_service() {
  local name=$1
  shift
  code=0
  "$SERVICE" "$@" >"$DIR/$name.out" 2>"$DIR/$name.err" || code=$?
}

expect_success() {
  local name=$1 want=$2
  shift 2
  run_service "$name" "$@"
  [ "$code" -eq 0 ] || { cat "$DIR/$name.err" >&2; fail "$name: exit $code"; }
  [ "$(cat "$DIR/$name.out")" = "$want" ] || { cat "$DIR/$name.out" "$DIR/$name.err" >&2; fail "$name: output"; }
  expect_home "$name"
}

# expect_failure NAME TEXT ARGS...: exit 1 and the process log's one line ends in TEXT.
expect_failure() {
  local name=$1 want=$2
  shift 2
  run_service "$name" "$@"
  [ "$code" -eq 1 ] || { cat "$DIR/$name.err" >&2; fail "$name: exit $code, not 1"; }
  [ "$(wc -l <"$DIR/$name.err")" -eq 1 ] || { cat "$DIR/$name.err" >&2; fail "$name: not one line"; }
  case "$(cat "$DIR/$name.err")" in
    *"$want") ;;
    *) cat "$DIR/$name.err" >&2; fail "$name: wrong error" ;;
  esac
  [ ! -s "$DIR/$name.out" ] || fail "$name: printed a marker"
}

step "each gate prints its marker and leaves the host as it was"
expect_success wintun "GATE_WINTUN_OK adapter= BrisdalGate" -gate-wintun
expect_success net-tx "GATE_NET_TX_OK dns_set= 10.77.0.1" -gate-net-tx
expect_success ipv6 "GATE_IPV6_OK interfaces= 1" -gate-ipv6
run_service full-tunnel -gate-full-tunnel
[ "$code" -eq 0 ] || { cat "$DIR/full-tunnel.err" >&2; fail "full-tunnel: exit $code"; }
index=$(sed -n 's/^GATE_FULL_TUNNEL_OK ifIndex= \([0-9]*\) luid= \1 soak=10s$/\1/p' "$DIR/full-tunnel.out")
[ -n "$index" ] || { cat "$DIR/full-tunnel.out" >&2; fail "full-tunnel: first marker"; }
[ "$(sed -n 2p "$DIR/full-tunnel.out")" = "GATE_DATAPLANE_SOAK_OK duration=10s ifIndex= $index luid= $index" ] ||
  { cat "$DIR/full-tunnel.out" >&2; fail "full-tunnel: second marker"; }
[ "$(wc -l <"$DIR/full-tunnel.out")" -eq 2 ] || fail "full-tunnel: extra output"
expect_home full-tunnel
[ ! -e "$JOURNAL.fulltunnel-gate" ] || fail "full-tunnel: its journal left behind"

step "the IPv6 gate puts back an adapter found without IPv6, and one found blocked"
echo 1 >/proc/sys/net/ipv6/conf/veth0/disable_ipv6
before=$(host_state)
expect_success ipv6-off "GATE_IPV6_OK interfaces= 1" -gate-ipv6
echo 0 >/proc/sys/net/ipv6/conf/veth0/disable_ipv6
ip -6 addr add fd99::2/64 dev veth0 nodad 2>/dev/null || true
ip -6 route replace default via fd99::1 dev veth0
home=$(host_state)
# The block as the crash step leaves it; its journal waits aside meanwhile.
run_service block-ipv6 -gate-crash-after ipv6
[ "$code" -eq 99 ] || fail "block-ipv6: exit $code"
mv "$JOURNAL" "$DIR/ipv6-journal"
before=$(host_state)
[ "$before" != "$home" ] || fail "block-ipv6: nothing blocked"
expect_success ipv6-blocked "GATE_IPV6_OK interfaces= 1" -gate-ipv6
mv "$DIR/ipv6-journal" "$JOURNAL"
before=$home
expect_success clean-blocked "GATE_CLEAN_OK" -gate-verify-clean

step "every crash step ends with 99 and gate-verify-clean undoes it"
for s in bypass tun_addr tun_dns ipv6 default_vpn; do
  run_service "crash-$s" -gate-crash-after "$s"
  [ "$code" -eq 99 ] || { cat "$DIR/crash-$s.err" >&2; fail "crash $s: exit $code, not 99"; }
  [ "$(cat "$DIR/crash-$s.out")" = "BRISDAL_CRASH_CHECKPOINT=$s" ] || fail "crash $s: stdout"
  grep -qx "BRISDAL_CRASH_CHECKPOINT=$s" "$DIR/crash-$s.err" || fail "crash $s: checkpoint on stderr"
  grep -qx "brisdal: fault-inject crash after $s" "$DIR/crash-$s.err" || fail "crash $s: crash line"
  [ -e "$JOURNAL" ] || fail "crash $s: no journal for recovery"
  case $s in
    bypass) ip route show 198.51.100.77 | grep -q "via 10.99.0.1" || fail "crash $s: route not made" ;;
    default_vpn) ip route show 198.51.100.88 | grep -q "via 10.99.0.1" || fail "crash $s: route not made" ;;
    ipv6) nft list tables | grep -q brisdal_ipv6 || fail "crash $s: IPv6 not blocked" ;;
    tun_dns) grep -q "nameserver 10.77.0.1" /etc/resolv.conf || fail "crash $s: DNS not set" ;;
  esac
  expect_success "clean-$s" "GATE_CLEAN_OK" -gate-verify-clean
done

# Starts the full-tunnel gate and kills it once its routes are in place.
kill_full_tunnel_in_soak() {
  "$SERVICE" -gate-full-tunnel >"$DIR/killed.out" 2>&1 &
  local pid=$!
  for _ in $(seq 1 300); do
    ip route show 0.0.0.0/1 | grep -q BrisdalGate && break
    sleep 0.1
  done
  ip route show 0.0.0.0/1 | grep -q BrisdalGate || fail "the full-tunnel gate never applied"
  kill -KILL "$pid"
  wait "$pid" 2>/dev/null || true
  [ -e "$JOURNAL.fulltunnel-gate" ] || fail "killed full-tunnel gate left no journal"
  [ "$(host_state)" != "$before" ] || fail "killed full-tunnel gate left nothing to recover"
}

step "a full-tunnel gate stopped in its soak is recovered by the next one and by the clean check"
kill_full_tunnel_in_soak
run_service full-tunnel-again -gate-full-tunnel
[ "$code" -eq 0 ] || { cat "$DIR/full-tunnel-again.err" >&2; fail "full-tunnel after a kill: exit $code"; }
expect_home full-tunnel-again
[ ! -e "$JOURNAL.fulltunnel-gate" ] || fail "full-tunnel journal not recovered by the next gate"
kill_full_tunnel_in_soak
expect_success clean-full-tunnel "GATE_CLEAN_OK" -gate-verify-clean
[ ! -e "$JOURNAL.fulltunnel-gate" ] || fail "full-tunnel journal not recovered by the clean check"

step "crash step names are matched exactly"
for s in BYPASS " bypass" bypass2 ""; do
  [ -z "$s" ] && continue
  expect_failure "unknown" "gate-crash-after: unknown crash step \"$s\"" -gate-crash-after "$s"
  expect_home "unknown step"
done

step "without an IPv4 default route the gates say so and change nothing"
ip route del default
before=$(host_state)
expect_failure no-default-net-tx "gate-net-tx: no IPv4 default route to use as bypass next-hop" -gate-net-tx
expect_home no-default-net-tx
for s in bypass tun_addr tun_dns ipv6 default_vpn; do
  expect_failure "no-default-$s" "gate-crash-after: no default route" -gate-crash-after "$s"
  expect_home "no default route, $s"
done
expect_success no-default-clean "GATE_CLEAN_OK" -gate-verify-clean
ip route add default via 10.99.0.1 dev veth0

step "the in-service gate: refused without the flag file; with it, a second request restores the first"
before=$(host_state)
SOCK=$DIR/client.sock
"$SERVICE" -provision-sid -sid S-1-22-1-65534 >/dev/null  # the control socket serves root and this user
"$SERVICE" -console -pipe "$SOCK" >"$DIR/service.out" 2>"$DIR/service.err" &
service=$!
stop_service() { kill -TERM "$service" 2>/dev/null && wait "$service" 2>/dev/null || true; }
trap stop_service EXIT
for _ in $(seq 1 300); do [ -S "$SOCK" ] && break; sleep 0.1; done
[ -S "$SOCK" ] || { cat "$DIR/service.err" >&2; fail "the service never listened"; }

# request TYPE: sends one request and prints the answer to it (the first line of type
# gate_applied, error or, for gate_clear, status) as "type dest via error".
request() {
  python3 - "$SOCK" "$1" <<'PY'
import json, socket, sys
s = socket.socket(socket.AF_UNIX)
s.settimeout(60)  # a guard against a hang, not a measurement
s.connect(sys.argv[1])
s.sendall((json.dumps({"v": 1, "id": "r1", "type": sys.argv[2]}) + "\n").encode())
f = s.makefile()
want = {"gate_applied", "error"} | ({"status"} if sys.argv[2] == "gate_clear" else set())
for line in f:
    m = json.loads(line)
    if m.get("type") in want:
        print(m["type"], m.get("dest", "-"), m.get("via", "-"), m.get("error", "-"))
        break
PY
}
gate_routes() { ip route show 198.51.100.55/32 | grep -c "via 10.99.0.1" || true; }

[ "$(request gate_apply_isolated)" = "error - - engine: gate mode not enabled" ] || fail "applied without the flag file"
[ "$(gate_routes)" -eq 0 ] || fail "a route without the flag file"
: >"$PROGRAMDATA/Brisdal/Client/gate-mode.flag"
for n in 1 2; do
  answer=$(request gate_apply_isolated)
  [ "$answer" = "gate_applied 198.51.100.55/32 10.99.0.1 -" ] || fail "request $n: $answer"
  [ "$(gate_routes)" -eq 1 ] || fail "request $n: not exactly one gate route"
  [ -e "$JOURNAL" ] || fail "request $n: not journaled"
done
[ "$(request gate_clear | cut -d' ' -f1)" = status ] || fail "gate_clear"
[ "$(gate_routes)" -eq 0 ] || fail "gate_clear left the gate route"
[ ! -e "$JOURNAL" ] || fail "gate_clear left the journal"
rm "$PROGRAMDATA/Brisdal/Client/gate-mode.flag"
stop_service
trap - EXIT
expect_home "in-service gate"
