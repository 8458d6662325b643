"""SDP text as the game's native WebRTC stack writes it, from aiortc's.

aiortc puts its first candidate's address into the m= and c= lines and writes
the old `DTLS/SCTP 5000` + `a=sctpmap` form; the game writes port 9,
0.0.0.0 and `UDP/DTLS/SCTP webrtc-datachannel` + `a=sctp-port`, trickles its
candidates and writes them in libwebrtc's form. A relay that only works with
aiortc's shape would pass these tests for the wrong reason.
"""

import zlib

CRLF = "\r\n"


def lines(sdp: str) -> list[str]:
    return [l for l in sdp.replace("\r\n", "\n").split("\n") if l]


def join(ls: list[str]) -> str:
    return CRLF.join(ls) + CRLF


def attribute_lines(sdp: str, name: str) -> list[str]:
    """Every `a=<name>:` line, exactly as written."""
    return [l for l in sdp.replace("\r\n", "\n").split("\n") if l.startswith(f"a={name}:")]


def libwebrtc_candidate(aiortc_line: str, ufrag: str) -> str:
    """`candidate:...` as libwebrtc trickles it, from aiortc's `a=candidate:` line."""
    bits = aiortc_line.removeprefix("a=").removeprefix("candidate:").split()
    foundation = str(zlib.crc32(bits[0].encode()))
    rest = " ".join(bits[1:])
    return f"candidate:{foundation} {rest} generation 0 ufrag {ufrag} network-id 1 network-cost 10"


def game_like_offer(sdp: str) -> tuple[str, list[str]]:
    """The offer without candidates, shaped like the game's, and its candidates
    (libwebrtc form, no `a=`), to be trickled."""
    out, candidates, ufrag = [], [], ""
    for l in lines(sdp):
        if l.startswith("a=ice-ufrag:"):
            ufrag = l.split(":", 1)[1]
    for l in lines(sdp):
        if l.startswith("o="):
            f = l.split()
            out.append(" ".join(f[:3] + ["IN", "IP4", "127.0.0.1"]))
        elif l.startswith("m=application"):
            out.append("m=application 9 UDP/DTLS/SCTP webrtc-datachannel")
        elif l.startswith("c="):
            out.append("c=IN IP4 0.0.0.0")
        elif l.startswith("a=sctpmap:"):
            out.append("a=sctp-port:5000")
        elif l.startswith("a=max-message-size:"):
            out.append("a=max-message-size:262144")
        elif l.startswith("a=candidate:"):
            if " udp " in l.lower() and ":" not in l.split()[4]:  # IPv4 UDP only, as the game
                candidates.append(libwebrtc_candidate(l, ufrag))
        elif l == "a=end-of-candidates":
            continue
        elif l.startswith("a=ice-pwd:"):
            out.append(l)
            out.append("a=ice-options:trickle")
        else:
            out.append(l)
    return join(out), candidates


def with_candidates(sdp: str, candidates: list[str]) -> str:
    """The SDP with these candidates (with or without `a=`) in its first m= section."""
    ls = lines(sdp)
    m = next((i for i, l in enumerate(ls) if l.startswith("m=")), None)
    if m is None:
        raise ValueError("SDP has no m= section")
    end = next((i for i in range(m + 1, len(ls)) if ls[i].startswith("m=")), len(ls))
    add = [c if c.startswith("a=") else "a=" + c for c in candidates]
    return join(ls[:end] + add + ls[end:])


def candidates_of(sdp: str) -> list[str]:
    """The candidate lines, without `a=`."""
    return [l[2:] for l in lines(sdp) if l.startswith("a=candidate:")]


def without_candidates(sdp: str) -> str:
    return join([l for l in lines(sdp) if not l.startswith("a=candidate:") and l != "a=end-of-candidates"])


def with_session_line(sdp: str, line: str) -> str:
    """`line` added at session level, before the first m=."""
    ls = lines(sdp)
    m = next(i for i, l in enumerate(ls) if l.startswith("m="))
    return join(ls[:m] + [line] + ls[m:])


def candidate_address(candidate: str) -> tuple[str, int]:
    bits = candidate.removeprefix("a=").split()
    return bits[4], int(bits[5])
