// Opening the browser on Windows: "rundll32 url.dll,FileProtocolHandler <address>".
#include "app/browser.hpp"

#include <winsock2.h>
#include <windows.h>

#include <boost/system/error_code.hpp>

#include "common/utf16.hpp"

namespace velderhop::app {

namespace {

Error lastError(const std::string& context) {
    const boost::system::error_code ec(static_cast<int>(::GetLastError()), boost::system::system_category());
    return Error::wrap(context, Error::fromSystem(ec));
}

Result<std::wstring> systemDirectory() {
    std::wstring dir(MAX_PATH, L'\0');
    for (;;) {
        const UINT length = ::GetSystemDirectoryW(dir.data(), static_cast<UINT>(dir.size()));
        if (length == 0) return lastError("exec: \"rundll32\"");
        if (length < dir.size()) {
            dir.resize(length);
            return dir;
        }
        dir.resize(length);  // too small: `length` includes the terminator
    }
}

// rundll32 from the system directory only: a program of that name in the
// current directory or elsewhere on PATH is never started in its place.
Result<std::wstring> findRundll32(const std::wstring& systemDir) {
    std::wstring program = systemDir;
    if (!program.empty() && program.back() != L'\\') program += L'\\';
    program += L"rundll32.exe";
    const DWORD attributes = ::GetFileAttributesW(program.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY))
        return Error("exec: \"rundll32\": executable file not found in " + narrow(systemDir));
    return program;
}

// One argument as CommandLineToArgvW reads it back; quoted only when needed.
std::wstring quoteArgument(const std::wstring& arg) {
    if (!arg.empty() && arg.find_first_of(L" \t\"") == std::wstring::npos) return arg;
    std::wstring out = L"\"";
    std::size_t slashes = 0;
    for (const wchar_t c : arg) {
        if (c == L'\\') {
            ++slashes;
        } else if (c == L'"') {
            out.append(slashes * 2 + 1, L'\\');
            slashes = 0;
        } else {
            slashes = 0;
        }
        out += c;
    }
    out.append(slashes, L'\\');
    out += L'"';
    return out;
}

// An attribute list that lets the child inherit exactly one handle.
class InheritOnly {
public:
    explicit InheritOnly(HANDLE handle) : handle_(handle) {
        SIZE_T size = 0;
        ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
        storage_.resize(size);
        list_ = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.data());
        if (!::InitializeProcThreadAttributeList(list_, 1, 0, &size)) {
            list_ = nullptr;
            return;
        }
        if (!::UpdateProcThreadAttribute(list_, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, &handle_, sizeof handle_,
                                         nullptr, nullptr)) {
            ::DeleteProcThreadAttributeList(list_);
            list_ = nullptr;
        }
    }
    ~InheritOnly() {
        if (list_) ::DeleteProcThreadAttributeList(list_);
    }
    InheritOnly(const InheritOnly&) = delete;
    InheritOnly& operator=(const InheritOnly&) = delete;

    // Null when the list could not be made (GetLastError says why).
    LPPROC_THREAD_ATTRIBUTE_LIST get() const { return list_; }

private:
    HANDLE handle_;
    std::string storage_;
    LPPROC_THREAD_ATTRIBUTE_LIST list_ = nullptr;
};

// The null device for the child's standard streams, closed with this.
class NullDevice {
public:
    NullDevice() {
        SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
        handle_ = ::CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable,
                                OPEN_EXISTING, 0, nullptr);
    }
    ~NullDevice() {
        if (ok()) ::CloseHandle(handle_);
    }
    NullDevice(const NullDevice&) = delete;
    NullDevice& operator=(const NullDevice&) = delete;

    bool ok() const { return handle_ != INVALID_HANDLE_VALUE; }
    HANDLE get() const { return handle_; }

private:
    HANDLE handle_ = INVALID_HANDLE_VALUE;
};

}  // namespace

Status openBrowser(const std::string& address) {
    auto systemDir = systemDirectory();
    if (!systemDir) return systemDir.error();
    auto program = findRundll32(systemDir.value());
    if (!program) return program.error();

    const NullDevice nul;
    if (!nul.ok()) return lastError("open NUL");
    // Our sockets are inheritable handles too: the child gets the null device only.
    const InheritOnly inherit(nul.get());
    if (!inherit.get()) return lastError("fork/exec rundll32");

    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof startup;
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = nul.get();
    startup.StartupInfo.hStdOutput = nul.get();
    startup.StartupInfo.hStdError = nul.get();
    startup.lpAttributeList = inherit.get();

    std::wstring commandLine =
        quoteArgument(program.value()) + L" url.dll,FileProtocolHandler " + quoteArgument(widen(address));
    PROCESS_INFORMATION process{};
    // The system directory as its working directory: it does not hold ours.
    if (!::CreateProcessW(program.value().c_str(), commandLine.data(), nullptr, nullptr, TRUE,
                          CREATE_NO_WINDOW | EXTENDED_STARTUPINFO_PRESENT, nullptr, systemDir.value().c_str(),
                          &startup.StartupInfo, &process))
        return lastError("fork/exec rundll32");
    // Not waited for: without our handles it runs on its own.
    ::CloseHandle(process.hThread);
    ::CloseHandle(process.hProcess);
    return std::nullopt;
}

}  // namespace velderhop::app
