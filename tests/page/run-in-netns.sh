#!/bin/sh
# Runs a command in a network namespace of its own, with loopback up and, when
# the system allows it, a veth pair whose end "vh-lan0" holds 192.168.1.10/24
# (a LAN address for this PC that the tests can expect). The relay binds UDP
# 19132 and fake consoles use other 127.0.0.x addresses: nothing of that may
# meet other programs' tests. Exit 77 (skipped) when no namespace can be made.
set -u
if [ "${VELDERHOP_IN_NETNS:-}" != 1 ]; then
  if ! unshare -n true 2>/dev/null; then
    echo "SKIPPED: cannot make a network namespace here (unshare -n needs root or user namespaces)"
    exit 77
  fi
  VELDERHOP_IN_NETNS=1 exec unshare -n sh "$0" "$@"
fi
ip link set lo up || { echo "SKIPPED: cannot bring up loopback in the namespace"; exit 77; }
if ip link add vh-lan0 type veth peer name vh-lan1 2>/dev/null &&
   ip addr add 192.168.1.10/24 dev vh-lan0 && ip link set vh-lan0 up && ip link set vh-lan1 up; then
  export VELDERHOP_TEST_LAN="192.168.1.10/24 vh-lan0"
else
  echo "note: no veth pair in the namespace; the LAN address checks stay general"
fi
exec "$@"
