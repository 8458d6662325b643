# Cross build for Windows (x86-64) with MinGW-w64, posix thread model
# (std::thread needs it). The .exe is linked statically, so it needs only
# system DLLs. Tests run under wine through scripts/wine-run.
#   cmake -S . -B build-windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(VELDERHOP_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${VELDERHOP_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${VELDERHOP_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${VELDERHOP_MINGW_TRIPLE}-windres)

# Libraries and headers of the target only; host programs from PATH.
set(CMAKE_FIND_ROOT_PATH /usr/${VELDERHOP_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# libgcc, libstdc++ and winpthread go into the .exe.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# Boost is header-only for us: the host's headers, without the host's CMake
# package (it would put all of /usr/include, glibc's headers included, on the
# include path). cmake/windows/BoostConfig.cmake offers Boost::headers instead.
set(Boost_DIR ${CMAKE_CURRENT_LIST_DIR}/windows CACHE PATH "Boost headers for the cross build" FORCE)

# ctest and gtest_discover_tests start the test programs under wine. The wine
# prefix lives in the build tree; its path is fixed at the first configure
# (try_compile projects read this file again from other directories).
if(NOT DEFINED VELDERHOP_WINEPREFIX)
  set(VELDERHOP_WINEPREFIX ${CMAKE_BINARY_DIR}/wineprefix CACHE PATH "Wine prefix for running the tests")
endif()
set(CMAKE_CROSSCOMPILING_EMULATOR
    ${CMAKE_CURRENT_LIST_DIR}/../scripts/wine-run --prefix ${VELDERHOP_WINEPREFIX})

# -O2 rather than CMake's -O3: GCC 12 reports false -Warray-bounds and
# -Wrestrict inside libstdc++ at -O3, and -O2 builds faster.
set(CMAKE_C_FLAGS_RELEASE "-O2 -DNDEBUG" CACHE STRING "Flags for Release builds")
set(CMAKE_CXX_FLAGS_RELEASE "-O2 -DNDEBUG" CACHE STRING "Flags for Release builds")
