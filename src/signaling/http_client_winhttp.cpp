// fetch over WinHTTP (Windows): HTTP and HTTPS with the system's trust store,
// from a system DLL. WinHTTP's calls block, so each request runs on a thread
// of its own that posts its result to the caller's executor; the caller
// stops waiting at the deadline, and the thread gives up soon after.
#include <atomic>
#include <climits>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <windows.h>
#include <winhttp.h>

#include "signaling/http_client.hpp"

namespace velderhop::signaling {

namespace asio = boost::asio;

namespace {

using Clock = std::chrono::steady_clock;

constexpr DWORD readChunkBytes = 8192;

Error timeoutError() { return Error("i/o timeout"); }

// A timeout of zero or less gives a deadline that has already come. The second test compares
// before adding, because now plus a very long timeout would overflow; such a timeout becomes the
// latest time point the clock can hold.
Clock::time_point deadlineAfter(std::chrono::nanoseconds timeout) {
    const auto now = Clock::now();
    if (timeout <= timeout.zero()) return now;
    if (timeout >= Clock::time_point::max() - now) return Clock::time_point::max();
    return now + std::chrono::duration_cast<Clock::duration>(timeout);
}

// What is left of the time, as WinHTTP's time-outs take it (0 would mean none).
int remainingMilliseconds(Clock::time_point deadline) {
    // The cast drops fractions, so 0.4 ms left counts as 0 and is raised to 1, as is a deadline
    // already past.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left < 1) return 1;
    return left > INT_MAX ? INT_MAX : static_cast<int>(left);
}

// Owns one WinHTTP handle and closes it once; copying is disabled because two owners would close
// it twice. A failed WinHTTP open gives a null handle, which tests false and is not closed.
class Handle {
public:
    explicit Handle(HINTERNET handle) : handle_(handle) {}
    ~Handle() {
        if (handle_) ::WinHttpCloseHandle(handle_);
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    HINTERNET get() const { return handle_; }
    explicit operator bool() const { return handle_ != nullptr; }

private:
    HINTERNET handle_;
};

// The first conversion only measures, the second fills. Lengths are passed explicitly, so no
// terminator is counted. Empty text returns early because the API rejects a length of 0; a failed
// measurement gives an empty result.
std::wstring widen(const std::string& text) {
    if (text.empty()) return {};
    const int size = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(size > 0 ? size : 0), L'\0');
    if (size > 0) ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size);
    return out;
}

std::string narrow(const std::wstring& text) {
    if (text.empty()) return {};
    const int size = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                                           nullptr, nullptr);
    std::string out(static_cast<std::size_t>(size > 0 ? size : 0), '\0');
    if (size > 0)
        ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size, nullptr,
                              nullptr);
    return out;
}

// WinHTTP's codes have no text in the system's message table.
Error winhttpError(DWORD code) {
    // A time-out inside WinHTTP gets the same error as our own deadline, so callers see one text
    // for both. Codes not listed, such as plain Win32 errors, take the system's message.
    switch (code) {
    case ERROR_WINHTTP_TIMEOUT: return timeoutError();
    case ERROR_WINHTTP_CANNOT_CONNECT: return Error("connection refused or unreachable");
    case ERROR_WINHTTP_NAME_NOT_RESOLVED: return Error("host not found");
    case ERROR_WINHTTP_CONNECTION_ERROR: return Error("connection reset");
    case ERROR_WINHTTP_SECURE_FAILURE: return Error("certificate not trusted or TLS handshake failed");
    case ERROR_WINHTTP_SECURE_CHANNEL_ERROR: return Error("TLS handshake failed");
    case ERROR_WINHTTP_SECURE_INVALID_CA: return Error("certificate not trusted: unknown issuer");
    case ERROR_WINHTTP_SECURE_CERT_CN_INVALID: return Error("certificate not trusted: hostname mismatch");
    case ERROR_WINHTTP_SECURE_CERT_DATE_INVALID: return Error("certificate not trusted: expired or not yet valid");
    case ERROR_WINHTTP_SECURE_CERT_REVOKED: return Error("certificate not trusted: revoked");
    case ERROR_WINHTTP_INVALID_SERVER_RESPONSE: return Error("invalid reply");
    case ERROR_WINHTTP_HEADER_SIZE_OVERFLOW:
        return Error("reply header over " + std::to_string(maxReplyHeaderBytes) + " bytes");
    case ERROR_WINHTTP_OPERATION_CANCELLED: return Error("cancelled");
    default: return Error::fromSystem(boost::system::error_code(static_cast<int>(code), boost::system::system_category()));
    }
}

Error lastError() { return winhttpError(::GetLastError()); }

Error bodyTooLarge() { return Error("reply body over " + std::to_string(maxReplyBodyBytes) + " bytes"); }

// A header's value as text; empty when the reply has none.
std::string textHeader(HINTERNET request, DWORD query) {
    DWORD bytes = 0;
    ::WinHttpQueryHeaders(request, query, WINHTTP_HEADER_NAME_BY_INDEX, WINHTTP_NO_OUTPUT_BUFFER, &bytes,
                          WINHTTP_NO_HEADER_INDEX);
    // The first call is meant to fail with ERROR_INSUFFICIENT_BUFFER and report the size needed;
    // any other error, such as an absent header, gives empty text.
    if (::GetLastError() != ERROR_INSUFFICIENT_BUFFER || bytes == 0) return {};
    std::wstring value(bytes / sizeof(wchar_t), L'\0');
    if (!::WinHttpQueryHeaders(request, query, WINHTTP_HEADER_NAME_BY_INDEX, value.data(), &bytes,
                               WINHTTP_NO_HEADER_INDEX))
        return {};
    // The size from the first call counts the terminator, the one from the second does not. For
    // text/html that is 20 bytes, then 18, so 9 characters remain.
    value.resize(bytes / sizeof(wchar_t));
    return narrow(value);
}

std::optional<DWORD> numberHeader(HINTERNET request, DWORD query) {
    DWORD value = 0;
    DWORD bytes = sizeof(value);
    if (!::WinHttpQueryHeaders(request, query | WINHTTP_QUERY_FLAG_NUMBER, WINHTTP_HEADER_NAME_BY_INDEX, &value,
                               &bytes, WINHTTP_NO_HEADER_INDEX))
        return std::nullopt;
    return value;
}

void setNumberOption(HINTERNET handle, DWORD option, DWORD value) {
    // Best effort: an older WinHTTP without the option still works, less bounded.
    ::WinHttpSetOption(handle, option, &value, sizeof(value));
}

Result<std::string> readBody(HINTERNET request, Clock::time_point deadline, const std::atomic<bool>& abandoned) {
    // A declared length over the limit is refused before any read. A reply without a usable length
    // is still bounded by the running total below.
    if (const auto length = numberHeader(request, WINHTTP_QUERY_CONTENT_LENGTH); length && *length > maxReplyBodyBytes)
        return bodyTooLarge();
    std::string body;
    char chunk[readChunkBytes];
    for (;;) {
        // The flag lets the thread stop between chunks once the coroutine has gone. It does not
        // interrupt a read that is already blocked.
        if (abandoned || Clock::now() >= deadline) return timeoutError();
        // Set afresh for each read, with only the time left. A fixed time-out would start again
        // with each chunk, and a slow peer could stretch the exchange far past the deadline.
        setNumberOption(request, WINHTTP_OPTION_RECEIVE_TIMEOUT, static_cast<DWORD>(remainingMilliseconds(deadline)));
        DWORD got = 0;
        if (!::WinHttpReadData(request, chunk, sizeof(chunk), &got)) return lastError();
        if (got == 0) return body;
        // Tested before appending, so body never exceeds the limit. Eight chunks of 8192 bytes
        // make 65536 and pass; one byte more is refused.
        if (body.size() + got > maxReplyBodyBytes) return bodyTooLarge();
        body.append(chunk, got);
    }
}

Result<HttpReply> fetchBlocking(const HttpRequest& request, Clock::time_point deadline,
                                const std::atomic<bool>& abandoned) {
    // The handles are declared as session, connection, request, so each return closes them in
    // reverse, children before parents.
    Handle session(::WinHttpOpen(L"Velderhop", WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME,
                                 WINHTTP_NO_PROXY_BYPASS, 0));
    if (!session) return lastError();
    // The same value applies to resolving, connecting, sending and receiving separately, so
    // together they can take longer than the deadline. The caller is released by the timer in
    // fetch, not by these.
    const int timeout = remainingMilliseconds(deadline);
    ::WinHttpSetTimeouts(session.get(), timeout, timeout, timeout, timeout);

    Handle connection(::WinHttpConnect(session.get(), widen(request.base.host).c_str(), request.base.port, 0));
    if (!connection) return lastError();
    const bool post = request.method == Method::post;
    Handle call(::WinHttpOpenRequest(connection.get(), post ? L"POST" : L"GET", widen(request.target).c_str(),
                                     nullptr, WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                                     request.base.scheme == Scheme::https ? WINHTTP_FLAG_SECURE : 0));
    if (!call) return lastError();
    // A redirect is a reply like any other; nothing is kept between requests.
    setNumberOption(call.get(), WINHTTP_OPTION_DISABLE_FEATURE,
                    WINHTTP_DISABLE_REDIRECTS | WINHTTP_DISABLE_COOKIES | WINHTTP_DISABLE_KEEP_ALIVE |
                        WINHTTP_DISABLE_AUTHENTICATION);
    setNumberOption(call.get(), WINHTTP_OPTION_MAX_RESPONSE_HEADER_SIZE, static_cast<DWORD>(maxReplyHeaderBytes));

    const std::wstring headers = post ? L"Content-Type: " + widen(request.contentType) : std::wstring();
    const DWORD bodyBytes = post ? static_cast<DWORD>(request.body.size()) : 0;
    if (!::WinHttpSendRequest(call.get(), headers.empty() ? WINHTTP_NO_ADDITIONAL_HEADERS : headers.c_str(),
                              static_cast<DWORD>(headers.size()),
                              post ? const_cast<char*>(request.body.data()) : WINHTTP_NO_REQUEST_DATA, bodyBytes,
                              bodyBytes, 0))
        return lastError();
    if (!::WinHttpReceiveResponse(call.get(), nullptr)) return lastError();

    // WinHTTP holds the header already (within its own limit, which not
    // every WinHTTP applies): ours is checked here.
    DWORD headerBytes = 0;
    ::WinHttpQueryHeaders(call.get(), WINHTTP_QUERY_RAW_HEADERS_CRLF, WINHTTP_HEADER_NAME_BY_INDEX,
                          WINHTTP_NO_OUTPUT_BUFFER, &headerBytes, WINHTTP_NO_HEADER_INDEX);
    // The size is in bytes of wide text, so it is divided to count characters: 40000 bytes are
    // 20000 characters, over the 16384 allowed.
    if (headerBytes / sizeof(wchar_t) > maxReplyHeaderBytes) return winhttpError(ERROR_WINHTTP_HEADER_SIZE_OVERFLOW);

    const auto status = numberHeader(call.get(), WINHTTP_QUERY_STATUS_CODE);
    if (!status) return Error("invalid reply");
    auto body = readBody(call.get(), deadline, abandoned);
    if (!body) return body.error();
    return HttpReply{static_cast<unsigned>(*status), textHeader(call.get(), WINHTTP_QUERY_CONTENT_TYPE),
                     std::move(body.value())};
}

// Shared by the waiting coroutine and the request's thread.
struct Pending {
    explicit Pending(asio::any_io_executor ex) : executor(std::move(ex)) {}
    // Guards wake and result. abandoned is atomic instead, because readBody polls it without the
    // lock.
    std::mutex mu;
    asio::any_io_executor executor;
    asio::steady_timer* wake = nullptr;  // set while the coroutine waits
    std::optional<Result<HttpReply>> result;
    std::atomic<bool> abandoned{false};
};

void work(std::shared_ptr<Pending> pending, HttpRequest request, Clock::time_point deadline) {
    auto result = fetchBlocking(request, deadline, pending->abandoned);
    std::lock_guard lock(pending->mu);
    if (!pending->wake) return;  // nobody waits any more
    pending->result = std::move(result);
    // A timer must not be used from two threads at once, so the cancel is posted to the
    // coroutine's executor. wake is tested again there, as the wait can end between the post and
    // the handler. post never runs the handler inside the call, so the handler's lock on mu cannot
    // deadlock with the one held here.
    asio::post(pending->executor, [pending] {
        std::lock_guard lock(pending->mu);
        if (pending->wake) pending->wake->cancel();
    });
}

// Whichever way the coroutine ends (or is destroyed), the thread must no
// longer touch its timer nor post to its executor.
class StopWaiting {
public:
    explicit StopWaiting(std::shared_ptr<Pending> pending) : pending_(std::move(pending)) {}
    ~StopWaiting() {
        // Waits for a thread that is just storing its result and posting. A thread that finishes
        // later finds wake null and leaves.
        std::lock_guard lock(pending_->mu);
        pending_->wake = nullptr;
        pending_->abandoned = true;
    }
    StopWaiting(const StopWaiting&) = delete;
    StopWaiting& operator=(const StopWaiting&) = delete;

private:
    std::shared_ptr<Pending> pending_;
};

}  // namespace

asio::awaitable<Result<HttpReply>> fetch(HttpRequest request, std::chrono::nanoseconds timeout) {
    if (const auto bad = checkHost(request.base.host)) co_return *bad;
    const auto executor = co_await asio::this_coro::executor;
    const auto deadline = deadlineAfter(timeout);
    asio::steady_timer wake(executor, deadline);
    auto pending = std::make_shared<Pending>(executor);
    // Set before the thread starts: work() throws its result away when it finds null here.
    pending->wake = &wake;
    // Declared after the timer so that it is destroyed first, clearing wake while the timer still
    // exists.
    StopWaiting stop(pending);
    try {
        // The detached thread may outlive this coroutine, so it gets its own request and deadline
        // and a share of Pending, and no reference into this frame.
        std::thread(work, pending, std::move(request), deadline).detach();
    } catch (const std::system_error& e) {
        co_return Error::wrap("could not start an HTTP request", Error(e.what()));
    }

    // Ends when the thread posts its result, at the deadline, or on cancellation.
    co_await wake.async_wait(asio::as_tuple(asio::use_awaitable));
    std::optional<Result<HttpReply>> result;
    {
        std::lock_guard lock(pending->mu);
        pending->wake = nullptr;
        result = std::move(pending->result);
    }
    // The result is looked at before the clock, so a reply that arrives just at the deadline still
    // counts.
    if (result) co_return std::move(*result);
    // Waking early without a result means that the wait was cancelled from outside.
    if (Clock::now() < deadline) co_return Error("cancelled");
    co_return timeoutError();
}

}  // namespace velderhop::signaling
