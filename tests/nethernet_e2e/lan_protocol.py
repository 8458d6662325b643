"""NetherNet LAN discovery packets (UDP 7551) and the server data they carry.

Written from the protocol's description only, apart from Velderhop's own code,
so that the end-to-end tests check Velderhop against a second reading of the
format. Pure functions over bytes; every malformed input raises ValueError
with the reason.
"""

import hashlib
import hmac
import struct
from dataclasses import dataclass, field

from cryptography.hazmat.primitives import padding
from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes

PORT = 7551
KEY = hashlib.sha256(struct.pack("<Q", 0xDEADBEEF)).digest()

REQUEST = 0
RESPONSE = 1
MESSAGE = 2

HEADER = struct.Struct("<HHQ8x")  # length, packet id, sender id, 8 zero bytes
MAC_SIZE = 32


@dataclass
class Packet:
    packet_id: int
    sender_id: int
    payload: bytes = b""
    # "inclusive" (the length counts its own two bytes, as the game sends now)
    # or "exclusive" (the older form); only meaningful after decoding.
    length_form: str = "inclusive"


def _cipher():
    return Cipher(algorithms.AES(KEY), modes.ECB())


def encode_plain(packet_id: int, sender_id: int, payload: bytes = b"", length_form: str = "inclusive") -> bytes:
    size = HEADER.size + len(payload)
    length = size if length_form == "inclusive" else size - 2
    return HEADER.pack(length & 0xFFFF, packet_id, sender_id) + payload


def seal(plain: bytes, mac_plain: bytes | None = None) -> bytes:
    """HMAC of the plain text, then the plain text under AES-256-ECB with PKCS#7.
    `mac_plain` lets a test sign something other than what it encrypts."""
    mac = hmac.new(KEY, plain if mac_plain is None else mac_plain, hashlib.sha256).digest()
    padder = padding.PKCS7(128).padder()
    padded = padder.update(plain) + padder.finalize()
    enc = _cipher().encryptor()
    return mac + enc.update(padded) + enc.finalize()


def encode(packet: Packet) -> bytes:
    return seal(encode_plain(packet.packet_id, packet.sender_id, packet.payload, packet.length_form))


def open_sealed(datagram: bytes) -> bytes:
    """The verified plain text of a datagram."""
    if len(datagram) < MAC_SIZE + 16 or (len(datagram) - MAC_SIZE) % 16:
        raise ValueError(f"datagram of {len(datagram)} bytes is not a MAC and whole AES blocks")
    mac, body = datagram[:MAC_SIZE], datagram[MAC_SIZE:]
    dec = _cipher().decryptor()
    padded = dec.update(body) + dec.finalize()
    unpadder = padding.PKCS7(128).unpadder()
    try:
        plain = unpadder.update(padded) + unpadder.finalize()
    except ValueError:
        raise ValueError("bad PKCS#7 padding") from None
    if not hmac.compare_digest(mac, hmac.new(KEY, plain, hashlib.sha256).digest()):
        raise ValueError("HMAC does not match the plain text")
    return plain


def decode_plain(plain: bytes) -> Packet:
    if len(plain) < HEADER.size:
        raise ValueError(f"plain text of {len(plain)} bytes is shorter than the {HEADER.size}-byte header")
    length, packet_id, sender_id = HEADER.unpack_from(plain)
    if length == len(plain):
        form = "inclusive"
    elif length == len(plain) - 2:
        form = "exclusive"
    else:
        raise ValueError(f"length field {length} does not match {len(plain)} bytes of plain text")
    return Packet(packet_id, sender_id, plain[HEADER.size:], form)


def decode(datagram: bytes) -> Packet:
    return decode_plain(open_sealed(datagram))


# ---- payloads -------------------------------------------------------------

def response_payload(server_data: bytes) -> bytes:
    text = server_data.hex().encode()
    return struct.pack("<I", len(text)) + text


def parse_response_payload(payload: bytes) -> bytes:
    if len(payload) < 4:
        raise ValueError("response payload shorter than its count")
    (count,) = struct.unpack_from("<I", payload)
    text = payload[4:]
    if count != len(text):
        raise ValueError(f"response says {count} hex characters but carries {len(text)}")
    try:
        return bytes.fromhex(text.decode("ascii"))
    except (UnicodeDecodeError, ValueError):
        raise ValueError("response server data is not hex") from None


@dataclass
class Signal:
    kind: str           # CONNECTREQUEST, CONNECTRESPONSE, CANDIDATEADD, CONNECTERROR
    connection_id: int
    data: str


def message_payload(recipient_id: int, signal: Signal) -> bytes:
    text = f"{signal.kind} {signal.connection_id} {signal.data}".encode()
    return struct.pack("<QI", recipient_id, len(text)) + text


def parse_message_payload(payload: bytes) -> tuple[int, Signal]:
    if len(payload) < 12:
        raise ValueError("message payload shorter than recipient and count")
    recipient, count = struct.unpack_from("<QI", payload)
    raw = payload[12:]
    if count != len(raw):
        raise ValueError(f"message says {count} bytes but carries {len(raw)}")
    try:
        text = raw.decode("utf-8")
    except UnicodeDecodeError:
        raise ValueError("message text is not UTF-8") from None
    parts = text.split(" ", 2)
    if len(parts) < 3:
        raise ValueError(f"message text {text[:40]!r} is not 'TYPE CONNID DATA'")
    kind, conn, data = parts
    if not conn.isdigit() or int(conn) >= 1 << 64:
        raise ValueError(f"connection id {conn[:30]!r} is not a decimal uint64")
    return recipient, Signal(kind, int(conn), data)


# ---- server data, version 6 -----------------------------------------------

@dataclass
class ServerData:
    server_name: str
    level_name: str
    game_type: int = 0
    players: int = 0
    max_players: int = 10
    editor_world: bool = False
    hardcore: bool = False
    online_sign_in: bool = True
    lan_sign_in: bool = True
    nonce: str = ""
    transport_layer: int = 2
    connection_type: int = 4
    version: int = 6
    extra: bytes = field(default=b"", repr=False)  # bytes after the last field


def _varuint(n: int) -> bytes:
    out = bytearray()
    while True:
        b = n & 0x7F
        n >>= 7
        if n:
            out.append(b | 0x80)
        else:
            out.append(b)
            return bytes(out)


def _zigzag(n: int) -> bytes:
    return _varuint(((n << 1) ^ (n >> 31)) & 0xFFFFFFFF)


class _Reader:
    def __init__(self, data: bytes):
        self.data, self.pos = data, 0

    def take(self, n: int, what: str) -> bytes:
        if self.pos + n > len(self.data):
            raise ValueError(f"server data ends inside {what}")
        out = self.data[self.pos:self.pos + n]
        self.pos += n
        return out

    def varuint(self, what: str) -> int:
        value = 0
        for shift in range(0, 35, 7):
            (b,) = self.take(1, what)
            value |= (b & 0x7F) << shift
            if not b & 0x80:
                if value >= 1 << 32:
                    raise ValueError(f"{what} does not fit 32 bits")
                return value
        raise ValueError(f"{what} is a varint longer than 5 bytes")

    def zigzag(self, what: str) -> int:
        u = self.varuint(what)
        return (u >> 1) ^ -(u & 1)

    def text(self, what: str) -> str:
        n = self.varuint(what)
        try:
            return self.take(n, what).decode("utf-8")
        except UnicodeDecodeError:
            raise ValueError(f"{what} is not UTF-8") from None

    def int32(self, what: str) -> int:
        return struct.unpack("<i", self.take(4, what))[0]

    def flag(self, what: str) -> bool:
        (b,) = self.take(1, what)
        if b > 1:
            raise ValueError(f"{what} is {b}, not a bool byte")
        return bool(b)


def encode_server_data(d: ServerData) -> bytes:
    def text(s: str) -> bytes:
        b = s.encode()
        return _varuint(len(b)) + b
    return (bytes([d.version]) + text(d.server_name) + text(d.level_name) + _zigzag(d.game_type)
            + struct.pack("<ii", d.players, d.max_players)
            + bytes([d.editor_world, d.hardcore, d.online_sign_in, d.lan_sign_in])
            + text(d.nonce) + _zigzag(d.transport_layer) + _zigzag(d.connection_type))


def decode_server_data(data: bytes) -> ServerData:
    r = _Reader(data)
    (version,) = r.take(1, "version")
    if version != 6:
        raise ValueError(f"server data version {version}, this decoder reads version 6")
    d = ServerData(server_name=r.text("server name"), level_name=r.text("level name"), version=version)
    d.game_type = r.zigzag("game type")
    d.players = r.int32("player count")
    d.max_players = r.int32("max players")
    d.editor_world = r.flag("editor world")
    d.hardcore = r.flag("hardcore")
    d.online_sign_in = r.flag("online sign-in")
    d.lan_sign_in = r.flag("LAN sign-in")
    d.nonce = r.text("nonce")
    d.transport_layer = r.zigzag("transport layer")
    d.connection_type = r.zigzag("connection type")
    d.extra = data[r.pos:]
    return d


# ---- RakNet discovery (UDP 19132), for the remotes that still speak it ------

RAKNET_MAGIC = bytes.fromhex("00ffff00fefefefefdfdfdfd12345678")


def raknet_ping(time_ms: int, guid: int) -> bytes:
    return b"\x01" + struct.pack(">q", time_ms) + RAKNET_MAGIC + struct.pack(">q", guid)


def is_raknet_ping(datagram: bytes) -> bool:
    return len(datagram) >= 25 and datagram[0] in (1, 2) and datagram[9:25] == RAKNET_MAGIC


def raknet_pong(ping: bytes, guid: int, description: str) -> bytes:
    text = description.encode()
    return b"\x1c" + ping[1:9] + struct.pack(">q", guid) + RAKNET_MAGIC + struct.pack(">H", len(text)) + text


def parse_raknet_pong(datagram: bytes) -> list[str]:
    """The description's fields ("MCPE", name, protocol, version, ...)."""
    if len(datagram) < 35 or datagram[0] != 0x1C or datagram[17:33] != RAKNET_MAGIC:
        raise ValueError("not an unconnected pong")
    (n,) = struct.unpack_from(">H", datagram, 33)
    if len(datagram) != 35 + n:
        raise ValueError(f"pong says {n} bytes of description but carries {len(datagram) - 35}")
    return datagram[35:].decode("utf-8").split(";")
