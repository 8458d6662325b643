// Standard output and error elsewhere: the terminal takes UTF-8 as it is.
#include "common/console_output.hpp"

#include <cstdio>

namespace velderhop {

namespace {

void writeStream(std::FILE* stream, std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), stream);
    std::fflush(stream);
}

}  // namespace

void writeStdout(std::string_view text) { writeStream(stdout, text); }
void writeStderr(std::string_view text) { writeStream(stderr, text); }

}  // namespace velderhop
