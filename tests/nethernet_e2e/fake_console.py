#!/usr/bin/python3
"""A stand-in for a game console that joins a NetherNet game (aiortc).

Modes:
  lan      look for LAN games on UDP 7551 (broadcast or unicast request), pick the
           host whose server data carries --expect-name, then signal through
           LAN messages as the game does: CONNECTREQUEST with the offer (no
           candidates), each candidate as CANDIDATEADD at once, CONNECTRESPONSE
           and CANDIDATEADD back.
  direct   GET /v1/join and POST the complete offer to --server itself (no LAN
           side; the harness's self-test).
  discover only look for LAN games and print what answered.
  hostile  send malformed and flooding datagrams to --target:7551.
  raknet   a RakNet console: unconnected ping to --target:19132, then datagrams
           that the remote echoes, through the link.

The peer connection is shaped like the game's: empty ICE server list, the
client opens "ReliableDataChannel" (ordered, reliable) and
"UnreliableDataChannel" (unordered, maxRetransmits 0), the offer written as a
native stack writes it (sdp_shape). Every message starts with the fragment
countdown byte 0.

Output: one JSON object per line on stdout ({"event": ...}); the last one of a
run is {"event":"result","ok":...}. Once connected it reads commands on
stdin, one per line: "echo" (another echo round), "silent SECONDS" (send on
both channels and report whether anything came back), "quit".
"""

import argparse
import asyncio
import json
import os
import random
import socket
import sys
import time
import urllib.request

from aiortc import RTCConfiguration, RTCPeerConnection, RTCSessionDescription
from aiortc.sdp import candidate_from_sdp

import lan_protocol as lp
import sdp_shape

# An offer with this line is refused by fake_server.py (503), as a full or failing server would.
REFUSE_LINE = "a=x-velderhop-e2e:refuse"
RELIABLE = "ReliableDataChannel"
UNRELIABLE = "UnreliableDataChannel"


def emit(event: str, **fields):
    print(json.dumps({"event": event, **fields}), flush=True)


class Failure(Exception):
    pass


async def within(seconds: float, what: str, awaitable):
    try:
        return await asyncio.wait_for(awaitable, seconds)
    except asyncio.TimeoutError:
        raise Failure(f"timed out after {seconds:g} s waiting for {what}") from None


# ---- LAN side ---------------------------------------------------------------

class LanSocket(asyncio.DatagramProtocol):
    """The console's UDP socket: discovery responses and signals addressed to it."""

    def __init__(self, network_id: int):
        self.network_id = network_id
        self.responses: asyncio.Queue = asyncio.Queue()
        self.signals: asyncio.Queue = asyncio.Queue()
        self.dropped: dict[str, int] = {}
        self.transport = None

    def connection_made(self, transport):
        self.transport = transport

    def datagram_received(self, data, addr):
        try:
            packet = lp.decode(data)
            if packet.sender_id == self.network_id or packet.packet_id == lp.REQUEST:
                return
            if packet.packet_id == lp.RESPONSE:
                server = lp.decode_server_data(lp.parse_response_payload(packet.payload))
                self.responses.put_nowait((addr, packet, server))
            elif packet.packet_id == lp.MESSAGE:
                recipient, signal = lp.parse_message_payload(packet.payload)
                if recipient == self.network_id:
                    self.signals.put_nowait((addr, packet.sender_id, signal))
        except ValueError as e:
            self.dropped[str(e)[:60]] = self.dropped.get(str(e)[:60], 0) + 1

    def send(self, addr, packet_id: int, payload: bytes = b""):
        self.transport.sendto(lp.encode(lp.Packet(packet_id, self.network_id, payload)), addr)


async def open_lan_socket(network_id: int, source_port: int) -> LanSocket:
    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_BROADCAST, 1)
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    sock.bind(("0.0.0.0", source_port))
    _, proto = await asyncio.get_running_loop().create_datagram_endpoint(lambda: LanSocket(network_id), sock=sock)
    return proto


async def discover(lan: LanSocket, target: str, expect_name: str | None, timeout: float):
    """Requests every half second until a host answers (with the expected name)."""
    start = time.monotonic()

    async def look():
        while True:
            lan.send((target, lp.PORT), lp.REQUEST)
            try:
                addr, packet, server = await asyncio.wait_for(lan.responses.get(), 0.5)
            except asyncio.TimeoutError:
                continue
            emit("discovered", source=list(addr), senderId=str(packet.sender_id), lengthForm=packet.length_form,
                 server={k: v for k, v in vars(server).items() if k != "extra"}, extraBytes=len(server.extra))
            if expect_name is None or server.server_name == expect_name:
                return addr, packet.sender_id, server

    found = await within(timeout, f"a discovery response{f' named {expect_name!r}' if expect_name else ''}", look())
    return found, round((time.monotonic() - start) * 1000)


class LanSignaling:
    def __init__(self, lan: LanSocket, host_addr, host_id: int):
        self.lan, self.host_addr, self.host_id = lan, host_addr, host_id

    def send(self, kind: str, connection_id: int, data: str):
        self.lan.send(self.host_addr, lp.MESSAGE,
                      lp.message_payload(self.host_id, lp.Signal(kind, connection_id, data)))

    async def next_signal(self, connection_id: int, timeout: float):
        async def wait():
            while True:
                addr, sender, signal = await self.lan.signals.get()
                if signal.connection_id == connection_id:
                    return signal
                emit("ignored-signal", kind=signal.kind, connectionId=str(signal.connection_id))
        return await within(timeout, "a signal from the host", wait())


# ---- the peer connection ------------------------------------------------------

class Console:
    def __init__(self, args):
        self.args = args
        self.pc = RTCPeerConnection(RTCConfiguration(iceServers=[]))
        self.channels = {
            RELIABLE: self.pc.createDataChannel(RELIABLE),
            UNRELIABLE: self.pc.createDataChannel(UNRELIABLE, ordered=False, maxRetransmits=0),
        }
        self.connect_error = None
        self.opened = {label: asyncio.get_running_loop().create_future() for label in self.channels}
        self.inbox = {label: asyncio.Queue() for label in self.channels}
        self.remote_candidates: list[str] = []
        self.inline_candidates: list[str] = []
        self.trickled_candidates: list[str] = []  # every CANDIDATEADD, also those repeating inline ones
        for label, channel in self.channels.items():
            channel.on("open", lambda label=label: self.opened[label].done() or self.opened[label].set_result(True))
            channel.on("message", lambda m, label=label: self.inbox[label].put_nowait(m))

    async def make_offer(self) -> tuple[str, list[str]]:
        await self.pc.setLocalDescription(await self.pc.createOffer())  # gathers every candidate
        return sdp_shape.game_like_offer(self.pc.localDescription.sdp)

    async def apply_answer(self, answer: str, trickled: list[str]):
        inline = sdp_shape.candidates_of(answer)
        self.inline_candidates = inline
        self.trickled_candidates += trickled
        extra = [c for c in trickled if c not in inline]
        self.remote_candidates = inline + extra
        sdp = sdp_shape.with_candidates(answer, extra) if extra else answer
        await self.pc.setRemoteDescription(RTCSessionDescription(sdp=sdp, type="answer"))

    async def add_candidate(self, line: str):
        self.remote_candidates.append(line)
        self.trickled_candidates.append(line)
        candidate = candidate_from_sdp(line.removeprefix("a=").removeprefix("candidate:"))
        candidate.sdpMid = self.pc.sctp.mid if self.pc.sctp else "0"
        await self.pc.addIceCandidate(candidate)

    async def wait_open(self, timeout: float):
        await within(timeout, "both data channels to open (ICE/DTLS/SCTP through the link)",
                     asyncio.gather(*self.opened.values()))

    async def expect(self, label: str, want: bytes, timeout: float):
        async def wait():
            while True:
                got = await self.inbox[label].get()
                got = got.encode() if isinstance(got, str) else got
                if got == want:
                    return
                if label != UNRELIABLE:  # unordered, and repeated sends may echo twice
                    raise Failure(f"{label}: expected {want[:40]!r}... ({len(want)} bytes), got {got[:40]!r}... ({len(got)} bytes)")
        await within(timeout, f"{label} to carry {want[:30]!r}", wait())

    async def echo_round(self, round_no: int, timeout: float) -> dict:
        start = time.monotonic()
        sizes = [1, 200, 1300, 5000, 60000]
        for i, size in enumerate(sizes):
            body = b"\x00" + f"rel-{round_no}-{i}-".encode() + os.urandom(size)
            self.channels[RELIABLE].send(body)
            await self.expect(RELIABLE, body, timeout)
        unreliable_ok = 0
        for i in range(5):
            body = b"\x00" + f"unrel-{round_no}-{i}-".encode() + os.urandom(100)
            deadline = time.monotonic() + timeout
            while True:
                self.channels[UNRELIABLE].send(body)  # a lost datagram is allowed: send again
                try:
                    await self.expect(UNRELIABLE, body, 0.5)
                    unreliable_ok += 1
                    break
                except Failure:
                    if time.monotonic() > deadline:
                        raise Failure(f"{UNRELIABLE}: no echo of message {i} within {timeout:g} s")
        return {"reliableMessages": len(sizes), "reliableBytes": sum(sizes), "unreliableMessages": unreliable_ok,
                "ms": round((time.monotonic() - start) * 1000)}

    async def silent(self, seconds: float) -> dict:
        """Sends on both channels; what comes back within `seconds`."""
        for q in self.inbox.values():
            while not q.empty():
                q.get_nowait()
        sent = {}
        for label, ch in self.channels.items():
            sent[label] = ch.readyState
            if ch.readyState == "open":
                try:
                    ch.send(b"\x00after-stop")
                except Exception as e:  # a closing channel may refuse
                    sent[label] = f"send failed: {e}"
        await asyncio.sleep(seconds)
        came_back = {label: q.qsize() for label, q in self.inbox.items()}
        return {"sent": sent, "cameBack": came_back, "connectionState": self.pc.connectionState,
                "channelStates": {l: c.readyState for l, c in self.channels.items()}}


async def connect_lan(console: Console, args) -> dict:
    network_id = random.getrandbits(64)
    lan = await open_lan_socket(network_id, args.source_port)
    (host_addr, host_id, server), discovery_ms = await discover(lan, args.discover_to, args.expect_name, args.timeout)
    signaling = LanSignaling(lan, host_addr, host_id)
    connection_id = random.getrandbits(64)
    start = time.monotonic()
    offer, candidates = await console.make_offer()
    if args.refused_offer:
        offer = sdp_shape.with_session_line(offer, REFUSE_LINE)
    signaling.send("CONNECTREQUEST", connection_id, offer)
    for c in candidates:
        signaling.send("CANDIDATEADD", connection_id, c)
    emit("offered", connectionId=str(connection_id), networkId=str(network_id), candidates=candidates,
         host=list(host_addr), hostId=str(host_id))

    trickled, answer = [], None
    while answer is None:
        signal = await signaling.next_signal(connection_id, args.timeout)
        if signal.kind == "CONNECTRESPONSE":
            answer = signal.data
        elif signal.kind == "CANDIDATEADD":
            trickled.append(signal.data)
        elif signal.kind == "CONNECTERROR":
            console.connect_error = signal.data
            raise Failure(f"host answered CONNECTERROR {signal.data!r}")
        else:
            emit("unknown-signal", kind=signal.kind)
    answer_ms = round((time.monotonic() - start) * 1000)
    # As the game: ICE starts once there is an answer and a remote candidate.
    while not sdp_shape.candidates_of(answer) and not trickled:
        signal = await signaling.next_signal(connection_id, args.timeout)
        if signal.kind == "CANDIDATEADD":
            trickled.append(signal.data)
    await console.apply_answer(answer, trickled)

    async def later_candidates():
        while True:
            signal = await signaling.next_signal(connection_id, 3600)
            if signal.kind == "CANDIDATEADD":
                try:
                    await console.add_candidate(signal.data)
                except (ValueError, IndexError) as e:  # reported; the test judges the connection
                    emit("bad-candidate", data=signal.data[:200], error=str(e))
            else:
                emit("late-signal", kind=signal.kind, data=signal.data[:200])
    console.background = asyncio.ensure_future(later_candidates())
    console.lan = lan
    return {"discoveryMs": discovery_ms, "answerMs": answer_ms, "answer": answer,
            "server": {k: v for k, v in vars(server).items() if k != "extra"},
            "host": list(host_addr), "hostId": str(host_id), "networkId": str(network_id)}


def http(method: str, url: str, body: bytes | None = None, ctype: str | None = None, timeout: float = 10):
    req = urllib.request.Request(url, data=body, method=method, headers={"Content-Type": ctype} if ctype else {})
    try:
        with urllib.request.urlopen(req, timeout=timeout) as r:
            return r.status, r.read().decode()
    except OSError as e:  # URLError and HTTPError are OSErrors
        raise Failure(f"{method} {url}: {e}") from None


async def connect_direct(console: Console, args) -> dict:
    network_id = random.getrandbits(64)
    status, info = await asyncio.to_thread(http, "GET", f"{args.server}/v1/join")
    start = time.monotonic()
    offer, candidates = await console.make_offer()
    full_offer = sdp_shape.with_candidates(offer, candidates)  # what a signaling bridge posts
    status, answer = await asyncio.to_thread(http, "POST", f"{args.server}/v1/join/{network_id}",
                                             full_offer.encode(), "application/sdp")
    answer_ms = round((time.monotonic() - start) * 1000)
    await console.apply_answer(answer, [])
    return {"joinInfo": json.loads(info), "answerMs": answer_ms, "answer": answer, "networkId": str(network_id)}


async def run_connect(args) -> int:
    console = Console(args)
    result = {"mode": args.mode}
    try:
        got = await (connect_lan if args.mode == "lan" else connect_direct)(console, args)
        answer = got["answer"]
        result.update(got)
        result["fingerprint"] = sdp_shape.attribute_lines(answer, "fingerprint")
        result["identity"] = sdp_shape.attribute_lines(answer, "identity")
        start = time.monotonic()
        await console.wait_open(args.timeout)
        result["openMs"] = round((time.monotonic() - start) * 1000)
        result["remoteCandidates"] = console.remote_candidates
        result["inlineCandidates"] = console.inline_candidates
        result["trickledCandidates"] = console.trickled_candidates
        for label in console.channels:
            await console.expect(label, b"\x00server-hello " + label.encode(), args.timeout)
        result["greetings"] = True
        result["echo"] = await console.echo_round(0, args.timeout)
        result["ok"] = True
        emit("result", **result)
    except Failure as e:
        result.update(ok=False, error=str(e), connectionState=console.pc.connectionState,
                      remoteCandidates=console.remote_candidates, connectError=console.connect_error)
        emit("result", **result)
        await console.pc.close()
        return 1
    # Connected: follow the test's commands.
    rounds = 1
    loop = asyncio.get_running_loop()
    while True:
        line = await loop.run_in_executor(None, sys.stdin.readline)
        cmd = line.split()
        if not cmd or cmd[0] == "quit":
            break
        try:
            if cmd[0] == "echo":
                emit("echo", ok=True, **await console.echo_round(rounds, args.timeout))
                rounds += 1
            elif cmd[0] == "silent":
                emit("silent", **await console.silent(float(cmd[1])))
            else:
                emit("error", error=f"unknown command {cmd[0]!r}")
        except Failure as e:
            emit(cmd[0], ok=False, error=str(e), connectionState=console.pc.connectionState)
    await console.pc.close()
    return 0


async def run_discover(args) -> int:
    lan = await open_lan_socket(random.getrandbits(64), args.source_port)
    try:
        (addr, sender, server), ms = await discover(lan, args.discover_to, args.expect_name, args.timeout)
        emit("result", ok=True, found=True, source=list(addr), name=server.server_name, ms=ms)
    except Failure as e:
        emit("result", ok=True, found=False, reason=str(e))
    return 0


async def run_raknet(args) -> int:
    loop = asyncio.get_running_loop()
    inbox: asyncio.Queue = asyncio.Queue()

    class Proto(asyncio.DatagramProtocol):
        def datagram_received(self, data, addr):
            inbox.put_nowait((data, addr))

    transport, _ = await loop.create_datagram_endpoint(Proto, local_addr=("0.0.0.0", 0))
    target = (args.target, 19132)

    async def ask(datagram: bytes, accept, what: str):
        async def go():
            while True:
                transport.sendto(datagram, target)
                try:
                    data, addr = await asyncio.wait_for(inbox.get(), 0.5)
                except asyncio.TimeoutError:
                    continue
                if accept(data):
                    return data, addr
        return await within(args.timeout, what, go())

    result = {"mode": "raknet"}
    try:
        ping = lp.raknet_ping(int(time.time() * 1000), random.getrandbits(63))
        pong, addr = await ask(ping, lambda d: d[:1] == b"\x1c", f"a pong from {target[0]}:19132")
        result["pong"] = lp.parse_raknet_pong(pong)
        result["pongFrom"] = list(addr)
        body = b"\x05" + lp.RAKNET_MAGIC + b"velderhop-e2e " + os.urandom(200)
        echo, addr = await ask(body, lambda d: d == body, "the remote's echo of a RakNet datagram")
        result.update(ok=True, echoFrom=list(addr))
    except (Failure, ValueError) as e:
        result.update(ok=False, error=str(e))
    emit("result", **result)
    return 0 if result["ok"] else 1


def learn_host_id(sock, target, sender):
    """The host's network id, from its answer to one good request (None if it does not answer)."""
    sock.settimeout(1)
    for _ in range(5):
        sock.sendto(lp.encode(lp.Packet(lp.REQUEST, sender)), target)
        try:
            data, _ = sock.recvfrom(65536)
            packet = lp.decode(data)
            if packet.packet_id == lp.RESPONSE:
                sock.settimeout(None)
                return packet.sender_id
        except (OSError, ValueError):
            continue
    sock.settimeout(None)
    return None


async def run_hostile(args) -> int:
    """Datagrams no host may be hurt by; each kind is counted in the result."""
    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_BROADCAST, 1)
    target = (args.target, lp.PORT)
    sender = random.getrandbits(64)
    good_request = lp.encode_plain(lp.REQUEST, sender)
    message = lp.message_payload(0, lp.Signal("CONNECTREQUEST", 1, "v=0"))
    kinds = {
        "empty": [b""],
        "garbage": [os.urandom(n) for n in (1, 31, 32, 48, 64, 100, 1400, 65000)],
        "bad-hmac": [lp.seal(good_request, mac_plain=good_request + b"x")],
        "truncated": [lp.encode(lp.Packet(lp.REQUEST, sender))[:40], lp.encode(lp.Packet(lp.REQUEST, sender))[:-16]],
        "length-too-long": [lp.seal(b"\xff\xff" + good_request[2:])],
        "length-too-short": [lp.seal(b"\x05\x00" + good_request[2:])],
        "length-zero-header-only": [lp.seal(good_request[:2])],
        "response-lying-count": [lp.seal(lp.encode_plain(lp.RESPONSE, sender, b"\xff\xff\xff\x7f" + b"06"))],
        "message-lying-count": [lp.seal(lp.encode_plain(lp.MESSAGE, sender, message[:8] + b"\xff\xff\xff\xff" + message[12:]))],
        "message-not-utf8": [lp.seal(lp.encode_plain(lp.MESSAGE, sender, message[:8] + b"\x04\x00\x00\x00\xff\xfe\xfd\xfc"))],
        "unknown-packet-id": [lp.encode(lp.Packet(0x7777, sender, b"abc"))],
        "connect-garbage-sdp-to-everyone": [
            lp.encode(lp.Packet(lp.MESSAGE, sender, lp.message_payload(r, lp.Signal("CONNECTREQUEST", 5, "not sdp at all"))))
            for r in (0, 1, 2**64 - 1)],
    }
    host_id = await asyncio.to_thread(learn_host_id, sock, target, sender)
    if host_id is not None:  # signals addressed to the host itself, all of them wrong
        def to_host(kind, conn, data):
            return lp.encode(lp.Packet(lp.MESSAGE, sender, lp.message_payload(host_id, lp.Signal(kind, conn, data))))
        kinds["signals-to-host"] = [
            to_host("CONNECTREQUEST", 11, "this is not an offer"),
            to_host("CONNECTREQUEST", 12, "v=0\r\n" + "a=x\r\n" * 6000),
            to_host("CANDIDATEADD", 13, "candidate:1 1 udp 1 192.168.50.99 9 typ host"),
            to_host("CANDIDATEADD", 11, "candidate:garbage"),
            to_host("CONNECTRESPONSE", 14, "v=0"),
            to_host("CONNECTERROR", 15, "35"),
            to_host("NOSUCHSIGNAL", 16, "x"),
        ]
    sent = {"hostIdLearned": host_id is not None}
    for kind, datagrams in kinds.items():
        for d in datagrams:
            sock.sendto(d, target)
        sent[kind] = len(datagrams)
    # A flood: valid requests from many sender ids, and garbage, as fast as the socket takes them.
    flood = 0
    deadline = time.monotonic() + args.flood_seconds
    while time.monotonic() < deadline:
        for _ in range(100):
            d = lp.encode(lp.Packet(lp.REQUEST, random.getrandbits(64))) if flood % 2 else os.urandom(64)
            try:
                sock.sendto(d, target)
            except BlockingIOError:
                pass
            flood += 1
        await asyncio.sleep(0)
    sent["flood"] = flood
    emit("result", ok=True, sent=sent)
    return 0


def main() -> int:
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("mode", choices=["lan", "direct", "discover", "hostile", "raknet"])
    ap.add_argument("--discover-to", default="255.255.255.255", help="where requests go (broadcast or a host)")
    ap.add_argument("--source-port", type=int, default=lp.PORT, help="the console's own UDP port (0: any)")
    ap.add_argument("--expect-name", help="join the host whose server name is this")
    ap.add_argument("--server", help="direct mode: http://host:port of the NetherNet server")
    ap.add_argument("--target", help="hostile mode: the host to send to")
    ap.add_argument("--flood-seconds", type=float, default=2.0)
    ap.add_argument("--refused-offer", action="store_true", help="lan mode: an offer the fake server refuses")
    ap.add_argument("--timeout", type=float, default=20.0, help="limit of each wait, in seconds")
    args = ap.parse_args()
    run = {"lan": run_connect, "direct": run_connect, "discover": run_discover, "hostile": run_hostile,
           "raknet": run_raknet}[args.mode]
    return asyncio.run(run(args))


if __name__ == "__main__":
    sys.exit(main())
