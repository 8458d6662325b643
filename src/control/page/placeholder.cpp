/*
 * Supplies a fixed minimal HTML page as a view of a string literal, which never expires.
 */
#include "control/page/page.hpp"

namespace velderhop::control::page {

std::string_view document() noexcept {
    return "<!doctype html><html lang=\"en\"><head><meta charset=\"utf-8\"><title>Velderhop</title></head>"
           "<body><h1>Velderhop</h1></body></html>\n";
}

}  // namespace velderhop::control::page
