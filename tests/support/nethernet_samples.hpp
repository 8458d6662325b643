#pragma once

#include <array>
#include <cstdint>
#include <string>

// Session descriptions as the game and a remote write them, for the code
// that plays both sides of a NetherNet connection around the program: the
// relay's tests and the relay benchmark.
namespace velderhop::test {

// A console's offer as the game writes it: CRLF, a data channel only, no
// candidate inline.
inline const std::string gameOffer =
    "v=0\r\no=- 5060151046410290437 2 IN IP4 127.0.0.1\r\ns=-\r\nt=0 0\r\na=group:BUNDLE 0\r\n"
    "a=msid-semantic: WMS\r\nm=application 9 UDP/DTLS/SCTP webrtc-datachannel\r\nc=IN IP4 0.0.0.0\r\n"
    "a=ice-ufrag:Cons\r\na=ice-pwd:consolepasswordconsolepass\r\na=ice-options:trickle\r\n"
    "a=fingerprint:sha-256 AA:BB:CC:DD:EE:FF:00:11:22:33:44:55:66:77:88:99:AA:BB:CC:DD:EE:FF:00:11:22:33:44:55:66:"
    "77:88:99\r\na=setup:actpass\r\na=mid:0\r\na=sctp-port:5000\r\na=max-message-size:262144\r\n";

// The candidates the console trickles after its offer.
inline const std::array<std::string, 2> consoleCandidates = {
    "candidate:1 1 udp 2122260223 192.168.1.23 50000 typ host generation 0 ufrag Cons network-id 1 network-cost 10",
    "candidate:2 1 udp 2122194687 10.0.0.23 50001 typ host generation 0 ufrag Cons network-id 2 network-cost 10",
};

// A remote's answer: its identity, and two candidates of which the one at
// 127.0.0.1:`port` (the signaling's address) is where its datagrams come from.
inline std::string remoteAnswer(std::uint16_t port) {
    return "v=0\r\no=- 123 2 IN IP4 127.0.0.1\r\ns=-\r\nt=0 0\r\na=group:BUNDLE 0\r\n"
           "a=identity:eyJpZHAiOnt9LCJhc3NlcnRpb24iOiJ4In0=\r\na=msid-semantic: WMS\r\n"
           "m=application 9 UDP/DTLS/SCTP webrtc-datachannel\r\nc=IN IP4 0.0.0.0\r\n"
           "a=candidate:7 1 udp 2122260223 10.9.9.9 4444 typ host generation 0\r\n"
           "a=candidate:8 1 udp 2122260222 127.0.0.1 " +
           std::to_string(port) +
           " typ host generation 0\r\n"
           "a=ice-ufrag:Remo\r\na=ice-pwd:remotepasswordremotepassw\r\na=ice-options:trickle\r\n"
           "a=fingerprint:sha-256 11:22:33:44:55:66:77:88:99:00:AA:BB:CC:DD:EE:FF:11:22:33:44:55:66:77:88:99:00:"
           "AA:BB:CC:DD:EE:FF\r\na=setup:active\r\na=mid:0\r\na=sctp-port:5000\r\na=max-message-size:262144\r\n";
}

}  // namespace velderhop::test
