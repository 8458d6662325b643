#!/usr/bin/python3
"""The harness's own codecs: if these are wrong, the end-to-end tests would
judge Velderhop with a wrong ruler. Run: /usr/bin/python3 lan_protocol_test.py"""

import struct
import unittest

import lan_protocol as lp
import sdp_shape

AIORTC_OFFER = (
    "v=0\r\no=- 4006412440 4006412440 IN IP4 0.0.0.0\r\ns=-\r\nt=0 0\r\na=group:BUNDLE 0\r\n"
    "a=msid-semantic:WMS *\r\nm=application 43058 DTLS/SCTP 5000\r\nc=IN IP4 192.0.2.2\r\na=mid:0\r\n"
    "a=sctpmap:5000 webrtc-datachannel 65535\r\na=max-message-size:65536\r\n"
    "a=candidate:f957a2332b1715da3b0ef8ba684454eb 1 udp 2130706431 192.0.2.2 43058 typ host\r\n"
    "a=candidate:d0bcf3d9c29a2bc887618212a1623bfa 1 udp 2130706431 fd00::2 51518 typ host\r\n"
    "a=end-of-candidates\r\na=ice-ufrag:j2cD\r\na=ice-pwd:jItunvxOLo8jujQumsZqgI\r\n"
    "a=fingerprint:sha-256 78:8F:38:56:DF:2B:81:77:08:84:4D:27:E0:4E:8E:CB:D7:BE:A8:83:9F:D8:8C:8D:BE:DA:E4:C3:B7:44:9F:B3\r\n"
    "a=setup:actpass\r\n")


class Packets(unittest.TestCase):
    def test_key_is_sha256_of_deadbeef(self):
        self.assertEqual(lp.KEY.hex(), "eed4c37861936c6ebb91ab9d195c1b489de46362d3bb8e30d8aab08bf217e6f3")

    def test_empty_request_sizes_and_round_trip(self):
        wire = lp.encode(lp.Packet(lp.REQUEST, 0x1122334455667788))
        self.assertEqual(len(lp.encode_plain(lp.REQUEST, 1)), 20)
        self.assertEqual(len(wire), 64)
        self.assertEqual(lp.open_sealed(wire)[:4], struct.pack("<HH", 20, 0))
        back = lp.decode(wire)
        self.assertEqual((back.packet_id, back.sender_id, back.payload, back.length_form),
                         (lp.REQUEST, 0x1122334455667788, b"", "inclusive"))

    def test_both_length_forms_are_read(self):
        for form in ("inclusive", "exclusive"):
            with self.subTest(form=form):
                back = lp.decode(lp.encode(lp.Packet(lp.MESSAGE, 7, b"xyz", form)))
                self.assertEqual((back.payload, back.length_form), (b"xyz", form))

    def test_malformed_datagrams_are_refused(self):
        good = lp.encode_plain(lp.REQUEST, 9)
        cases = {
            "empty": b"",
            "mac only": lp.encode(lp.Packet(lp.REQUEST, 9))[:32],
            "not whole blocks": lp.encode(lp.Packet(lp.REQUEST, 9))[:-1],
            "bad hmac": lp.seal(good, mac_plain=good + b"!"),
            "one block lost": lp.encode(lp.Packet(lp.REQUEST, 9))[:-16],
            "length too long": lp.seal(struct.pack("<H", 21) + good[2:]),
            "length too short": lp.seal(struct.pack("<H", 17) + good[2:]),
            "shorter than header": lp.seal(good[:10]),
        }
        for name, datagram in cases.items():
            with self.subTest(name):
                with self.assertRaises(ValueError):
                    lp.decode(datagram)

    def test_response_payload(self):
        self.assertEqual(lp.parse_response_payload(lp.response_payload(b"\x06\xab")), b"\x06\xab")
        self.assertEqual(lp.response_payload(b"\xab"), b"\x02\x00\x00\x00ab")
        for bad in (b"", b"\x04\x00\x00\x0006", b"\x02\x00\x00\x00zz"):
            with self.subTest(bad=bad), self.assertRaises(ValueError):
                lp.parse_response_payload(bad)

    def test_message_payload(self):
        sig = lp.Signal("CANDIDATEADD", 18446744073709551615, "candidate:1 1 udp 5 1.2.3.4 9 typ host")
        recipient, back = lp.parse_message_payload(lp.message_payload(42, sig))
        self.assertEqual((recipient, back), (42, sig))  # spaces in the data survive
        bad = {
            "count lies": struct.pack("<QI", 1, 99) + b"A 1 x",
            "two fields": lp.message_payload(1, lp.Signal("A", 1, ""))[:-1],
            "connection id not decimal": struct.pack("<QI", 1, 5) + b"A x y",
            "connection id too big": struct.pack("<QI", 1, 24) + b"A 18446744073709551616 y",
            "not utf-8": struct.pack("<QI", 1, 5) + b"A 1 \xff",
        }
        for name, payload in bad.items():
            with self.subTest(name), self.assertRaises(ValueError):
                lp.parse_message_payload(payload)


class ServerDataV6(unittest.TestCase):
    SAMPLE = lp.ServerData(server_name="Hall", level_name="Lvl", game_type=1, players=3, max_players=20,
                           nonce="ab12")

    def test_layout(self):
        data = lp.encode_server_data(self.SAMPLE)
        self.assertEqual(data, bytes([6, 4]) + b"Hall" + bytes([3]) + b"Lvl" + bytes([2])
                         + struct.pack("<ii", 3, 20) + bytes([0, 0, 1, 1, 4]) + b"ab12" + bytes([4, 8]))

    def test_game_types_zigzag(self):
        for game_type, byte in ((0, 0), (1, 2), (2, 4)):
            with self.subTest(game_type=game_type):
                data = lp.encode_server_data(lp.ServerData("a", "b", game_type=game_type))
                self.assertEqual(data[5], byte)
                self.assertEqual(lp.decode_server_data(data).game_type, game_type)

    def test_round_trip_with_long_utf8_names(self):
        d = lp.ServerData(server_name="Zé " * 100, level_name="ß" * 70, players=-1)
        back = lp.decode_server_data(lp.encode_server_data(d))
        self.assertEqual((back.server_name, back.level_name, back.players, back.extra),
                         (d.server_name, d.level_name, -1, b""))

    def test_every_truncation_is_refused(self):
        data = lp.encode_server_data(self.SAMPLE)
        for n in range(len(data)):
            with self.subTest(length=n), self.assertRaises(ValueError):
                lp.decode_server_data(data[:n])

    def test_other_versions_and_bad_bools_are_refused(self):
        data = bytearray(lp.encode_server_data(self.SAMPLE))
        for name, index, value in (("version 5", 0, 5), ("version 7", 0, 7), ("editor world 2", 19, 2), ("sign-in 2", 22, 2)):
            with self.subTest(name), self.assertRaises(ValueError):
                bad = bytearray(data)
                bad[index] = value
                lp.decode_server_data(bytes(bad))


class RakNetDiscovery(unittest.TestCase):
    def test_ping_and_pong(self):
        ping = lp.raknet_ping(1234, 99)
        self.assertEqual(len(ping), 33)
        self.assertTrue(lp.is_raknet_ping(ping))
        pong = lp.raknet_pong(ping, 7, "MCPE;Hall;975;1.26.50;3;20;7;Lvl;Creative;1;19132;19132;")
        self.assertEqual(pong[1:9], ping[1:9])  # the ping's time comes back
        self.assertEqual(lp.parse_raknet_pong(pong)[:3], ["MCPE", "Hall", "975"])
        for bad in (pong[:-1], b"\x1d" + pong[1:], pong[:20]):
            with self.subTest(bad=bad[:4]), self.assertRaises(ValueError):
                lp.parse_raknet_pong(bad)


class GameLikeSdp(unittest.TestCase):
    def test_offer_looks_native_and_trickles_ipv4_candidates(self):
        offer, candidates = sdp_shape.game_like_offer(AIORTC_OFFER)
        ls = sdp_shape.lines(offer)
        self.assertIn("m=application 9 UDP/DTLS/SCTP webrtc-datachannel", ls)
        self.assertIn("c=IN IP4 0.0.0.0", ls)
        self.assertIn("a=sctp-port:5000", ls)
        self.assertIn("a=ice-options:trickle", ls)
        self.assertFalse([l for l in ls if "candidate" in l or "192.0.2.2" in l or "sctpmap" in l])
        self.assertTrue(offer.endswith("\r\n") and "\n" not in offer.replace("\r\n", ""))
        self.assertEqual(len(candidates), 1)
        self.assertRegex(candidates[0], r"^candidate:\d+ 1 udp 2130706431 192\.0\.2\.2 43058 typ host "
                                        r"generation 0 ufrag j2cD network-id 1 network-cost 10$")

    def test_candidates_go_back_into_the_first_section(self):
        offer, candidates = sdp_shape.game_like_offer(AIORTC_OFFER)
        full = sdp_shape.with_candidates(offer, candidates)
        self.assertEqual(sdp_shape.candidates_of(full), candidates)
        self.assertEqual(sdp_shape.without_candidates(full), offer)
        self.assertEqual(sdp_shape.candidate_address(candidates[0]), ("192.0.2.2", 43058))

    def test_session_line_before_first_media(self):
        out = sdp_shape.with_session_line(AIORTC_OFFER, "a=identity:e30=")
        ls = sdp_shape.lines(out)
        self.assertEqual(ls.index("a=identity:e30=") + 1, next(i for i, l in enumerate(ls) if l.startswith("m=")))
        self.assertEqual(sdp_shape.attribute_lines(out, "identity"), ["a=identity:e30="])


if __name__ == "__main__":
    unittest.main()
