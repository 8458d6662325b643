// Error::fromSystem: socket failures must read as words on every platform,
// Winsock's included (under wine the system has no text for most of them).
#include <gtest/gtest.h>

#include <cctype>
#include <string>

#include <boost/asio/error.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>

#include "common/error.hpp"

namespace velderhop {
namespace {

namespace asio = boost::asio;
using asio::ip::udp;

// Words: letters, one line, no trailing blank or full stop, no bare number.
void expectReadable(const std::string& text, const std::string& what) {
    // Adds the case and its text to each failure below, since the checks alone don't say which
    // error was being read.
    SCOPED_TRACE(what + ": \"" + text + "\"");
    // Stops here on empty text, as back() and front() below are undefined for an empty string. The
    // fatal assertion leaves this helper, not the test that called it.
    ASSERT_FALSE(text.empty());
    int letters = 0;
    // Reading the bytes as unsigned char keeps those above 0x7F in the range isalpha accepts; a
    // negative value would be undefined.
    for (unsigned char c : text) letters += std::isalpha(c) ? 1 : 0;
    EXPECT_GE(letters, 4);
    EXPECT_EQ(text.find_first_of("\r\n"), std::string::npos);
    EXPECT_NE(text.back(), '.');
    EXPECT_FALSE(std::isspace(static_cast<unsigned char>(text.back())));
    EXPECT_FALSE(std::isspace(static_cast<unsigned char>(text.front())));
    // Such a text has letters enough to pass the count above, so it has to be refused by its
    // wording.
    EXPECT_EQ(text.find("Unknown error"), std::string::npos);
}

TEST(SystemError, PortTakenTwiceReadsAsWords) {
    asio::io_context io;
    // Port 0 lets the system choose a free port, so the test does not depend on a fixed one. The
    // socket holds that port until the test ends.
    udp::socket first(io, udp::endpoint(asio::ip::address_v4::loopback(), 0));
    udp::socket second(io);
    // Opened and bound in two steps to get the failure as a code; the constructor that takes an
    // endpoint would throw it.
    second.open(udp::v4());
    boost::system::error_code ec;
    second.bind(first.local_endpoint(), ec);
    ASSERT_TRUE(ec) << "a second bind of the same UDP port succeeded";

    const Error error = Error::fromSystem(ec);
    expectReadable(error.message(), "bind twice");
    EXPECT_EQ(error.code(), ec);
    EXPECT_EQ(error.code(), asio::error::address_in_use) << ec.message();
    // As the start of a link shows it.
    const Error shown = Error::wrap("cannot use UDP 19132 on this PC", error);
    // wrap puts its own text and a colon before the cause's message, while root() still reaches
    // the cause, so callers can compare the system's code after wrapping.
    EXPECT_EQ(shown.message(), "cannot use UDP 19132 on this PC: " + error.message());
    EXPECT_EQ(shown.root().code(), ec);
}

TEST(SystemError, SocketErrorsReadAsWords) {
    // The platform's own codes for each (Winsock's on Windows).
    const struct {
        const char* name;
        boost::system::error_code ec;
    } cases[] = {
        {"address_in_use", asio::error::address_in_use},
        {"access_denied", asio::error::access_denied},
        {"address_family_not_supported", asio::error::address_family_not_supported},
        {"connection_reset", asio::error::connection_reset},
        {"connection_refused", asio::error::connection_refused},
        {"connection_aborted", asio::error::connection_aborted},
        {"host_unreachable", asio::error::host_unreachable},
        {"network_unreachable", asio::error::network_unreachable},
        {"network_down", asio::error::network_down},
        {"timed_out", asio::error::timed_out},
        {"message_size", asio::error::message_size},
        {"no_buffer_space", asio::error::no_buffer_space},
        {"operation_aborted", asio::error::operation_aborted},
        {"host_not_found", asio::error::host_not_found},
        {"host_not_found_try_again", asio::error::host_not_found_try_again},
        {"no_data", asio::error::no_data},
    };
    for (const auto& c : cases) {
        const Error error = Error::fromSystem(c.ec);
        expectReadable(error.message(), c.name);
        EXPECT_EQ(error.code(), c.ec) << c.name;
    }
}

// A category that reports whatever text it is given.
class FixedTextCategory : public boost::system::error_category {
public:
    // An error_code refers to its category and does not copy it, so an instance must outlive the
    // codes made from it. The loop below keeps one alive for each case.
    explicit FixedTextCategory(std::string text) : text_(std::move(text)) {}
    const char* name() const noexcept override { return "fixed"; }
    std::string message(int) const override { return text_; }

private:
    std::string text_;
};

// Line breaks inside the text become one space, and outer blanks and the last full stop go, but an
// inner full stop stays. Text that is empty or just a number gives way to the category's name and
// the code's value: "-7" with code 7 reads "fixed error 7", so the number comes from the code, not
// the text.
TEST(SystemError, TidiesTheSystemsText) {
    const struct {
        const char* given;
        const char* want;
    } cases[] = {
        {"Address already in use", "Address already in use"},
        {"The system cannot find the file specified.\r\n", "The system cannot find the file specified"},
        {"  A request to send or receive data was disallowed.  \n", "A request to send or receive data was disallowed"},
        {"First line.\r\nSecond line.\r\n", "First line. Second line"},
        {"", "fixed error 7"},
        {"7", "fixed error 7"},
        {" -7 \r\n", "fixed error 7"},
    };
    for (const auto& c : cases) {
        const FixedTextCategory category(c.given);
        EXPECT_EQ(Error::fromSystem(boost::system::error_code(7, category)).message(), c.want) << '"' << c.given << '"';
    }
}

}  // namespace
}  // namespace velderhop
