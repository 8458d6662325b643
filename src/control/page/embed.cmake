# Builds the served control page and turns it into a C++ source file.
# Run in script mode:
#   cmake -DPAGE=index.html -DQR_YOUTUBE=qr-youtube.png -DQR_PAYPAL=qr-paypal.png
#         -DOUT_HTML=page.html -DOUT_CPP=page_document.cpp -P embed.cmake
# The pictures replace the placeholders @QR_YOUTUBE@ and @QR_PAYPAL@ as base64.
# The bytes go out as an array: compilers limit the length of string literals.
cmake_minimum_required(VERSION 3.25)

foreach(var PAGE QR_YOUTUBE QR_PAYPAL OUT_HTML OUT_CPP)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "embed.cmake: -D${var}=... is required")
  endif()
endforeach()

# Base64 (RFC 4648, with padding) of a file's bytes.
function(base64_of_file path out_var)
  file(READ "${path}" hex HEX)
  string(LENGTH "${hex}" hex_len)
  if(hex_len EQUAL 0)
    message(FATAL_ERROR "embed.cmake: ${path} is empty")
  endif()
  # Whole groups of three bytes; the padding bytes are cut again below.
  math(EXPR rest "${hex_len} % 6")
  set(pad "")
  if(rest EQUAL 2)
    string(APPEND hex "0000")
    set(pad "==")
  elseif(rest EQUAL 4)
    string(APPEND hex "00")
    set(pad "=")
  endif()
  set(alphabet "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/")
  string(REGEX MATCHALL "[0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f]" groups "${hex}")
  set(b64 "")
  foreach(group IN LISTS groups)
    math(EXPR bits "0x${group}")
    math(EXPR i0 "(${bits} >> 18) & 63")
    math(EXPR i1 "(${bits} >> 12) & 63")
    math(EXPR i2 "(${bits} >> 6) & 63")
    math(EXPR i3 "${bits} & 63")
    string(SUBSTRING "${alphabet}" ${i0} 1 c0)
    string(SUBSTRING "${alphabet}" ${i1} 1 c1)
    string(SUBSTRING "${alphabet}" ${i2} 1 c2)
    string(SUBSTRING "${alphabet}" ${i3} 1 c3)
    string(APPEND b64 "${c0}${c1}${c2}${c3}")
  endforeach()
  string(LENGTH "${pad}" pad_len)
  if(pad_len GREATER 0)
    string(LENGTH "${b64}" b64_len)
    math(EXPR keep "${b64_len} - ${pad_len}")
    string(SUBSTRING "${b64}" 0 ${keep} b64)
    string(APPEND b64 "${pad}")
  endif()
  set(${out_var} "${b64}" PARENT_SCOPE)
endfunction()

file(READ "${PAGE}" html)
foreach(name QR_YOUTUBE QR_PAYPAL)
  set(placeholder "@${name}@")
  string(FIND "${html}" "${placeholder}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "embed.cmake: ${PAGE} has no ${placeholder}")
  endif()
  base64_of_file("${${name}}" data)
  string(REPLACE "${placeholder}" "${data}" html "${html}")
endforeach()
string(REGEX MATCH "@[A-Z_]+@" leftover "${html}")
if(leftover)
  message(FATAL_ERROR "embed.cmake: unknown placeholder ${leftover} in ${PAGE}")
endif()

# The finished document, also handy to open by hand.
file(WRITE "${OUT_HTML}" "${html}")

file(READ "${OUT_HTML}" hex HEX)
string(LENGTH "${hex}" hex_len)
math(EXPR size "${hex_len} / 2")
# 24 bytes to a line.
string(REPEAT "[0-9a-f]" 48 line_pattern)
string(REGEX MATCHALL "${line_pattern}" lines "${hex}")
list(LENGTH lines full_lines)
math(EXPR tail_at "${full_lines} * 48")
string(SUBSTRING "${hex}" ${tail_at} -1 tail)
if(NOT tail STREQUAL "")
  list(APPEND lines "${tail}")
endif()
set(body "")
foreach(line IN LISTS lines)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," line "${line}")
  string(APPEND body "    ${line}\n")
endforeach()

file(WRITE "${OUT_CPP}" "// Generated from src/control/page/index.html by embed.cmake. Do not edit.
#include \"control/page/page.hpp\"

namespace velderhop::control::page {
namespace {

const unsigned char kDocument[${size}] = {
${body}};

}  // namespace

std::string_view document() noexcept {
    return {reinterpret_cast<const char*>(kDocument), sizeof kDocument};
}

}  // namespace velderhop::control::page
")
