# Cross build for 64-bit ARM Linux (Raspberry Pi OS, Debian arm64) with
# Debian's g++-aarch64-linux-gnu. Tests run under qemu-user.
#   cmake -S . -B build-arm64 -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

set(VELDERHOP_CROSS_TRIPLE aarch64-linux-gnu)
set(CMAKE_C_COMPILER ${VELDERHOP_CROSS_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${VELDERHOP_CROSS_TRIPLE}-g++)

# Libraries and headers of the target only; host programs from PATH.
set(CMAKE_FIND_ROOT_PATH /usr/${VELDERHOP_CROSS_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Boost is header-only for us: the host's headers through the same narrow
# package as the Windows build, so no amd64 glibc header comes along.
set(Boost_DIR ${CMAKE_CURRENT_LIST_DIR}/windows CACHE PATH "Boost headers for the cross build" FORCE)

# OpenSSL of the target from Debian's multiarch package libssl-dev:arm64,
# outside the toolchain's root: the headers shared with the host's (the
# compiler adds /usr/include/aarch64-linux-gnu for the target's own), the
# libraries in /usr/lib/aarch64-linux-gnu.
if(EXISTS /usr/lib/${VELDERHOP_CROSS_TRIPLE}/libcrypto.so AND EXISTS /usr/include/openssl/evp.h)
  set(OPENSSL_INCLUDE_DIR /usr/include CACHE PATH "OpenSSL headers")
  set(OPENSSL_CRYPTO_LIBRARY /usr/lib/${VELDERHOP_CROSS_TRIPLE}/libcrypto.so CACHE FILEPATH "libcrypto of the target")
  set(OPENSSL_SSL_LIBRARY /usr/lib/${VELDERHOP_CROSS_TRIPLE}/libssl.so CACHE FILEPATH "libssl of the target")
endif()

# ctest and gtest_discover_tests start the test programs under qemu. Their
# libc is Debian's own arm64 one (multiarch, under /): with the toolchain's
# older copy (-L /usr/aarch64-linux-gnu) every new thread hangs under qemu on
# current kernels. libstdc++ and libgcc are linked in (the arm64 preset), so
# the toolchain's copies are not needed at run time.
find_program(VELDERHOP_QEMU_AARCH64 NAMES qemu-aarch64 qemu-aarch64-static)
if(NOT VELDERHOP_QEMU_AARCH64)
  set(VELDERHOP_QEMU_AARCH64 qemu-aarch64)
endif()
set(CMAKE_CROSSCOMPILING_EMULATOR ${VELDERHOP_QEMU_AARCH64} -L /)

set(CMAKE_C_FLAGS_RELEASE "-O2 -DNDEBUG" CACHE STRING "Flags for Release builds")
set(CMAKE_CXX_FLAGS_RELEASE "-O2 -DNDEBUG" CACHE STRING "Flags for Release builds")
