"""Network namespaces laid out like a home, and processes run inside them.

    console1 192.168.50.21 ─┐
    console2 192.168.50.22 ─┼─ bridge (namespace "lan") ─ pc 192.168.50.1
                            ┘                             pc 198.18.0.1 ── server 198.18.0.2

The PC namespace does not forward IP, so only the program under test carries
traffic between the consoles and the server. The server's default route
points at the PC, as the Internet would route the consoles' private addresses
toward nobody. Namespace names carry this process's id; everything made here
goes away in close(), which also ends the processes started here (by PID).
"""

import asyncio
import ctypes
import os
import signal
import subprocess
import sys

LAN_PREFIX = "192.168.50"
PC_LAN = f"{LAN_PREFIX}.1"
CONSOLE_ADDRESSES = {"console1": f"{LAN_PREFIX}.21", "console2": f"{LAN_PREFIX}.22"}
LAN_BROADCAST = f"{LAN_PREFIX}.255"
PC_WAN = "198.18.0.1"
SERVER_WAN = "198.18.0.2"


def _die_with_parent():
    """In the child before exec: SIGKILL when the harness ends, however it ends."""
    ctypes.CDLL(None, use_errno=True).prctl(1, signal.SIGKILL)  # PR_SET_PDEATHSIG


class SetupError(Exception):
    """The machine cannot make the namespaces (not the program's fault)."""


def run(*cmd: str, check: bool = True) -> subprocess.CompletedProcess:
    p = subprocess.run(cmd, capture_output=True, text=True, timeout=20)
    if check and p.returncode != 0:
        raise SetupError(f"`{' '.join(cmd)}` failed: {(p.stderr or p.stdout).strip()}")
    return p


def enter_private_mounts():
    """Re-runs this process in a mount namespace of its own with a private
    /run/netns, so namespaces left by a killed run vanish with it."""
    if os.environ.get("VELDERHOP_NN_PRIVATE_MOUNTS") == "1":
        os.makedirs("/run/netns", exist_ok=True)
        subprocess.run(["mount", "-t", "tmpfs", "tmpfs", "/run/netns"], capture_output=True)
        return
    if os.geteuid() != 0 or subprocess.run(["unshare", "--mount", "true"], capture_output=True).returncode:
        return  # the caller finds out, with a reason, when it makes the namespaces
    env = dict(os.environ, VELDERHOP_NN_PRIVATE_MOUNTS="1")
    os.execvpe("unshare", ["unshare", "--mount", "--propagation", "private", "--", sys.executable, *sys.argv], env)


class Namespaces:
    """Named network namespaces with a shared prefix; close() deletes them all."""

    def __init__(self, tag: str):
        self.prefix = f"vhnn{os.getpid()}{tag}"
        self.made: list[str] = []
        self.procs: list[asyncio.subprocess.Process] = []

    def name(self, role: str) -> str:
        return f"{self.prefix}-{role}"

    def add(self, role: str) -> str:
        ns = self.name(role)
        run("ip", "netns", "add", ns)
        self.made.append(ns)
        run("ip", "-n", ns, "link", "set", "lo", "up")
        return ns

    def ip(self, role: str, *args: str):
        run("ip", "-n", self.name(role), *args)

    def veth(self, a_role: str, a_if: str, b_role: str, b_if: str):
        run("ip", "-n", self.name(a_role), "link", "add", a_if, "type", "veth", "peer", "name", b_if,
            "netns", self.name(b_role))

    def sysctl(self, role: str, key: str, value: str | None = None) -> str:
        cmd = ["ip", "netns", "exec", self.name(role), "sysctl", "-n", key] if value is None else \
              ["ip", "netns", "exec", self.name(role), "sysctl", "-q", "-w", f"{key}={value}"]
        return run(*cmd).stdout.strip()

    async def start(self, role: str, *cmd: str, stdin=True, stdout=True, stderr=None, env=None):
        proc = await asyncio.create_subprocess_exec(
            "ip", "netns", "exec", self.name(role), *cmd,
            stdin=asyncio.subprocess.PIPE if stdin else asyncio.subprocess.DEVNULL,
            stdout=asyncio.subprocess.PIPE if stdout else asyncio.subprocess.DEVNULL,
            stderr=stderr, env=env, start_new_session=True, preexec_fn=_die_with_parent)
        self.procs.append(proc)
        return proc

    def exec(self, role: str, *cmd: str, timeout: float = 20) -> subprocess.CompletedProcess:
        return subprocess.run(["ip", "netns", "exec", self.name(role), *cmd], capture_output=True, text=True,
                              timeout=timeout)

    async def close(self):
        for proc in self.procs:
            if proc.returncode is None:
                try:
                    os.kill(proc.pid, signal.SIGKILL)
                except ProcessLookupError:
                    pass
        for proc in self.procs:
            try:
                await asyncio.wait_for(proc.wait(), 5)
            except asyncio.TimeoutError:
                pass
        for ns in reversed(self.made):
            run("ip", "netns", "del", ns, check=False)
        self.made.clear()


def check_can_make_namespaces():
    if os.geteuid() != 0:
        raise SetupError("needs root (ip netns add, veth pairs, a bridge)")
    for tool in ("ip", "unshare"):
        if subprocess.run(["sh", "-c", f"command -v {tool}"], capture_output=True).returncode:
            raise SetupError(f"`{tool}` is missing (iproute2, util-linux)")


def build_home(ns: Namespaces):
    """The home: a LAN bridge with the PC and two consoles, the PC's WAN link to the server."""
    check_can_make_namespaces()
    for role in ("lan", "pc", "console1", "console2", "server"):
        ns.add(role)
    ns.ip("lan", "link", "add", "br0", "type", "bridge")
    ns.ip("lan", "link", "set", "br0", "up")
    for role, port in (("pc", "p-pc"), ("console1", "p-c1"), ("console2", "p-c2")):
        inner = "lan0" if role == "pc" else "eth0"
        ns.veth("lan", port, role, inner)
        ns.ip("lan", "link", "set", port, "master", "br0")
        ns.ip("lan", "link", "set", port, "up")
        ns.ip(role, "link", "set", inner, "up")
    ns.ip("pc", "addr", "add", f"{PC_LAN}/24", "brd", LAN_BROADCAST, "dev", "lan0")
    for role, address in CONSOLE_ADDRESSES.items():
        ns.ip(role, "addr", "add", f"{address}/24", "brd", LAN_BROADCAST, "dev", "eth0")
        ns.ip(role, "route", "add", "default", "via", PC_LAN)
    ns.veth("pc", "wan0", "server", "wan0")
    ns.ip("pc", "addr", "add", f"{PC_WAN}/24", "dev", "wan0")
    ns.ip("pc", "link", "set", "wan0", "up")
    ns.ip("server", "addr", "add", f"{SERVER_WAN}/24", "dev", "wan0")
    ns.ip("server", "link", "set", "wan0", "up")
    ns.ip("server", "route", "add", "default", "via", PC_WAN)
    ns.sysctl("pc", "net.ipv4.ip_forward", "0")
    if ns.sysctl("pc", "net.ipv4.ip_forward") != "0":
        raise SetupError("cannot turn IP forwarding off in the PC namespace")


def build_single(ns: Namespaces, address: str = "10.254.0.1") -> str:
    """One namespace with one address on a veth pair (aiortc leaves loopback out of its candidates)."""
    check_can_make_namespaces()
    ns.add("self")
    ns.ip("self", "link", "add", "eth0", "type", "veth", "peer", "name", "eth1")
    ns.ip("self", "addr", "add", f"{address}/24", "dev", "eth0")
    ns.ip("self", "link", "set", "eth0", "up")
    ns.ip("self", "link", "set", "eth1", "up")
    return address
