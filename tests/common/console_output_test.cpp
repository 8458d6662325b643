// Standard output and error on Windows: a console shows the program's UTF-8
// text as the characters it spells, whatever the console's code page; pipes
// get the UTF-8 bytes. Wine gives a program a console only on a terminal:
// this test runs through scripts/wine-console.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include <fcntl.h>
#include <io.h>

#include <winsock2.h>
#include <windows.h>

#include "common/console_output.hpp"
#include "common/error.hpp"
#include "common/log.hpp"
#include "common/utf16.hpp"

namespace velderhop {
namespace {

// The French text Windows gives for a taken port, as the log would show it.
constexpr std::string_view frenchPortTaken =
    "cannot use UDP 19132 on this PC: Une seule utilisation de chaque adresse de socket "
    "(protocole/adresse r\xc3\xa9seau/port) est habituellement autoris\xc3\xa9" "e";
constexpr std::string_view cafeStarted =
    "proxy started: 0.0.0.0:19132 -> 127.0.0.1:19133 (LAN name \"Caf\xc3\xa9 \xe2\x98\x95\")";

// A console screen buffer of our own, so what a test writes lands in known
// cells; the C runtime's standard output or error can be pointed at it.
class ConsoleScreen : public ::testing::Test {
protected:
    // At least as large as the console's window, or the size is refused.
    static constexpr SHORT width = 240;
    static constexpr SHORT height = 400;

    void SetUp() override {
        screen_ = ::CreateConsoleScreenBuffer(GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                              nullptr, CONSOLE_TEXTMODE_BUFFER, nullptr);
        ASSERT_NE(screen_, INVALID_HANDLE_VALUE)
            << "no console (error " << ::GetLastError() << "): run this test on a terminal, scripts/wine-console";
        ASSERT_TRUE(::SetConsoleScreenBufferSize(screen_, COORD{width, height}));
        originalCodePage_ = ::GetConsoleOutputCP();
    }

    void TearDown() override {
        restoreStream();
        if (originalCodePage_) ::SetConsoleOutputCP(originalCodePage_);
        if (screen_ != INVALID_HANDLE_VALUE) ::CloseHandle(screen_);
    }

    // The row's characters without the blanks that fill it up.
    std::string row(SHORT y) const {
        std::wstring cells(static_cast<std::size_t>(width), L' ');
        DWORD read = 0;
        ::ReadConsoleOutputCharacterW(screen_, cells.data(), width, COORD{0, y}, &read);
        cells.resize(read);
        cells.erase(cells.find_last_not_of(L' ') + 1);
        return narrow(cells);
    }

    // `count` cells from the top left, across rows.
    std::wstring cells(DWORD count) const {
        std::wstring out(count, L' ');
        DWORD read = 0;
        ::ReadConsoleOutputCharacterW(screen_, out.data(), count, COORD{0, 0}, &read);
        out.resize(read);
        return out;
    }

    // Blanks every cell and puts the cursor at the top left.
    void clear() {
        DWORD written = 0;
        ::FillConsoleOutputCharacterW(screen_, L' ', DWORD{width} * DWORD{height}, COORD{0, 0}, &written);
        ::SetConsoleCursorPosition(screen_, COORD{0, 0});
    }

    COORD cursor() const {
        CONSOLE_SCREEN_BUFFER_INFO info{};
        ::GetConsoleScreenBufferInfo(screen_, &info);
        return info.dwCursorPosition;
    }

    // Points the C runtime's descriptor `fd` (1 or 2) at the screen until the test ends.
    void redirect(int fd) {
        HANDLE copy = nullptr;
        ASSERT_TRUE(::DuplicateHandle(::GetCurrentProcess(), screen_, ::GetCurrentProcess(), &copy, 0, FALSE,
                                      DUPLICATE_SAME_ACCESS));
        const int screenFd = ::_open_osfhandle(reinterpret_cast<intptr_t>(copy), _O_WRONLY | _O_TEXT);
        ASSERT_GE(screenFd, 0);
        std::fflush(nullptr);
        savedFd_ = ::_dup(fd);
        redirectedFd_ = fd;
        ASSERT_EQ(::_dup2(screenFd, fd), 0);
        ::_close(screenFd);
    }

    void restoreStream() {
        if (redirectedFd_ < 0) return;
        std::fflush(nullptr);
        ::_dup2(savedFd_, redirectedFd_);
        ::_close(savedFd_);
        redirectedFd_ = -1;
    }

    HANDLE screen_ = INVALID_HANDLE_VALUE;

private:
    UINT originalCodePage_ = 0;
    int savedFd_ = -1;
    int redirectedFd_ = -1;
};

TEST_F(ConsoleScreen, ShowsTheCharactersOfUtf8Text) {
    const std::string texts[] = {
        "Caf\xc3\xa9 \xe2\x98\x95",
        std::string(frenchPortTaken),
        "Gr\xc3\xbc\xc3\x9f\x65, \xd0\x9f\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82, \xce\x95\xce\xbb\xce\xbb\xce\xac\xce\xb4\xce\xb1",
    };
    for (const auto& text : texts) {
        clear();
        ASSERT_TRUE(writeConsole(screen_, text + "\n"));
        EXPECT_EQ(row(0), text);
        // "\n" ends the line: the next text starts at the left of the next row.
        EXPECT_EQ(cursor().X, 0);
        EXPECT_EQ(cursor().Y, 1);
    }
}

// The log and the banner go through the C runtime's descriptors 2 and 1;
// the console's code page (437, 850, 1252 in most of the world) changes nothing.
// The last log line holds the system's own text in the user's language: the
// build runs this test in a French locale, where wine says "Accès refusé".
TEST_F(ConsoleScreen, LogLinesAndStandardOutputReadTheSameInEveryCodePage) {
    const std::string systemText =
        "cannot use UDP 19132 on this PC: " +
        Error::fromSystem(boost::system::error_code(WSAEACCES, boost::system::system_category())).message();
    for (const UINT codePage : {437u, 850u, 1252u, 65001u}) {
        SCOPED_TRACE(codePage);
        if (!::SetConsoleOutputCP(codePage)) continue;  // not every system has every code page
        clear();
        redirect(2);
        logLine(cafeStarted);
        logLine(frenchPortTaken);
        logLine(systemText);
        restoreStream();
        redirect(1);
        writeStdout("Velderhop 1.1.0\n\xc3\x89tat : pr\xc3\xaat\n");
        restoreStream();
        // After the log prefix "YYYY/MM/DD HH:MM:SS.uuuuuu ".
        EXPECT_EQ(row(0).substr(27), cafeStarted);
        EXPECT_EQ(row(1).substr(27), frenchPortTaken);
        EXPECT_EQ(row(2).substr(27), systemText);
        EXPECT_EQ(row(3), "Velderhop 1.1.0");
        EXPECT_EQ(row(4), "\xc3\x89tat : pr\xc3\xaat");
        // Nothing to restore at exit: the console keeps its code page.
        EXPECT_EQ(::GetConsoleOutputCP(), codePage);
    }
}

// Longer than one console write, with a non-ASCII character across the seam.
TEST_F(ConsoleScreen, LongTextArrivesWhole) {
    std::string text(8191, 'x');
    text += "\xc3\xa9\xe2\x98\x95";
    text += std::string(1000, 'y');
    clear();
    ASSERT_TRUE(writeConsole(screen_, text));
    std::wstring want(8191, L'x');
    want += L"\u00e9\u2615";
    want += std::wstring(1000, L'y');
    EXPECT_TRUE(cells(static_cast<DWORD>(want.size())) == want);
}

// A pipe (or a file) is no console: it gets the UTF-8 bytes, lines ending in "\r\n".
TEST(ConsoleOutput, PipesGetUtf8Bytes) {
    HANDLE readEnd = nullptr;
    HANDLE writeEnd = nullptr;
    ASSERT_TRUE(::CreatePipe(&readEnd, &writeEnd, nullptr, 1 << 16));
    EXPECT_FALSE(writeConsole(writeEnd, "not here\n"));

    const int pipeFd = ::_open_osfhandle(reinterpret_cast<intptr_t>(writeEnd), _O_WRONLY | _O_TEXT);
    ASSERT_GE(pipeFd, 0);
    std::fflush(nullptr);
    const int saved = ::_dup(1);
    ASSERT_EQ(::_dup2(pipeFd, 1), 0);
    writeStdout("Caf\xc3\xa9 \xe2\x98\x95\n");
    std::fflush(nullptr);
    ::_dup2(saved, 1);
    ::_close(saved);
    ::_close(pipeFd);  // the last write end: the read below ends

    std::string got;
    char buf[256];
    DWORD n = 0;
    while (::ReadFile(readEnd, buf, sizeof buf, &n, nullptr) && n > 0) got.append(buf, n);
    ::CloseHandle(readEnd);
    EXPECT_EQ(got, "Caf\xc3\xa9 \xe2\x98\x95\r\n");
}

}  // namespace
}  // namespace velderhop
