#!/usr/bin/python3
"""A minimal NetherNet LAN link in Python, to prove the scenario itself.

`run_e2e.py scenario reference_host.py` must pass: then the scenario's
checks are known to be satisfiable by a link that works as intended, and a
failure against Velderhop is Velderhop's. Same command line and control
routes as Velderhop uses in the scenario:

  reference_host.py --link HOST --name TEXT --subtitle TEXT --no-browser
  prints "Control page: http://127.0.0.1:PORT/"; GET /api/status, POST /api/stop; Ctrl+C ends it.

It answers discovery on UDP 7551 with the remote's /v1/join under the LAN
name, bridges each console's signaling to POST /v1/join/{id} (the trickled
candidates put into the offer), gives the console the remote's answer with
its candidates replaced by one host candidate of its own, and forwards that
connection's datagrams between a LAN socket and an upstream socket.
Not a product: no caps, no rate limits.
"""

import argparse
import asyncio
import json
import random
import signal
import socket
import sys
import urllib.request

import lan_protocol as lp
import sdp_shape

CANDIDATE_WAIT = 1.0


def http(method, url, body=None):
    req = urllib.request.Request(url, data=body, method=method,
                                 headers={"Content-Type": "application/sdp"} if body else {})
    with urllib.request.urlopen(req, timeout=10) as r:
        return r.read().decode()


class Forwarder:
    """One console connection: LAN socket <-> upstream socket <-> the remote's candidate."""

    def __init__(self, remote):
        self.remote, self.console = remote, None
        self.lan = self.up = None

    async def open(self, lan_ip):
        loop = asyncio.get_running_loop()
        fwd = self

        class Lan(asyncio.DatagramProtocol):
            def datagram_received(self, data, addr):
                fwd.console = addr
                fwd.up.sendto(data, fwd.remote)

        class Up(asyncio.DatagramProtocol):
            def datagram_received(self, data, addr):
                if fwd.console and addr == fwd.remote:
                    fwd.lan.sendto(data, fwd.console)

        self.lan, _ = await loop.create_datagram_endpoint(Lan, local_addr=(lan_ip, 0))
        self.up, _ = await loop.create_datagram_endpoint(Up, local_addr=("0.0.0.0", 0))
        return self.lan.get_extra_info("sockname")[1]

    def close(self):
        for t in (self.lan, self.up):
            if t:
                t.close()


class Link(asyncio.DatagramProtocol):
    def __init__(self, host, port, info, name, subtitle):
        self.base = f"http://{host}:{port}"
        self.remote_ip = socket.gethostbyname(host)
        self.network_id = random.getrandbits(64)
        self.data = lp.encode_server_data(lp.ServerData(
            server_name=name or info.get("name", ""), level_name=subtitle, game_type=info.get("gameType", 0),
            players=info.get("players", 0), max_players=info.get("maxPlayers", 0), nonce="%016x" % random.getrandbits(64)))
        self.pending = {}
        self.forwarders = []

    def connection_made(self, transport):
        self.transport = transport

    def datagram_received(self, data, addr):
        try:
            packet = lp.decode(data)
            if packet.packet_id == lp.REQUEST:
                self.send(addr, lp.RESPONSE, lp.response_payload(self.data))
            elif packet.packet_id == lp.MESSAGE:
                recipient, sig = lp.parse_message_payload(packet.payload)
                if recipient == self.network_id:
                    self.on_signal(addr, packet.sender_id, sig)
        except ValueError:
            pass

    def send(self, addr, packet_id, payload):
        self.transport.sendto(lp.encode(lp.Packet(packet_id, self.network_id, payload)), addr)

    def signal(self, addr, to, kind, conn, data):
        self.send(addr, lp.MESSAGE, lp.message_payload(to, lp.Signal(kind, conn, data)))

    def on_signal(self, addr, sender, sig):
        key = (sender, sig.connection_id)
        if sig.kind == "CONNECTREQUEST" and key not in self.pending:
            self.pending[key] = {"offer": sig.data, "candidates": []}
            asyncio.ensure_future(self.bridge(addr, sender, sig.connection_id))
        elif sig.kind == "CANDIDATEADD" and key in self.pending:
            self.pending[key]["candidates"].append(sig.data)

    async def bridge(self, addr, sender, conn):
        await asyncio.sleep(CANDIDATE_WAIT)
        p = self.pending.pop((sender, conn))
        offer = sdp_shape.with_candidates(p["offer"], p["candidates"])
        try:
            answer = await asyncio.to_thread(http, "POST", f"{self.base}/v1/join/{sender}", offer.encode())
        except OSError as e:
            print(f"POST failed: {e}", flush=True)
            self.signal(addr, sender, "CONNECTERROR", conn, "35")
            return
        remote = [sdp_shape.candidate_address(c) for c in sdp_shape.candidates_of(answer) if " udp " in c.lower()]
        target = next((a for a in remote if a[0] == self.remote_ip), remote[0])
        probe = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        probe.connect((addr[0], 9))
        lan_ip = probe.getsockname()[0]
        probe.close()
        fwd = Forwarder(target)
        self.forwarders.append(fwd)
        port = await fwd.open(lan_ip)
        mine = f"candidate:1 1 udp 2130706431 {lan_ip} {port} typ host generation 0"
        ls = sdp_shape.lines(answer)
        out, placed = [], False
        for l in ls:
            if l.startswith("a=candidate:"):
                if not placed:
                    out.append("a=" + mine)
                    placed = True
                continue
            out.append(l)
        self.signal(addr, sender, "CONNECTRESPONSE", conn, sdp_shape.join(out))
        self.signal(addr, sender, "CANDIDATEADD", conn, mine)

    def close(self):
        self.transport.close()
        for f in self.forwarders:
            f.close()


class Control:
    def __init__(self, args):
        self.args, self.link = args, None

    async def start_link(self):
        host, _, port = self.args.link.partition(":")
        info = json.loads(await asyncio.to_thread(http, "GET", f"http://{host}:{port or 19132}/v1/join") or "{}")
        sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        sock.setsockopt(socket.SOL_SOCKET, socket.SO_BROADCAST, 1)
        sock.bind(("0.0.0.0", lp.PORT))
        _, self.link = await asyncio.get_running_loop().create_datagram_endpoint(
            lambda: Link(host, port or 19132, info, self.args.name, self.args.subtitle), sock=sock)

    async def handle(self, reader, writer):
        head = await reader.readuntil(b"\r\n\r\n")
        method, path, _ = head.decode().split(" ", 2)
        if path == "/api/stop" and self.link:
            self.link.close()
            self.link = None
        status = {"running": self.link is not None}
        if self.link:
            status["transports"] = ["nethernet"]
        body = json.dumps({"ok": True, "status": status}).encode() + b"\n"
        writer.write(b"HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: %d\r\n"
                     b"Connection: close\r\n\r\n" % len(body) + body)
        await writer.drain()
        writer.close()


async def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--link", required=True)
    ap.add_argument("--name", default="")
    ap.add_argument("--subtitle", default="")
    ap.add_argument("--no-browser", action="store_true")
    control = Control(ap.parse_args())
    server = await asyncio.start_server(control.handle, "127.0.0.1", 0)
    print(f"Control page: http://127.0.0.1:{server.sockets[0].getsockname()[1]}/", flush=True)
    await control.start_link()
    stop = asyncio.Event()
    asyncio.get_running_loop().add_signal_handler(signal.SIGINT, stop.set)
    await stop.wait()


if __name__ == "__main__":
    asyncio.run(main())
    sys.exit(0)
