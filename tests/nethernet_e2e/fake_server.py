#!/usr/bin/python3
"""A stand-in for a NetherNet dedicated server (HTTP signaling + aiortc).

  GET  /v1/join              JSON name, protocol, version, level, players, maxPlayers, gameType
  POST /v1/join/{networkId}  application/sdp offer -> complete answer (no trickle) with a
                             session-level a=identity line, like the real server's

Every message on the client's data channels is echoed back, and each channel
gets a greeting ("server-hello <label>") when it opens, so the tests see
traffic started from both ends. Events (offers, answers, the address ICE
nominated, channels) go as JSON lines to --record, for the test to read.

With --raknet it also answers RakNet discovery pings on UDP --port and echoes
every other datagram there (recording its source): a remote that speaks both.
With --raknet-only it answers no HTTP at all.

Usage: fake_server.py --listen ADDR [--port 19132] [--record FILE] [--name TEXT] [--raknet | --raknet-only]
It prints "READY <addr> <port>" once it listens. ICE server list: empty.
"""

import argparse
import asyncio
import base64
import json
import sys
import time

from aiortc import RTCConfiguration, RTCPeerConnection, RTCSessionDescription

import lan_protocol as lp
import sdp_shape

MAX_HEADER = 16 * 1024
MAX_BODY = 64 * 1024
MAX_PEERS = 16
REQUEST_TIME_LIMIT = 10


def identity_line(name: str) -> str:
    """An a=identity line shaped like the real server's: base64 of JSON with an
    idp and a long signed assertion (the test only checks it arrives unchanged)."""
    assertion = base64.urlsafe_b64encode(("assertion-of-" + name + "-").encode() * 40).decode().rstrip("=")
    doc = {"idp": {"domain": "fake-server.test", "protocol": "velderhop-e2e"}, "assertion": assertion}
    return "a=identity:" + base64.b64encode(json.dumps(doc, separators=(",", ":")).encode()).decode()


class Recorder:
    def __init__(self, path: str | None):
        self.file = open(path, "a", encoding="utf-8") if path else None

    def __call__(self, event: str, **fields):
        fields = {"event": event, "t": round(time.time(), 3), **fields}
        line = json.dumps(fields)
        if self.file:
            self.file.write(line + "\n")
            self.file.flush()
        print(line, file=sys.stderr, flush=True)


class FakeServer:
    def __init__(self, args, record: Recorder):
        self.args = args
        self.record = record
        self.peers: set[RTCPeerConnection] = set()
        self.identity = identity_line(args.name)

    def join_info(self) -> dict:
        return {"name": self.args.name, "protocol": 975, "version": "1.26.50", "level": self.args.level,
                "players": 3, "maxPlayers": 20, "gameType": 1}

    async def answer(self, network_id: str, offer: str, peer: tuple) -> str:
        if len(self.peers) >= MAX_PEERS:
            raise RuntimeError("too many peer connections")
        pc = RTCPeerConnection(RTCConfiguration(iceServers=[]))
        self.peers.add(pc)
        conn = {"networkId": network_id}

        @pc.on("connectionstatechange")
        async def on_state():
            self.record("state", state=pc.connectionState, **conn)
            if pc.connectionState == "connected":
                self.record("ice", remote=nominated_remote(pc), **conn)
            if pc.connectionState in ("failed", "closed"):
                self.peers.discard(pc)
                await pc.close()

        @pc.on("datachannel")
        def on_channel(channel):
            self.record("channel", label=channel.label, ordered=channel.ordered,
                        maxRetransmits=channel.maxRetransmits, **conn)

            @channel.on("message")
            def on_message(message):
                channel.send(message)

            asyncio.ensure_future(greet(channel))

        try:
            await pc.setRemoteDescription(RTCSessionDescription(sdp=offer, type="offer"))
            await pc.setLocalDescription(await pc.createAnswer())  # gathers every candidate
        except Exception:
            self.peers.discard(pc)
            await pc.close()
            raise
        answer = sdp_shape.with_session_line(pc.localDescription.sdp, self.identity)
        self.record("answer", httpPeer=list(peer[:2]), offer=offer, answer=answer,
                    fingerprint=sdp_shape.attribute_lines(answer, "fingerprint"),
                    identity=sdp_shape.attribute_lines(answer, "identity"), **conn)
        return answer

    async def handle(self, reader: asyncio.StreamReader, writer: asyncio.StreamWriter):
        peer = writer.get_extra_info("peername") or ("?", 0)
        try:
            status, ctype, body = await asyncio.wait_for(self.route(reader, peer), REQUEST_TIME_LIMIT)
        except Exception as e:  # anything a stranger sends ends in 400, never in a crash
            status, ctype, body = "400 Bad Request", "text/plain", f"bad request: {e}\n".encode()
        try:
            writer.write(f"HTTP/1.1 {status}\r\nContent-Type: {ctype}\r\nContent-Length: {len(body)}\r\n"
                         "Connection: close\r\n\r\n".encode() + body)
            await writer.drain()
            writer.close()
        except OSError:
            pass

    async def route(self, reader, peer):
        # Like an incremental HTTP parser: a TLS ClientHello (an https:// probe)
        # is refused at its first byte, not after a read timeout.
        first = await reader.readexactly(1)
        if not first.isalpha():
            self.record("not-http", peer=list(peer[:2]), firstByte=first.hex())
            raise ValueError("not an HTTP request")
        head = first + await reader.readuntil(b"\r\n\r\n")
        if len(head) > MAX_HEADER:
            raise ValueError("header too large")
        request_line, *header_lines = head.decode("latin-1").split("\r\n")
        method, target, _ = request_line.split(" ", 2)
        headers = {}
        for h in header_lines:
            if ":" in h:
                k, v = h.split(":", 1)
                headers[k.strip().lower()] = v.strip()
        if "transfer-encoding" in headers:
            raise ValueError("this server reads bodies with Content-Length only")
        length = int(headers.get("content-length", "0"))
        if not 0 <= length <= MAX_BODY:
            raise ValueError("body too large")
        body = await reader.readexactly(length)
        self.record("http", method=method, target=target, peer=list(peer[:2]))
        if target == "/v1/join" and method == "GET":
            return "200 OK", "application/json", json.dumps(self.join_info()).encode()
        if target.startswith("/v1/join/") and method == "POST":
            network_id = target.removeprefix("/v1/join/")
            if not network_id.isdigit():
                return "400 Bad Request", "text/plain", b"network id is not a number\n"
            if headers.get("content-type", "").split(";")[0].strip() != "application/sdp":
                return "415 Unsupported Media Type", "text/plain", b"application/sdp required\n"
            offer = body.decode("utf-8")
            if "a=x-velderhop-e2e:refuse" in sdp_shape.lines(offer):
                self.record("refused", networkId=network_id)
                return "503 Service Unavailable", "text/plain", b"server full (on purpose)\n"
            answer = await self.answer(network_id, offer, peer)
            return "200 OK", "application/sdp", answer.encode()
        return "404 Not Found", "text/plain", b"not found\n"


class RakNet(asyncio.DatagramProtocol):
    """Pongs for pings; every other datagram comes back unchanged to where it came from."""

    def __init__(self, args, record):
        self.args, self.record, self.seen = args, record, set()
        self.description = f"MCPE;{args.name};975;1.26.50;3;20;12345678901234567;{args.level};Creative;1;{args.port};{args.port};"

    def connection_made(self, transport):
        self.transport = transport

    def datagram_received(self, data, addr):
        if lp.is_raknet_ping(data):
            self.transport.sendto(lp.raknet_pong(data, 12345678901234567, self.description), addr)
            return
        if addr not in self.seen and len(self.seen) < 64:
            self.seen.add(addr)
            self.record("raknet", source=list(addr))
        self.transport.sendto(data, addr)


async def greet(channel):
    """Traffic that starts at the server; repeated where the channel may lose it."""
    hello = b"\x00server-hello " + channel.label.encode()
    for _ in range(1 if channel.ordered else 10):
        if channel.readyState != "open":
            return
        channel.send(hello)
        await asyncio.sleep(0.2)


def nominated_remote(pc: RTCPeerConnection):
    """The address ICE nominated on the far side: what this server sees as the peer."""
    try:
        pair = pc.sctp.transport.transport._connection._nominated.get(1)
        return list(pair.remote_addr) if pair else None
    except AttributeError:
        return None


async def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--listen", required=True)
    ap.add_argument("--port", type=int, default=19132)
    ap.add_argument("--record")
    ap.add_argument("--name", default="Fake NetherNet Server")
    ap.add_argument("--level", default="Fake Level")
    ap.add_argument("--raknet", action="store_true", help="also answer RakNet on UDP --port")
    ap.add_argument("--raknet-only", action="store_true", help="RakNet only, no HTTP signaling")
    args = ap.parse_args()
    record = Recorder(args.record)
    if args.raknet or args.raknet_only:
        await asyncio.get_running_loop().create_datagram_endpoint(lambda: RakNet(args, record),
                                                                  local_addr=(args.listen, args.port))
    if args.raknet_only:
        print(f"READY {args.listen} {args.port}", flush=True)
        await asyncio.Event().wait()
    server = FakeServer(args, record)
    listener = await asyncio.start_server(server.handle, args.listen, args.port, limit=MAX_HEADER + 1024)
    print(f"READY {args.listen} {args.port}", flush=True)
    async with listener:
        await listener.serve_forever()


if __name__ == "__main__":
    try:
        asyncio.run(main())
    except KeyboardInterrupt:
        pass
