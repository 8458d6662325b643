#!/usr/bin/python3
"""NetherNet end to end, with an independent WebRTC stack (Debian's python3-aiortc).

Nothing here uses Velderhop's code: the LAN packets (lan_protocol.py), the
console (fake_console.py) and the server (fake_server.py) are a second,
separate implementation, so that the two are checked against each other.

How to run (as root: it makes network namespaces; needs python3-aiortc and iproute2):

  /usr/bin/python3 tests/nethernet_e2e/run_e2e.py unit
      the harness's own codecs (no network).
  /usr/bin/python3 tests/nethernet_e2e/run_e2e.py selftest
      proves the harness without Velderhop: in a namespace of its own the
      console posts its offer to the fake server's HTTP itself; both data
      channels must open and echo. If this fails, the scenario's failures
      say nothing about Velderhop.
  /usr/bin/python3 tests/nethernet_e2e/run_e2e.py reference
      the scenario below against reference_host.py, a minimal Python LAN
      link: proves that the scenario can pass (about 45 s).
  /usr/bin/python3 tests/nethernet_e2e/run_e2e.py scenario PROGRAM [--remote nethernet|raknet|both] [--keep DIR]
      the home: PROGRAM (build/release/velderhop) runs in the PC namespace as
          PROGRAM --link 198.18.0.2 --name "Nether Hall" --subtitle "Through Velderhop" --no-browser
      with the fake server on 198.18.0.2 (HTTP signaling on TCP 19132, no
      RakNet), two consoles on the LAN 192.168.50.0/24; the PC (192.168.50.1,
      WAN 198.18.0.1) does not forward IP. What it expects of PROGRAM:
      - the banner line "Control page: http://127.0.0.1:PORT/"; /api/status
        "running" true, with "transports" listing "nethernet";
      - discovery requests on UDP 7551 (broadcast from port 7551 and from
        another port; unicast) answered from 192.168.50.1:7551 to the
        request's source, server data version 6 with the LAN name and the
        subtitle, transport 2, connection type 4;
      - per console connection: the offer and its trickled candidates posted
        to POST /v1/join/{id} from 198.18.0.1, the console's candidates kept;
        CONNECTRESPONSE with the server's answer, every line unchanged but
        the candidates, which all name 192.168.50.1 and come inline and as
        CANDIDATEADD; ICE as the server sees it nominating 198.18.0.1; both
        channels echoing; two consoles at once; an offer the server refuses
        (503) answered with CONNECTERROR and a log line naming the 503;
      - garbage, bad HMACs, lying lengths and a flood on 7551 change nothing;
      - POST /api/stop: nothing echoes, no answer on 7551, 7551 and the
        connections' UDP sockets closed; SIGINT then exits with status 0.
      --remote raknet: a RakNet-only remote: the status has no "transports",
        nothing listens on 7551, a RakNet console gets the pong and its
        datagrams reach the remote from 198.18.0.1. --remote both: the
        RakNet console and the NetherNet consoles all join.
      The logs (program.log, server-record.jsonl, each console's JSON lines)
      stay in the folder named on failure, or in --keep DIR.

Exit status: 0 passed, 1 failed (the reason on standard error), 77 the
machine cannot make namespaces (a failure instead under CI=true).
Every wait has a limit; every process started here is ended by its PID.
"""

import argparse
import asyncio
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
# The source tree stays as it is (it may be read-only under CI): no __pycache__ here or in the peers.
sys.dont_write_bytecode = True
os.environ["PYTHONDONTWRITEBYTECODE"] = "1"

import home_network as hn  # noqa: E402
import sdp_shape  # noqa: E402

PYTHON = "/usr/bin/python3"
LAN_NAME = "Nether Hall"
LAN_SUBTITLE = "Through Velderhop"
SERVER_NAME = "Remote NetherNet Server"
WAIT = 30  # seconds: the limit of any one wait; only a failing run reaches it


class Failed(Exception):
    pass


def check(ok: bool, message: str):
    if not ok:
        raise Failed(message)


def say(text: str):
    print(f"[nethernet-e2e {time.strftime('%H:%M:%S')}] {text}", flush=True)


class JsonProcess:
    """A harness process that prints one JSON object per line (fake_console.py)."""

    def __init__(self, name: str, proc: asyncio.subprocess.Process, log_path: str):
        self.name, self.proc = name, proc
        self.log = open(log_path, "w", encoding="utf-8")
        self.events: asyncio.Queue = asyncio.Queue()
        self.reader = asyncio.ensure_future(self._read())

    async def _read(self):
        while True:
            line = await self.proc.stdout.readline()
            if not line:
                await self.events.put({"event": "exited", "status": await self.proc.wait()})
                return
            self.log.write(line.decode(errors="replace"))
            self.log.flush()
            try:
                await self.events.put(json.loads(line))
            except ValueError:
                pass

    async def wait_for(self, kind: str, timeout: float = WAIT) -> dict:
        async def wait():
            while True:
                event = await self.events.get()
                if event["event"] in (kind, "exited"):
                    return event
        try:
            event = await asyncio.wait_for(wait(), timeout)
        except asyncio.TimeoutError:
            raise Failed(f"{self.name}: no {kind!r} within {timeout:g} s (log: {self.log.name})") from None
        if event["event"] == "exited":
            raise Failed(f"{self.name} exited with status {event['status']} before {kind!r} (log: {self.log.name})")
        return event

    def command(self, line: str):
        self.proc.stdin.write(line.encode() + b"\n")


async def start_console(ns, role: str, logs: str, *args: str) -> JsonProcess:
    proc = await ns.start(role, PYTHON, os.path.join(HERE, "fake_console.py"), *args,
                          stderr=open(os.path.join(logs, f"{role}-{args[0]}.err"), "w"))
    return JsonProcess(f"{role} ({args[0]})", proc, os.path.join(logs, f"{role}-{args[0]}.jsonl"))


async def start_server(ns, role: str, address: str, logs: str, *flags: str) -> str:
    record = os.path.join(logs, "server-record.jsonl")
    proc = await ns.start(role, PYTHON, os.path.join(HERE, "fake_server.py"), "--listen", address,
                          "--port", "19132", "--record", record, "--name", SERVER_NAME, *flags, stdin=False,
                          stderr=open(os.path.join(logs, "server.err"), "w"))
    try:
        line = await asyncio.wait_for(proc.stdout.readline(), WAIT)
    except asyncio.TimeoutError:
        line = b""
    check(line.startswith(b"READY"), f"the fake server did not start (see {logs}/server.err)")
    return record


def server_events(record: str) -> list[dict]:
    with open(record, encoding="utf-8") as f:
        return [json.loads(l) for l in f if l.strip()]


async def wait_server_event(record: str, predicate, what: str, timeout: float = WAIT) -> dict:
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        found = [e for e in server_events(record) if predicate(e)]
        if found:
            return found[-1]
        await asyncio.sleep(0.2)
    raise Failed(f"the server never recorded {what} within {timeout:g} s (record: {record})")


def check_console_result(result: dict, who: str):
    check(result.get("ok"), f"{who}: {result.get('error')} (connection state {result.get('connectionState')}, "
                            f"remote candidates {result.get('remoteCandidates')})")


# ---- self-test ----------------------------------------------------------------

async def selftest(logs: str):
    ns = hn.Namespaces("s")
    try:
        address = hn.build_single(ns)
        record = await start_server(ns, "self", address, logs)
        # The fake server refuses as a real HTTP server would: what the program's probe meets first.
        probe = ("import socket,sys\n"
                 "def ask(raw):\n"
                 "    s=socket.create_connection((sys.argv[1],19132),timeout=5);s.sendall(raw)\n"
                 "    out=b''\n"
                 "    while (b:=s.recv(4096)): out+=b\n"
                 "    return out.split(b'\\r\\n')[0].decode()\n"
                 "print(ask(b'\\x16\\x03\\x01\\x02\\x00\\x01'))\n"
                 "print(ask(b'GET /v2/nothing HTTP/1.1\\r\\nHost: x\\r\\n\\r\\n'))\n"
                 "print(ask(b'POST /v1/join/1 HTTP/1.1\\r\\nContent-Type: text/plain\\r\\nContent-Length: 1\\r\\n\\r\\nx'))\n")
        p = await asyncio.to_thread(ns.exec, "self", PYTHON, "-c", probe, address)
        want = ["HTTP/1.1 400 Bad Request", "HTTP/1.1 404 Not Found", "HTTP/1.1 415 Unsupported Media Type"]
        check(p.stdout.split("\n")[:3] == want, f"the fake server's refusals: {p.stdout!r} {p.stderr[-300:]!r}")
        console = await start_console(ns, "self", logs, "direct", "--server", f"http://{address}:19132",
                                      "--timeout", "15")
        result = await console.wait_for("result")
        check_console_result(result, "console (direct)")
        served = await wait_server_event(record, lambda e: e["event"] == "answer"
                                         and e["networkId"] == result["networkId"], "the answer")
        check(result["fingerprint"] == served["fingerprint"] and result["identity"] == served["identity"],
              "the fingerprint/identity lines the console got differ from the server's")
        check(len(result["identity"]) == 1, "the fake server's answer has no a=identity line")
        ice = await wait_server_event(record, lambda e: e["event"] == "ice", "ICE's nominated address")
        check(ice["remote"] and ice["remote"][0] == address, f"the server saw {ice['remote']}, not {address}")
        console.command("echo")
        echo = await console.wait_for("echo")
        check(echo.get("ok"), f"second echo round: {echo.get('error')}")
        console.command("quit")
        try:
            code = await asyncio.wait_for(console.proc.wait(), 10)
        except asyncio.TimeoutError:
            raise Failed("the console did not end within 10 s of 'quit'") from None
        check(code == 0, f"the console exited with status {code}")
        say(f"selftest passed: channels open in {result['openMs']} ms, echo {result['echo']}")
    finally:
        await ns.close()


# ---- the scenario against the program ---------------------------------------

class Program:
    """The program under test in the PC namespace, its output kept in a log."""

    def __init__(self, ns, path: str, logs: str):
        self.ns, self.path, self.logs = ns, path, logs
        self.output = os.path.join(logs, "program.log")
        self.port = None

    async def start(self, server: str):
        self.proc = await self.ns.start("pc", self.path, "--link", server, "--name", LAN_NAME,
                                        "--subtitle", LAN_SUBTITLE, "--no-browser",
                                        stderr=asyncio.subprocess.STDOUT)
        self.log = open(self.output, "wb")
        self.banner = asyncio.get_running_loop().create_future()
        self.pump = asyncio.ensure_future(self._pump())
        try:
            self.port = await asyncio.wait_for(asyncio.shield(self.banner), WAIT)
        except asyncio.TimeoutError:
            raise Failed(f"no 'Control page: http://127.0.0.1:PORT/' banner within {WAIT} s (log: {self.output})")

    async def _pump(self):
        while True:
            line = await self.proc.stdout.readline()
            if not line:
                if not self.banner.done():
                    self.banner.set_exception(Failed(f"the program exited before its banner (log: {self.output})"))
                return
            self.log.write(line)
            self.log.flush()
            m = re.search(rb"Control page: http://127\.0\.0\.1:(\d+)/", line)
            if m and not self.banner.done():
                self.banner.set_result(int(m.group(1)))

    def last_lines(self, n: int = 3) -> str:
        with open(self.output, encoding="utf-8", errors="replace") as f:
            return " | ".join(l.strip() for l in f.readlines()[-n:])

    def alive(self) -> bool:
        return self.proc.returncode is None

    async def api(self, method: str, path: str) -> dict:
        code = ("import sys,urllib.request;r=urllib.request.Request(sys.argv[1],method=sys.argv[2],"
                "data=b'{}' if sys.argv[2]=='POST' else None);"
                "print(urllib.request.urlopen(r,timeout=10).read().decode())")
        p = await asyncio.to_thread(self.ns.exec, "pc", PYTHON, "-c", code,
                                    f"http://127.0.0.1:{self.port}{path}", method)
        check(p.returncode == 0, f"{method} {path} failed: {p.stderr.strip()[-300:]}")
        return json.loads(p.stdout)

    def udp_sockets(self) -> list[str]:
        """The program's UDP sockets (local address:port)."""
        out = self.ns.exec("pc", "ss", "-Huanp").stdout
        return [l.split()[3] for l in out.splitlines() if f"pid={self.proc.pid}," in l]


async def scenario(program_path: str, logs: str, remote: str = "nethernet"):
    """remote: what the fake server speaks: "nethernet" (HTTP signaling only),
    "raknet" (RakNet only) or "both"."""
    check(os.access(program_path, os.X_OK), f"{program_path} is not an executable program")
    ns = hn.Namespaces("e")
    try:
        hn.build_home(ns)
        say("home network up: consoles 192.168.50.21/.22, PC 192.168.50.1 + 198.18.0.1 (no forwarding), "
            f"server 198.18.0.2 speaking {remote}")
        flags = {"nethernet": [], "raknet": ["--raknet-only"], "both": ["--raknet"]}[remote]
        record = await start_server(ns, "server", hn.SERVER_WAN, logs, *flags)
        program = Program(ns, program_path, logs)
        await program.start(hn.SERVER_WAN)
        say(f"program up, control page on port {program.port}")
        status = await link_runs(program)
        if remote == "raknet":
            check("transports" not in status, f"a RakNet-only link's status must stay as before, without "
                                              f"\"transports\": {status}")
        else:
            check("nethernet" in status.get("transports", []),
                  f"the status of a NetherNet link does not list \"transports\":[\"nethernet\"]: {status}")
            check(any(e["event"] == "http" and e["target"] == "/v1/join" for e in server_events(record)),
                  "the server never saw GET /v1/join")
        if remote in ("raknet", "both"):
            await raknet_console(ns, logs, record)
        if remote == "raknet":
            left = program.udp_sockets()
            check(not [s for s in left if s.endswith(":7551")], f"a RakNet-only link listens on UDP 7551: {left}")
            await no_discovery_answer(ns, logs, "a RakNet-only link")
            consoles = []
        else:
            consoles = await nethernet_consoles(ns, logs, record, program)
            await hostile(ns, logs, program, consoles)
        await stop_ends_everything(ns, logs, program, consoles)
        await ctrl_c(program)
        say("scenario passed")
    finally:
        await ns.close()


async def link_runs(program) -> dict:
    deadline = time.monotonic() + WAIT
    while True:
        status = (await program.api("GET", "/api/status"))["status"]
        if status.get("running"):
            return status
        check(time.monotonic() < deadline, f"the --link never ran within {WAIT} s: status {status}; "
                                           f"the program said: {program.last_lines()} (log: {program.output})")
        await asyncio.sleep(0.5)


async def raknet_console(ns, logs: str, record: str):
    """A RakNet console still finds the entry and reaches the remote through the link."""
    c = await start_console(ns, "console1", logs, "raknet", "--target", hn.PC_LAN, "--timeout", "15")
    result = await c.wait_for("result", 30)
    check(result.get("ok"), f"RakNet console: {result.get('error')}")
    check(result["pong"][1] == LAN_NAME, f"RakNet console saw the entry as {result['pong'][1]!r}, not {LAN_NAME!r}")
    check(result["echoFrom"] == [hn.PC_LAN, 19132], f"RakNet echo came from {result['echoFrom']}")
    seen = await wait_server_event(record, lambda e: e["event"] == "raknet", "a relayed RakNet datagram")
    check(seen["source"][0] == hn.PC_WAN, f"the remote got RakNet datagrams from {seen['source']}, not {hn.PC_WAN}")
    say(f"RakNet console: pong {result['pong'][:3]}..., datagrams echo through {hn.PC_WAN}")


async def no_discovery_answer(ns, logs: str, when: str):
    probe = await start_console(ns, "console1", logs, "discover", "--discover-to", hn.LAN_BROADCAST,
                                "--source-port", "0", "--timeout", "3")
    found = await probe.wait_for("result", 20)
    check(not found["found"], f"a NetherNet discovery request is answered {when} (by {found.get('source')})")


async def nethernet_consoles(ns, logs: str, record: str, program) -> list:
    """Two consoles at once: discovery (broadcast; one from 7551, one from another port), join, echo."""
    c1 = await start_console(ns, "console1", logs, "lan", "--discover-to", hn.LAN_BROADCAST,
                             "--source-port", "7551", "--expect-name", LAN_NAME, "--timeout", "20")
    c2 = await start_console(ns, "console2", logs, "lan", "--discover-to", "255.255.255.255",
                             "--source-port", "0", "--expect-name", LAN_NAME, "--timeout", "20")
    ids = set()
    for who, console in (("console1", c1), ("console2", c2)):
        offered = await console.wait_for("offered", 25)
        result = await console.wait_for("result", 60)
        check_console_result(result, who)
        ids.add(result["networkId"])
        check(result["server"]["server_name"] == LAN_NAME and result["server"]["level_name"] == LAN_SUBTITLE,
              f"{who} saw the entry as {result['server']['server_name']!r} / {result['server']['level_name']!r}, "
              f"not {LAN_NAME!r} / {LAN_SUBTITLE!r}")
        server = result["server"]
        check((server["version"], server["transport_layer"], server["connection_type"]) == (6, 2, 4),
              f"{who}: server data version/transport/connection type {server}")
        check(result["host"][0] == hn.PC_LAN and result["host"][1] == 7551,
              f"{who}: the discovery answer came from {result['host']}, not {hn.PC_LAN}:7551")
        served = await wait_server_event(record, lambda e: e["event"] == "answer"
                                         and e["networkId"] == result["networkId"],
                                         f"an answer for {who}'s network id {result['networkId']}")
        check(result["fingerprint"] == served["fingerprint"],
              f"{who}: the a=fingerprint lines changed on the way:\n  server: {served['fingerprint']}\n"
              f"  console: {result['fingerprint']}")
        check(result["identity"] == served["identity"],
              f"{who}: the a=identity line changed on the way (server sent {len(served['identity'][0])} "
              f"characters, console got {[len(i) for i in result['identity']]})")

        def kept(sdp):
            return [l for l in sdp_shape.lines(sdp) if not l.startswith("a=candidate:") and l != "a=end-of-candidates"]
        changed = [l for l in kept(result["answer"]) if l not in kept(served["answer"])]
        lost = [l for l in kept(served["answer"]) if l not in kept(result["answer"])]
        check(not changed and not lost and kept(result["answer"]) == kept(served["answer"]),
              f"{who}: the answer's lines other than candidates changed on the way: "
              f"new {changed}, lost {lost}" + ("" if changed or lost else " (order)"))
        check(result["inlineCandidates"] and result["trickledCandidates"],
              f"{who}: the link's candidate must come inline in CONNECTRESPONSE and as CANDIDATEADD: "
              f"inline {result['inlineCandidates']}, CANDIDATEADD {result['trickledCandidates']}")
        addresses = {c.split()[4] for c in result["remoteCandidates"]}
        check(addresses == {hn.PC_LAN}, f"{who}: the answer's candidates point at {addresses}, "
                                        f"not only at the PC's LAN address {hn.PC_LAN}")
        for c in offered["candidates"]:
            host, port = c.split()[4], c.split()[5]
            check(f" {host} {port} typ" in served["offer"],
                  f"{who}: the offer posted to the server lacks the console's candidate {host}:{port}")
        check(served["httpPeer"][0] == hn.PC_WAN, f"the HTTP signaling came from {served['httpPeer']}")
        ice = await wait_server_event(record, lambda e: e["event"] == "ice"
                                      and e["networkId"] == result["networkId"], f"ICE for {who}")
        check(ice["remote"] and ice["remote"][0] == hn.PC_WAN,
              f"{who}: the server's ICE nominated {ice['remote']}, not the PC's WAN address {hn.PC_WAN}")
        say(f"{who} joined: discovery {result['discoveryMs']} ms, answer {result['answerMs']} ms, "
            f"channels open {result['openMs']} ms, echo {result['echo']}")
    check(len(ids) == 2, "both consoles used the same network id")

    # A server that refuses the offer: the console gets CONNECTERROR, and the link carries on.
    refused = await start_console(ns, "console2", logs, "lan", "--discover-to", hn.PC_LAN, "--source-port", "0",
                                  "--expect-name", LAN_NAME, "--refused-offer", "--timeout", "20")
    result = await refused.wait_for("result", 60)
    check(not result["ok"] and result.get("connectError") is not None,
          f"a console whose offer the server refused got no CONNECTERROR: {result.get('error') or result}")
    await wait_server_event(record, lambda e: e["event"] == "refused", "the refused offer")
    with open(program.output, encoding="utf-8", errors="replace") as f:
        check("503" in f.read(), f"the program's log does not say what the remote answered (503): {program.output}")
    say(f"refused offer: the console got CONNECTERROR {result['connectError']!r}")
    return [("console1", c1), ("console2", c2)]


async def hostile(ns, logs: str, program, consoles: list):
    """Hostile datagrams on 7551 hurt nothing: the program lives, connections echo, discovery answers."""
    h = await start_console(ns, "console2", logs, "hostile", "--target", hn.PC_LAN, "--flood-seconds", "3")
    sent = await h.wait_for("result", 30)
    h = await start_console(ns, "console2", logs, "hostile", "--target", hn.LAN_BROADCAST, "--flood-seconds", "1")
    await h.wait_for("result", 30)
    check(program.alive(), f"the program exited after hostile datagrams ({sent['sent']}); log: {program.output}")
    for who, console in consoles:
        console.command("echo")
        echo = await console.wait_for("echo", 40)
        check(echo.get("ok"), f"{who}: no echo after hostile datagrams: {echo.get('error')}")
    # From the address that sent none of them (a rate limit may still hold for the other).
    probe = await start_console(ns, "console1", logs, "discover", "--discover-to", hn.PC_LAN,
                                "--source-port", "0", "--expect-name", LAN_NAME, "--timeout", "10")
    found = await probe.wait_for("result", 20)
    check(found["found"], f"discovery no longer answered after hostile datagrams: {found.get('reason')}")
    say(f"hostile datagrams sent {sent['sent']}: program alive, both consoles echo, discovery answers")


async def stop_ends_everything(ns, logs: str, program, consoles: list):
    sockets_before = program.udp_sockets()
    await program.api("POST", "/api/stop")
    status = (await program.api("GET", "/api/status"))["status"]
    check(not status.get("running"), f"still running after /api/stop: {status}")
    for who, console in consoles:
        console.command("silent 3")
        silent = await console.wait_for("silent", 20)
        check(sum(silent["cameBack"].values()) == 0, f"{who}: messages still echo after stop: {silent}")
    await no_discovery_answer(ns, logs, "after stop")
    left = program.udp_sockets()
    check(not [s for s in left if s.endswith(":7551")], f"UDP 7551 still open after stop: {left}")
    check(len(left) < len(sockets_before) or not sockets_before,
          f"the link's UDP sockets stayed open after stop: before {sockets_before}, after {left}")
    say(f"stop: no echo, no discovery answer; UDP sockets before {sockets_before}, after {left}")
    for _, console in consoles:
        console.command("quit")


async def ctrl_c(program):
    os.kill(program.proc.pid, signal.SIGINT)
    try:
        code = await asyncio.wait_for(program.proc.wait(), 15)
    except asyncio.TimeoutError:
        raise Failed(f"the program did not end within 15 s of Ctrl+C (log: {program.output})") from None
    check(code == 0, f"the program exited with status {code} after Ctrl+C (log: {program.output})")


def main() -> int:
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("mode", choices=["unit", "selftest", "reference", "scenario"])
    ap.add_argument("program", nargs="?", help="scenario: the program to test (build/release/velderhop)")
    ap.add_argument("--remote", choices=["nethernet", "raknet", "both"], default="nethernet",
                    help="scenario: what the fake server speaks (default: NetherNet only)")
    ap.add_argument("--keep", help="keep the logs in this folder (default: a temporary one, removed on success)")
    args = ap.parse_args()

    if args.mode == "unit":
        return subprocess.run([PYTHON, os.path.join(HERE, "lan_protocol_test.py")]).returncode
    if args.mode == "scenario" and not args.program:
        ap.error("scenario needs the program's path")
    if args.mode == "reference":
        if args.remote != "nethernet":
            ap.error("the reference link speaks NetherNet only: reference takes no --remote")
        args.program = os.path.join(HERE, "reference_host.py")
    if subprocess.run([PYTHON, "-c", "import importlib.util,sys;sys.exit(not importlib.util.find_spec('aiortc'))"]).returncode:
        return unavailable(f"{PYTHON} has no aiortc (apt-get install python3-aiortc)")
    hn.enter_private_mounts()
    try:
        hn.check_can_make_namespaces()
    except hn.SetupError as e:
        return unavailable(str(e))
    logs = args.keep or tempfile.mkdtemp(prefix="nethernet-e2e-")
    os.makedirs(logs, exist_ok=True)
    try:
        run = selftest(logs) if args.mode == "selftest" else scenario(os.path.abspath(args.program), logs, args.remote)
        asyncio.run(cancellable(run, 300))
    except hn.SetupError as e:
        return unavailable(str(e))
    except Failed as e:
        print(f"FAILED: {e}\n(logs kept in {logs})", file=sys.stderr)
        return 1
    except asyncio.TimeoutError:
        print(f"FAILED: the {args.mode} did not finish within 300 s (logs kept in {logs})", file=sys.stderr)
        return 1
    if not args.keep:
        shutil.rmtree(logs, ignore_errors=True)
    return 0


async def cancellable(run, limit: float):
    """SIGINT or SIGTERM cancels the run, so that its clean-up still happens."""
    task = asyncio.ensure_future(asyncio.wait_for(run, limit))
    loop = asyncio.get_running_loop()
    for sig in (signal.SIGINT, signal.SIGTERM):
        loop.add_signal_handler(sig, task.cancel)
    try:
        return await task
    except asyncio.CancelledError:
        raise Failed("interrupted; namespaces and processes cleaned up") from None


def unavailable(reason: str) -> int:
    if os.environ.get("CI") == "true":
        print(f"FAILED: cannot run the NetherNet end-to-end tests under CI: {reason}", file=sys.stderr)
        return 1
    print(f"SKIPPED: NetherNet end-to-end tests cannot run here: {reason}", file=sys.stderr)
    return 77


if __name__ == "__main__":
    sys.exit(main())
