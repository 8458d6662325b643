#include "control/api/page_route.hpp"

#include <boost/beast/http/field.hpp>

#include "control/page/page.hpp"

namespace velderhop::control::api {

namespace http = boost::beast::http;
using namespace transport;
using namespace codec;

Response handlePage(std::string_view path) {
    if (path != "/") return plainTextError(http::status::not_found, "404 page not found");
    Response res{http::status::ok, 11};
    res.set(http::field::content_type, "text/html; charset=utf-8");
    res.set(http::field::cache_control, "no-store");
    // No other site may show the page in a frame and trick a click on its buttons.
    res.set("X-Frame-Options", "DENY");
    res.set("Content-Security-Policy", "frame-ancestors 'none'");
    res.body() = page::document();
    res.prepare_payload();
    return res;
}

}  // namespace velderhop::control::api
