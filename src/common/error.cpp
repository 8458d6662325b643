#include "common/error.hpp"

#include <boost/asio/error.hpp>

namespace velderhop {

Error Error::fromSystem(const boost::system::error_code& ec) {
    std::string text = ec.message();
    // Some platforms report only a number; keep the category so it reads as words.
    if (text.empty() || text.find_first_not_of("0123456789- ") == std::string::npos)
        text = std::string(ec.category().name()) + " error " + std::to_string(ec.value());
    Error e(std::move(text));
    e.code_ = ec;
    return e;
}

}  // namespace velderhop
