# What every end-to-end test shares: a lab of its own (scripts/lab), removed when the test
# ends however it ends, the system on it (scripts/lab_system.sh), and small checks.
#
# A test script sets LAB_NAME and sources this file; BIN (the build's src folder) and
# SOURCE_DIR come from ctest.
set -euo pipefail

: "${BIN:?}" "${SOURCE_DIR:?}" "${LAB_NAME:?}"
# Several checkouts can run their end-to-end tests at once on one machine, each with a
# prefix of its own (a lab's name, and so its namespaces, must be unique).
LAB_NAME=${BRISDAL_LAB_PREFIX:-}$LAB_NAME
readonly LAB_SCRIPT=$SOURCE_DIR/scripts/lab
# shellcheck source=scripts/lab_system.sh
. "$SOURCE_DIR/scripts/lab_system.sh"

"$LAB_SCRIPT" down "$LAB_NAME"
"$LAB_SCRIPT" up "$LAB_NAME"
DIR=$("$LAB_SCRIPT" dir "$LAB_NAME")
readonly DIR

on_exit() {
  local rc=$?
  if [ "$rc" -ne 0 ]; then
    echo "--- $LAB_NAME failed; the logs:" >&2
    for f in "$DIR"/logs/*.log; do echo "== $f" >&2; tail -n 40 "$f" >&2; done
  fi
  "$LAB_SCRIPT" down "$LAB_NAME"
  exit "$rc"
}
trap on_exit EXIT

fail() { echo "FAIL: $*" >&2; exit 1; }
step() { echo "-- $*"; }

# The status snapshot's field, from brisdalctl status --json.
status_field() {
  lab_ctl "$LAB_NAME" "$DIR" status --json |
    python3 -c 'import json,sys; print(json.load(sys.stdin).get(sys.argv[1], ""))' "$1"
}

# brisdalctl watch in home, with the arguments given (how to answer ticket requests),
# its output in <dir>/logs/watch.log.
start_watch() {
  lab_spawn "$LAB_NAME" home "$BIN/brisdalctl" --socket "$DIR/client.sock" watch "$@" \
    >"$DIR/logs/watch.log" 2>&1
}

# Waits up to the seconds for the snapshot's state to be the one named.
wait_state() {
  local want=$1 seconds=$2 i state=
  for ((i = 0; i < seconds * 5; i++)); do
    state=$(status_field state 2>/dev/null || true)
    [ "$state" = "$want" ] && return 0
    sleep 0.2
  done
  fail "state is \"$state\", not \"$want\", after ${seconds}s"
}

# Ping, a name from the tunnel's DNS server and an HTTP fetch, all from home.
check_traffic_through_tunnel() {
  lab_in "$LAB_NAME" home ping -c 2 -W 2 10.99.2.2 >/dev/null || fail "ping through the tunnel"
  [ "$(lab_in "$LAB_NAME" home getent hosts www.lab.test | awk '{print $1}')" = 10.99.2.2 ] ||
    fail "www.lab.test not answered by the tunnel's DNS server"
  lab_in "$LAB_NAME" home curl -sS --max-time 5 http://www.lab.test/ | grep -q "hello from the inet host" ||
    fail "HTTP fetch through the tunnel"
  # Bulk TCP both ways: the host hands the tunnel device super-packets that the client
  # cuts into segments, and the node's device does the same for what comes back; a
  # wrong length or checksum in any segment would stall the transfer.
  local dir
  for dir in "" -R; do
    lab_in "$LAB_NAME" home timeout 20 iperf3 -c 10.99.2.2 -n 4M $dir >/dev/null ||
      fail "bulk TCP through the tunnel${dir:+ (from the inet host)}"
  done
}

# Milliseconds since the epoch.
now_ms() { echo $(( $(date +%s%N) / 1000000 )); }
