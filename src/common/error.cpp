/*
 * Makes a user-facing error from a system error code, as one short line of words. On Windows a
 * code of the system category is looked up first in the system's messages and then in a fixed list
 * of socket errors; other codes use the message of their own category. A text counts only if it
 * holds more than digits, hyphens and spaces; failing that, the category name and the number are
 * used. The code stays in the result for callers that test it.
 */
#include "common/error.hpp"

#include <boost/asio/error.hpp>

#include "common/text.hpp"
#include "common/utf16.hpp"

#ifdef _WIN32
#include <winsock2.h>
#include <windows.h>
#endif

namespace velderhop {

namespace {

// One line without a trailing full stop: Windows texts end in ".\r\n" and
// some span several lines.
std::string tidy(std::string text) {
    // Line breaks turn into spaces first, so that the next loop can drop leading ones and shrink
    // runs to one. "Access is denied.\r\n" becomes "Access is denied. " and, after the trim and
    // the full stop, "Access is denied".
    for (char& c : text)
        if (c == '\r' || c == '\n' || c == '\t') c = ' ';
    std::string out;
    for (char c : text)
        if (c != ' ' || (!out.empty() && out.back() != ' ')) out += c;
    out = std::string(trimSpace(out));
    // Only one full stop is removed. The second trim matters for a text such as "failed .", which
    // would otherwise keep its space.
    if (!out.empty() && out.back() == '.') out.pop_back();
    return std::string(trimSpace(out));
}

// False for an empty text as well as for "10054" or "-5", so a lookup that found nothing and one
// that gave only a number are handled alike.
bool isWords(const std::string& text) {
    return text.find_first_not_of("0123456789- ") != std::string::npos;
}

#ifdef _WIN32
// The system's own text, in the user's language, as UTF-8 (Boost's would be
// in the ANSI code page). Empty when the system has none for this code.
std::string windowsMessage(int code) {
    wchar_t* wide = nullptr;
    // With ALLOCATE_BUFFER the system allocates the text and stores its address in `wide`, hence
    // the cast of a pointer to a pointer and the LocalFree below. IGNORE_INSERTS leaves
    // placeholders such as %1 alone, since no arguments are passed for them.
    const DWORD length = ::FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
        static_cast<DWORD>(code), MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), reinterpret_cast<LPWSTR>(&wide), 0,
        nullptr);
    std::string text;
    if (length > 0 && wide) text = narrow(std::wstring_view(wide, length));
    if (wide) ::LocalFree(wide);
    return text;
}

// Words for the socket errors a user may meet, for systems without a text
// for them (wine has none for most Winsock codes).
const char* winsockWords(int code) {
    switch (code) {
    case WSAEINTR: return "interrupted function call";
    case WSAEACCES: return "permission denied";
    case WSAEFAULT: return "bad address";
    case WSAEINVAL: return "invalid argument";
    case WSAEMFILE: return "too many open sockets";
    case WSAEWOULDBLOCK: return "resource temporarily unavailable";
    case WSAEINPROGRESS: return "operation now in progress";
    case WSAEALREADY: return "operation already in progress";
    case WSAENOTSOCK: return "not a socket";
    case WSAEDESTADDRREQ: return "destination address required";
    case WSAEMSGSIZE: return "message too long";
    case WSAEPROTOTYPE: return "protocol wrong type for socket";
    case WSAENOPROTOOPT: return "bad protocol option";
    case WSAEPROTONOSUPPORT: return "protocol not supported";
    case WSAESOCKTNOSUPPORT: return "socket type not supported";
    case WSAEOPNOTSUPP: return "operation not supported";
    case WSAEPFNOSUPPORT: return "protocol family not supported";
    case WSAEAFNOSUPPORT: return "address family not supported";
    case WSAEADDRINUSE: return "address already in use";
    case WSAEADDRNOTAVAIL: return "cannot assign requested address";
    case WSAENETDOWN: return "network is down";
    case WSAENETUNREACH: return "network is unreachable";
    case WSAENETRESET: return "network dropped connection on reset";
    case WSAECONNABORTED: return "connection aborted";
    case WSAECONNRESET: return "connection reset by peer";
    case WSAENOBUFS: return "no buffer space available";
    case WSAEISCONN: return "socket is already connected";
    case WSAENOTCONN: return "socket is not connected";
    case WSAESHUTDOWN: return "cannot send after socket shutdown";
    case WSAETIMEDOUT: return "connection timed out";
    case WSAECONNREFUSED: return "connection refused";
    case WSAEHOSTDOWN: return "host is down";
    case WSAEHOSTUNREACH: return "no route to host";
    case WSASYSNOTREADY: return "network subsystem is unavailable";
    case WSANOTINITIALISED: return "network subsystem not initialised";
    case WSAHOST_NOT_FOUND: return "host not found";
    case WSATRY_AGAIN: return "temporary failure in name resolution";
    case WSANO_RECOVERY: return "non-recoverable failure in name resolution";
    case WSANO_DATA: return "no address associated with name";
    case ERROR_OPERATION_ABORTED: return "operation aborted";
    case ERROR_PORT_UNREACHABLE: return "port unreachable";
    case ERROR_CONNECTION_ABORTED: return "connection aborted";
    case ERROR_NETNAME_DELETED: return "the network connection was lost";
    default: return nullptr;
    }
}
#endif

}  // namespace

Error Error::fromSystem(const boost::system::error_code& ec) {
    std::string text;
#ifdef _WIN32
    // The number is a Windows code only in this category. Other categories number their errors
    // themselves, so the same value looked up here could give the words of an unrelated error.
    if (ec.category() == boost::system::system_category()) {
        text = tidy(windowsMessage(ec.value()));
        if (!isWords(text)) {
            const char* words = winsockWords(ec.value());
            // An empty text fails the isWords test below, so an unlisted system code 12345 ends up
            // as "system error 12345".
            text = words ? words : "";
        }
    } else {
        text = tidy(ec.message());
    }
#else
    text = tidy(ec.message());
#endif
    // Some platforms report only a number; keep the category so it reads as words.
    if (!isWords(text)) text = std::string(ec.category().name()) + " error " + std::to_string(ec.value());
    Error e(std::move(text));
    // wrap() does not copy the code to the outer error, so code that inspects a wrapped failure
    // has to read it through root() or cause().
    e.code_ = ec;
    return e;
}

}  // namespace velderhop
