# The Brisdal system on a lab of scripts/lab: credentials, the node, the client service,
# brisdalctl and a capture of the home uplink. Sourced by the demo, the end-to-end tests
# and the end-to-end benchmark; every function takes the lab's name and state folder.
#
# Needs: BIN (the build's src folder), and scripts/lab on the path given by LAB_SCRIPT
# (default scripts/lab).

: "${LAB_SCRIPT:=scripts/lab}"
readonly NODE_ADDR=10.99.1.1
readonly NODE_PORT=443
readonly LOCATION=lab
# IPv6 neighbour discovery (router and neighbour solicitations and advertisements, the
# redirect) as a capture filter.
readonly LAB_ND='(icmp6 and ip6[40] >= 133 and ip6[40] <= 137)'

lab_in() { "$LAB_SCRIPT" exec "$@"; }

# Starts a program in a lab host in the background. The lab script is run directly, not
# through a function, so that $! is the program's own pid (the script execs it) and a
# signal sent to $! reaches the program.
lab_spawn() { "$LAB_SCRIPT" exec "$@" & }

# Keys, a PKI for the node, a signed catalog with the one node, and a ticket for the
# device, all under <dir>/keys. The node's endpoint is its address, or the name in
# LAB_ENDPOINT_HOST (the ISP's resolver answers node.lab.test with it).
lab_make_credentials() {
  local dir=$1 k=$1/keys node=$BIN/brisdal-node pin now expires
  mkdir -p "$k"
  "$node" keygen --out "$k/catalog" >/dev/null
  "$node" keygen --out "$k/issuer" >/dev/null
  "$node" keygen --out "$k/device" >/dev/null
  pin=$("$node" make-pki --out-dir "$k/pki" --name node.lab.test --ip "$NODE_ADDR" |
        sed -n 's/.*spki_pin[ :=]*"\{0,1\}\([A-Za-z0-9+/=]*\).*/\1/p' | head -1)
  [ -n "$pin" ] || { echo "lab: make-pki printed no spki_pin" >&2; return 1; }
  now=$(date -u +%Y-%m-%dT%H:%M:%SZ)
  expires=$(date -u -d '+1 day' +%Y-%m-%dT%H:%M:%SZ)
  cat >"$k/catalog.json" <<EOF
{"version":"lab-1",
 "locations":[{"location_id":"$LOCATION","country":"Labland","country_code":"LL","city":"Lab",
               "display_name":"Lab","enabled":true}],
 "nodes":[{"node_id":"lab-node-1","location_id":"$LOCATION","country":"Labland","city":"Lab",
           "display_name":"Lab node","status":"online","enabled":true,"test_only":false,
           "draining":false,"protocol_version":1,"server_version":"lab",
           "endpoints":[{"host":"${LAB_ENDPOINT_HOST:-$NODE_ADDR}","port":$NODE_PORT,"profiles":["quic-udp-443","tls-tcp-443"]}],
           "server_name":"node.lab.test","spki_pin":"$pin","capacity":100,"current_sessions":0,
           "health":{"healthy":true,"latency_ms":1,"session_count":0,"cpu_percent":1,"memory_percent":1},
           "last_seen":"$now"}],
 "issued_at":"$now","expires_at":"$expires"}
EOF
  "$node" sign-catalog --catalog "$k/catalog.json" --key "$k/catalog.key" --key-id lab-key \
    --out "$k/catalog.signed.json" >/dev/null
  "$node" catalog-keys --key "lab-key=$k/catalog.pub" >"$k/catalog-keys.json"
  lab_issue_ticket "$dir" >/dev/null
}

# A fresh ticket for the device, at <dir>/keys/ticket; its path on standard output.
lab_issue_ticket() {
  local k=$1/keys
  "$BIN/brisdal-node" issue-ticket --issuer-key "$k/issuer.key" --device-pub "$k/device.pub" \
    --subject lab-user --out "$k/ticket" >/dev/null
  echo "$k/ticket"
}

# brisdal-node in the node namespace, listening on the uplink address; waits until it
# listens. Extra JSON members for the configuration may come as a third argument.
lab_start_node() {
  local name=$1 dir=$2 extra=${3:-} k=$2/keys
  cat >"$dir/node.json" <<EOF
{"listen":"$NODE_ADDR:$NODE_PORT","node_id":"lab-node-1",
 "cert_chain_file":"$k/pki/node-chain.pem","key_file":"$k/pki/node.key",
 "ticket_issuer_key_file":"$k/issuer.pub","tunnel_network":"10.77.0.0/24","mtu":1400,
 "dns_servers":["10.99.2.2"],"tun_name":"brisdal-node"${extra:+,$extra}}
EOF
  mkdir -p "$dir/logs"
  lab_spawn "$name" node "$BIN/brisdal-node" serve --config "$dir/node.json" >"$dir/logs/node.log" 2>&1
  echo $! >"$dir/node.pid"
  lab_wait "node listening" 10 lab_listening "$name" node "$NODE_PORT"
}

# Signals the program whose pid file is given (TERM unless named) and waits for it.
lab_stop_pidfile() {
  local pidfile=$1 sig=${2:-TERM}
  [ -f "$pidfile" ] || return 0
  kill -"$sig" "$(cat "$pidfile")" 2>/dev/null || true
  wait "$(cat "$pidfile")" 2>/dev/null || true
  rm -f "$pidfile"
}

lab_stop_node() { lab_stop_pidfile "$2/node.pid" "${3:-TERM}"; }

# brisdal-service in console mode in the home namespace, its data under <dir>/home-data,
# its control socket at <dir>/client.sock; waits until the socket answers. Extra
# environment in BRISDAL_SERVICE_ENV, extra options in BRISDAL_SERVICE_ARGS.
lab_start_service() {
  local name=$1 dir=$2
  mkdir -p "$dir/home-data" "$dir/logs"
  # The control socket admits root and the one provisioned user; the lab's user is
  # nobody (root drives it here).
  [ -f "$dir/home-data/Brisdal/Client/authorized-user.sid" ] ||
    PROGRAMDATA="$dir/home-data" "$BIN/brisdal-service" -provision-sid -sid S-1-22-1-65534 \
      >>"$dir/logs/service.log" 2>&1
  lab_spawn "$name" home env PROGRAMDATA="$dir/home-data" ${BRISDAL_SERVICE_ENV:-} \
    "$BIN/brisdal-service" -console -pipe "$dir/client.sock" \
    -ca-file "$dir/keys/pki/ca.pem" ${BRISDAL_SERVICE_ARGS:-} >>"$dir/logs/service.log" 2>&1
  echo $! >"$dir/service.pid"
  lab_wait "service answering" 15 lab_ctl "$name" "$dir" status
}

lab_stop_service() { lab_stop_pidfile "$2/service.pid" "${3:-TERM}"; }

lab_ctl() {
  local name=$1 dir=$2
  shift 2
  lab_in "$name" home "$BIN/brisdalctl" --socket "$dir/client.sock" "$@"
}

# Connects to the lab's location; brisdalctl keeps answering ticket requests with fresh
# tickets when asked to follow (--ticket-cmd) by the caller.
lab_connect() {
  local name=$1 dir=$2 k=$2/keys
  shift 2
  lab_ctl "$name" "$dir" connect --location "$LOCATION" --catalog "$k/catalog.signed.json" \
    --keys "$k/catalog-keys.json" --ticket "$k/ticket" --device-key "$k/device.key" "$@"
}

# What a user looks at on the home host: routes, addresses and resolv.conf.
lab_show_host() {
  local name=$1
  echo "IPv4 routes:"; lab_in "$name" home ip -4 route show | sed 's/^/  /'
  echo "IPv6 routes:"; lab_in "$name" home ip -6 route show | sed 's/^/  /'
  echo "addresses:"; lab_in "$name" home ip -br addr show | sed 's/^/  /'
  echo "/etc/resolv.conf:"; lab_in "$name" home cat /etc/resolv.conf | sed 's/^/  /'
}

# The routes, addresses, IPv6 and reverse-path settings, firewall tables and resolv.conf
# of home, as one text to compare before and after.
lab_host_state() {
  local name=$1
  lab_in "$name" home sh -c '
    ip -4 route show table all; ip -6 route show table all | grep -v "^local\|^multicast\|fe80::"
    ip -o addr show | grep -v " fe80::" | sed "s/ valid_lft.*//"
    for f in /proc/sys/net/ipv6/conf/*/disable_ipv6 /proc/sys/net/ipv4/conf/*/rp_filter; do
      echo "$f=$(cat "$f")"; done
    nft list tables
    cat /etc/resolv.conf'
}

# tcpdump of what home sends on its uplink (a leak is home's own packet; what the other
# hosts announce on the link is theirs), writing <dir>/uplink.pcap.
lab_start_capture() {
  local name=$1 dir=$2
  lab_spawn "$name" home tcpdump -i h-up -Q out -n -U -w "$dir/uplink.pcap" >"$dir/logs/tcpdump.log" 2>&1
  echo $! >"$dir/tcpdump.pid"
  lab_wait "capture running" 5 grep -q "listening on" "$dir/logs/tcpdump.log"
}

# Stops the capture and prints a summary: packets to or from the node's address and
# port, and every other packet (the leaks) one per line.
lab_stop_capture() {
  local name=$1 dir=$2 total to_node others
  # The last packets reach the file (-U) first. TERM, not INT: a script's background job
  # starts with SIGINT ignored.
  sleep 0.5
  kill -TERM "$(cat "$dir/tcpdump.pid")" 2>/dev/null || true
  wait "$(cat "$dir/tcpdump.pid")" 2>/dev/null || true
  total=$(tcpdump -n -r "$dir/uplink.pcap" 2>/dev/null | wc -l)
  to_node=$(tcpdump -n -r "$dir/uplink.pcap" "host $NODE_ADDR and port $NODE_PORT" 2>/dev/null | wc -l)
  others=$(tcpdump -n -r "$dir/uplink.pcap" "not (host $NODE_ADDR and port $NODE_PORT) and not arp and not $LAB_ND" 2>/dev/null)
  echo "packets home sent on the uplink: $total; to the node $NODE_ADDR port $NODE_PORT: $to_node"
  if [ -z "$others" ]; then
    echo "anything else (DNS, IPv6, other IPv4): none"
  else
    echo "anything else:"
    echo "$others" | sed 's/^/  /'
  fi
}

# Number of packets on the uplink other than to and from the node, ARP and IPv6 neighbour
# discovery: both only find the neighbours on the link (the gateway the tunnel itself
# leaves through), never leave it and carry nothing of the user's.
lab_capture_leaks() {
  tcpdump -n -r "$1/uplink.pcap" "not (host $NODE_ADDR and port $NODE_PORT) and not arp and not $LAB_ND" \
    2>/dev/null | wc -l
}

# Succeeds when something listens on the TCP port in the lab's host.
lab_listening() {
  lab_in "$1" "$2" ss -Hltn "sport = :$3" | grep -q .
}

# Retries a command every 0.2 s until it succeeds or the seconds run out.
lab_wait() {
  local what=$1 seconds=$2 i
  shift 2
  for ((i = 0; i < seconds * 5; i++)); do
    "$@" >/dev/null 2>&1 && return 0
    sleep 0.2
  done
  echo "lab: timed out waiting for $what" >&2
  return 1
}
