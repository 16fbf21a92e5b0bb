#!/usr/bin/env bash
# The Debian package under the real systemd, as a Linux user installs it: systemd boots as
# PID 1 of namespaces of the test's own (PID, mount, UTS, IPC, cgroup, and the network
# namespace of a lab's home host), over an overlay on a cached Debian 12 root
# (scripts/systemd_root), and the package (scripts/package) is installed there with dpkg.
# Checked: the unit reaches Type=notify readiness and answers brisdalctl over its socket
# (root and the group brisdal, nobody else); the hardened unit connects through the
# lab's veth to brisdal-node in another namespace and carries a ping; an upgrade while
# Connected stops the service before the journal is recovered and leaves it running on
# a restored host, but for the fail-closed block, which stays until the user's
# disconnect; systemctl stop restores the host and keeps the block; an injected failure of
# -finalize-scm rolls the unit back; dpkg --purge while Connected leaves no unit, no data
# directory, no firewall table and no route of ours.
#
# The namespaces, the overlay and the mounts end with systemd; the cgroup folder and the
# lab are removed however the test ends. Skipped when not root.
set -euo pipefail

# Inside the new namespaces: the overlay, /proc, a read-only /sys with a cgroup2 mount
# rooted at the test's own cgroup, a /dev of the few devices a service needs (the host's
# disks stay out of reach), a tmpfs /run, then systemd as PID 1.
boot_inside() {
  local root=$1 work=$2 m=$2/merged name major minor
  mkdir -p "$work/upper" "$work/overlay-work" "$m"
  mount -t overlay overlay -o "lowerdir=$root,upperdir=$work/upper,workdir=$work/overlay-work" "$m"
  mount -t proc proc "$m/proc"
  mount --rbind /sys "$m/sys"
  mount -o remount,bind,ro "$m/sys"
  mount -t cgroup2 cgroup2 "$m/sys/fs/cgroup"
  mount -t tmpfs -o mode=0755,nosuid tmpfs "$m/dev"
  while read -r name major minor; do
    mknod -m 0666 "$m/dev/$name" c "$major" "$minor"
  done <<<"null 1 3
zero 1 5
full 1 7
random 1 8
urandom 1 9
tty 5 0"
  mkdir -m 0755 "$m/dev/net" "$m/dev/pts" "$m/dev/shm"
  mknod -m 0666 "$m/dev/net/tun" c 10 200
  mount -t devpts -o newinstance,ptmxmode=0666,mode=0620 devpts "$m/dev/pts"
  ln -s pts/ptmx "$m/dev/ptmx"
  ln -s /proc/self/fd "$m/dev/fd"
  mount -t tmpfs -o mode=1777 tmpfs "$m/dev/shm"
  mount -t tmpfs -o mode=0755 tmpfs "$m/run"
  exec chroot "$m" env -i container=other /lib/systemd/systemd --system
}
if [ "${1:-}" = boot ]; then
  boot_inside "$2" "$3"
fi

[ "$(id -u)" -eq 0 ] || { echo "SKIP: needs root"; exit 0; }
: "${BIN:?}" "${BUILD_DIR:?}" "${SOURCE_DIR:?}"
LAB_NAME=${BRISDAL_LAB_PREFIX:-}systemd
readonly LAB_NAME
readonly LAB_SCRIPT=$SOURCE_DIR/scripts/lab
# shellcheck source=scripts/lab_system.sh
. "$SOURCE_DIR/scripts/lab_system.sh"
WORK=$(mktemp -d /tmp/brisdal-systemd.XXXXXX)
readonly WORK M=$WORK/merged
CGROUP2=$(findmnt -n -t cgroup2 -o TARGET | head -n 1)
[ -n "$CGROUP2" ] || { echo "FAIL: no cgroup2 hierarchy on this host" >&2; exit 1; }
readonly CGROUP=$CGROUP2/brisdal-$LAB_NAME
UNSHARE_PID=
SYSTEMD_PID=
T0=$(date +%s%N)

fail() { echo "FAIL: $*" >&2; exit 1; }
step() { echo "-- $* ($(( ($(date +%s%N) - T0) / 1000000 )) ms)"; }

# A command inside the booted system, with a clean environment.
in_sys() {
  nsenter -t "$SYSTEMD_PID" -m -p -u -i -n chroot "$M" \
    env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root "$@"
}
# PID 1 of the new namespaces, once the boot has made it systemd (unshare's children
# before that are not it).
systemd_pid() {
  local p
  for p in $(cat "/proc/$UNSHARE_PID/task/$UNSHARE_PID/children" 2>/dev/null); do
    [ "$(cat "/proc/$p/comm" 2>/dev/null)" = systemd ] && { echo "$p"; return 0; }
  done
  return 1
}
in_home() { "$LAB_SCRIPT" exec "$LAB_NAME" home "$@"; }
copy_in() { in_sys sh -c 'cat >"$1"' sh "$2" <"$1"; }

end_system() {
  [ -n "$UNSHARE_PID" ] && kill -0 "$UNSHARE_PID" 2>/dev/null || return 0
  # SIGRTMIN+4 is systemd's poweroff. When that hangs, unshare's end kills its child,
  # PID 1 of the namespace, and every process in it with it.
  if [ -n "$SYSTEMD_PID" ]; then
    kill -s RTMIN+4 "$SYSTEMD_PID" 2>/dev/null || true
    local i
    for ((i = 0; i < 100; i++)); do
      kill -0 "$UNSHARE_PID" 2>/dev/null || break
      sleep 0.2
    done
  fi
  kill -KILL "$UNSHARE_PID" 2>/dev/null || true
  wait "$UNSHARE_PID" 2>/dev/null || true
}

on_exit() {
  local rc=$?
  if [ "$rc" -ne 0 ] && [ -s "$WORK/boot.log" ]; then
    echo "--- the boot's output:" >&2
    tail -n 20 "$WORK/boot.log" >&2
  fi
  if [ "$rc" -ne 0 ] && [ -n "$SYSTEMD_PID" ] && kill -0 "$SYSTEMD_PID" 2>/dev/null; then
    echo "--- failed; the system, the unit and the installer log:" >&2
    in_sys systemctl is-system-running >&2 || true
    in_sys systemctl list-jobs --no-pager >&2 || true
    in_sys systemctl --failed --no-pager >&2 || true
    in_sys systemctl status --no-pager --full --lines=40 brisdal.service >&2 || true
    in_sys cat /var/lib/Brisdal/Client/logs/brisdal-installer.log >&2 || true
    tail -n 20 "$(lab_dir)/logs/node.log" >&2 || true
  fi
  end_system
  # The cgroups systemd made below ours can go once the last process in them has.
  if [ -d "$CGROUP" ]; then
    lab_wait "the test's cgroup empty" 10 grep -qx "populated 0" "$CGROUP/cgroup.events" || true
    find "$CGROUP" -depth -type d -exec rmdir {} + || true
  fi
  "$LAB_SCRIPT" down "$LAB_NAME"
  rm -rf "$WORK"
  exit "$rc"
}
trap on_exit EXIT
lab_dir() { "$LAB_SCRIPT" dir "$LAB_NAME"; }

step "the package and the root"
deb=$("$SOURCE_DIR/scripts/package" "$BUILD_DIR" "$WORK")
echo "package: $(basename "$deb"), $(stat -c %s "$deb") bytes"
# The root holds what the package says it needs, and nothing of the build machine: a
# dependency the package does not declare would fail the install or the service there.
mapfile -t depends < <(dpkg-deb -f "$deb" Depends | tr ',' '\n' | sed 's/|.*//; s/(.*)//; s/ //g' | grep .)
root=$("$SOURCE_DIR/scripts/systemd_root" "${depends[@]}")

step "the lab: home (the booted system), node, inet"
"$LAB_SCRIPT" down "$LAB_NAME"
"$LAB_SCRIPT" up "$LAB_NAME"
DIR=$(lab_dir)
readonly DIR
lab_make_credentials "$DIR"
lab_start_node "$LAB_NAME" "$DIR"

step "boot systemd"
# A run killed before its end may have left its cgroup behind, empty.
if [ -d "$CGROUP" ]; then find "$CGROUP" -depth -type d -exec rmdir {} + || fail "$CGROUP is in use"; fi
mkdir "$CGROUP"
sh -c 'echo $$ >"$1/cgroup.procs"; shift; exec "$@"' sh "$CGROUP" \
  ip netns exec "$("$LAB_SCRIPT" ns "$LAB_NAME" home)" \
  unshare --cgroup --fork --kill-child --pid --mount --uts --ipc --propagation private \
  bash "$0" boot "$root" "$WORK" >"$WORK/boot.log" 2>&1 </dev/null &
UNSHARE_PID=$!
lab_wait "systemd started" 10 systemd_pid
SYSTEMD_PID=$(systemd_pid)
lab_wait "the system up" 30 sh -c '"$@" | grep -qx "running\|degraded"' sh \
  nsenter -t "$SYSTEMD_PID" -m -p -u -i -n chroot "$M" systemctl is-system-running
in_sys systemctl is-system-running
printf '# the ISP resolver of the lab\nnameserver 10.99.2.3\n' | in_sys sh -c 'cat >/etc/resolv.conf'
in_sys mkdir -p /root/lab /etc/ssl/certs
for f in catalog.signed.json catalog-keys.json ticket device.key; do copy_in "$DIR/keys/$f" "/root/lab/$f"; done
# The node's CA as the system's trust, as an administrator would install it.
copy_in "$DIR/keys/pki/ca.pem" /etc/ssl/certs/ca-certificates.crt
copy_in "$deb" /root/brisdal.deb

# What the service may change on the host, as text, but for the nftables table named (if
# any) and its rules.
host_state() {
  in_sys sh -c '
    ip -4 route show table all; ip -6 route show table all | grep -v "^local\|^multicast\|fe80::"
    ip -o link show | cut -d: -f2
    ip -o addr show | grep -v " fe80::" | sed "s/ valid_lft.*//"
    for f in /proc/sys/net/ipv6/conf/*/disable_ipv6 /proc/sys/net/ipv4/conf/*/rp_filter; do
      echo "$f=$(cat "$f")"; done
    nft list tables | while read -r _ family table; do
      [ "$table" = "$1" ] || nft list table "$family" "$table"; done
    cat /etc/resolv.conf' sh "${1:-}"
}
# The host as it was before the install: "all" of it, or its "network" (routes,
# addresses, DNS, the other tables) without the fail-closed block (brisdal_lockdown),
# which a stop while the tunnel is wanted keeps by design.
expect_restored() {
  local what=$1 why=$2 skip='' before now
  [ "$what" = network ] && skip=brisdal_lockdown
  before=$(echo "$pristine" | awk -v t="$skip" '$1 == "table" && $3 == t {skip = 1} !skip {print} skip && /^}/ {skip = 0}')
  now=$(host_state "$skip")
  [ "$now" = "$before" ] || { diff <(echo "$before") <(echo "$now") >&2; fail "host not restored ($why)"; }
}
unit_prop() { in_sys systemctl show --property="$1" --value brisdal.service; }
status_field() {
  in_sys brisdalctl status --json | python3 -c 'import json,sys; print(json.load(sys.stdin).get(sys.argv[1], ""))' "$1"
}
connect() {
  in_sys brisdalctl connect --location lab --catalog /root/lab/catalog.signed.json \
    --keys /root/lab/catalog-keys.json --ticket /root/lab/ticket --device-key /root/lab/device.key >/dev/null ||
    fail "connect ($1)"
  [ "$(status_field state)" = Connected ] || fail "not Connected ($1)"
}
# The fail-closed block outlives a stop or a restart while the user still wants the
# tunnel (docs/firewall-guard.md); the user's disconnect lifts it.
disconnect_blocked() {
  [ -n "$(status_field block)" ] || fail "not blocked ($1)"
  in_sys brisdalctl disconnect >/dev/null || fail "disconnect ($1)"
}
pristine=$(host_state)

step "install"
in_sys dpkg -i /root/brisdal.deb >"$WORK/install.log" 2>&1 || { cat "$WORK/install.log" >&2; fail "dpkg -i"; }
[ "$(unit_prop Type)" = notify ] || fail "the unit is not Type=notify"
# A notify unit is active only once the service has sent READY=1.
[ "$(unit_prop ActiveState)/$(unit_prop SubState)" = active/running ] || fail "the unit is not active"
[ "$(unit_prop UnitFileState)" = enabled ] || fail "the unit is not enabled"
[ "$(status_field state)" = Disconnected ] || fail "brisdalctl status as root"
# The unit's hardening is in force (the connect below runs under it): only the network
# capabilities, no new privileges, a system-call filter, a read-only /usr.
pid=$(unit_prop MainPID)
in_sys cat "/proc/$pid/status" >"$WORK/service.status"
for want in "CapBnd:.0000000000003000" "NoNewPrivs:.1" "Seccomp:.2"; do
  grep -qx "$want" "$WORK/service.status" || fail "the service runs without $want"
done
in_sys grep -q " /usr ro," "/proc/$pid/mountinfo" || fail "the service can write to /usr"
in_sys useradd --groups brisdal alice
in_sys useradd bob
in_sys setpriv --reuid alice --regid alice --init-groups brisdalctl status >/dev/null ||
  fail "a member of the group brisdal was refused"
in_sys setpriv --reuid bob --regid bob --init-groups brisdalctl status >/dev/null 2>&1 &&
  fail "a user outside the group brisdal was served"

step "connect through the hardened unit"
connect "first install"
in_home ping -c 2 -W 2 10.99.2.2 >/dev/null || fail "ping through the tunnel"

step "upgrade while Connected"
old_pid=$(unit_prop MainPID)
in_sys dpkg -i /root/brisdal.deb >"$WORK/upgrade.log" 2>&1 || { cat "$WORK/upgrade.log" >&2; fail "upgrade"; }
[ "$(unit_prop ActiveState)" = active ] || fail "not running after the upgrade"
[ "$(unit_prop MainPID)" != "$old_pid" ] || fail "the upgrade did not restart the service"
[ "$(status_field state)" = Disconnected ] || fail "not Disconnected after the upgrade"
expect_restored network "upgrade"
# The journal was recovered only once the running service had stopped.
in_sys cat /var/lib/Brisdal/Client/logs/brisdal-installer.log |
  awk '/finalize-scm begin/ {order = ""} /service process exited/ {order = order "s"}
       /preflight RecoverOnStartup OK/ {order = order "r"} END {exit order == "sr" ? 0 : 1}' ||
  fail "the upgrade recovered the journal before the service had stopped"
in_sys journalctl --unit brisdal.service --no-pager | grep -q "restore FAILED" &&
  fail "the stopped service failed to restore the host"
disconnect_blocked "upgrade"
expect_restored all "disconnect after the upgrade"

step "systemctl stop restores the host, the block stays"
connect "after the upgrade"
in_sys systemctl stop brisdal.service
[ "$(unit_prop ActiveState)" = inactive ] || fail "not inactive after the stop"
expect_restored network "stop"
in_sys nft list table inet brisdal_lockdown >/dev/null || fail "the stop lifted the block"
in_sys systemctl start brisdal.service
[ "$(unit_prop ActiveState)" = active ] || fail "not active after the start"
disconnect_blocked "stop"
expect_restored all "disconnect after the stop"

step "an injected failure after start rolls back"
code=0
in_sys brisdal-service -finalize-scm -finalize-scm-fail-after start >"$WORK/fail-after.log" 2>&1 || code=$?
[ "$code" -eq 1 ] || fail "-finalize-scm-fail-after start: exit $code"
grep -q "injected failure after start (service rolled back)" "$WORK/fail-after.log" ||
  { cat "$WORK/fail-after.log" >&2; fail "no rollback text"; }
[ "$(unit_prop LoadState)" = not-found ] || fail "the unit is still there after the rollback"
expect_restored all "rollback"

step "reinstall, connect, purge"
in_sys dpkg -i /root/brisdal.deb >"$WORK/reinstall.log" 2>&1 || { cat "$WORK/reinstall.log" >&2; fail "reinstall"; }
connect "reinstall"
in_sys dpkg --purge brisdal >"$WORK/purge.log" 2>&1 || { cat "$WORK/purge.log" >&2; fail "dpkg --purge"; }
[ "$(unit_prop LoadState)" = not-found ] || fail "the unit is still loaded after the purge"
left=$(in_sys sh -c 'ls -d /etc/systemd/system/brisdal.service* /etc/systemd/system/*/brisdal.service \
  /var/lib/Brisdal /run/brisdal/client.sock 2>/dev/null' || true)
[ -z "$left" ] || fail "left after the purge: $left"
expect_restored all "purge"

step "poweroff"
end_system
echo PASS
