#include "relay/relay_fixture.hpp"
#include "support/raknet_bytes.hpp"

namespace velderhop::test {
namespace {

const char* const lanDescription = "MCPE;LAN Name;594;1.20.0;3;10;1234567890;Sub,title;Survival;1;19132;19133;";

class RelayBursts : public RelayFixture {
protected:
    // A datagram that tells its console, round and place apart.
    static Bytes numbered(std::uint8_t console, int round, int index) {
        auto data = payload(40 + static_cast<std::size_t>(index), console);
        data[1] = static_cast<std::uint8_t>(round);
        data[2] = static_cast<std::uint8_t>(index);
        return data;
    }
};

// Sent faster than the relay reads them, the datagrams are read and sent on
// in batches: each must still cross byte-exact, in order, to its own console,
// and each pong must carry the time of the ping it answers.
TEST_F(RelayBursts, BatchedDatagramsKeepOrderAndPongsKeepTheirPingsTime) {
    ASSERT_TRUE(start("  LAN Name ", "Sub;title"));
    constexpr int rounds = 10;
    constexpr int perRound = 48;  // more than one batch
    TestConsole first, second;
    for (int round = 0; round < rounds; ++round) {
        std::vector<Bytes> pings;
        for (int i = 0; i < perRound; ++i) {
            first.send(numbered(1, round, i), lan());
            second.send(numbered(2, round, i), lan());
            auto request = ping(i % 2 ? 0x01 : 0x02);
            request[1] = static_cast<std::uint8_t>(round);
            request[8] = static_cast<std::uint8_t>(i);
            second.send(request, lan());
            pings.push_back(std::move(request));
        }
        for (int i = 0; i < perRound; ++i) {
            const auto echoed = first.receive();
            ASSERT_TRUE(echoed) << "round " << round << ", datagram " << i;
            EXPECT_EQ(echoed->data, numbered(1, round, i)) << "round " << round << ", datagram " << i;
        }
        // The second console's echoes and pongs come by different paths:
        // each kind in its own order.
        int echoes = 0;
        std::size_t pongs = 0;
        while (echoes < perRound || pongs < pings.size()) {
            const auto got = second.receive();
            ASSERT_TRUE(got) << "round " << round << ": " << echoes << " echoes, " << pongs << " pongs";
            EXPECT_EQ(got->from, lan());
            if (got->data[0] == 0x1C) {
                ASSERT_LT(pongs, pings.size());
                EXPECT_EQ(got->data, makePong(pings[pongs], FakeBedrockServer::defaultGuid, lanDescription))
                    << "round " << round << ", pong " << pongs;
                ++pongs;
            } else {
                EXPECT_EQ(got->data, numbered(2, round, echoes)) << "round " << round << ", echo " << echoes;
                ++echoes;
            }
        }
    }
    EXPECT_FALSE(first.receive(std::chrono::milliseconds(50))) << "nothing more, nothing twice";
    EXPECT_EQ(status().sessions, 2);
}

}  // namespace
}  // namespace velderhop::test
