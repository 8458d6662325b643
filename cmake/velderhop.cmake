# Warnings every target of ours gets.
add_library(velderhop_warnings INTERFACE)
target_compile_options(velderhop_warnings INTERFACE -Wall -Wextra -Wpedantic)
# The presets of CMakePresets.json turn it on: the build stays clean.
option(VELDERHOP_WERROR "Treat the warnings of our targets as errors" OFF)
if(VELDERHOP_WERROR)
  target_compile_options(velderhop_warnings INTERFACE -Werror)
endif()

# Targets that instantiate Asio coroutines: GCC 12 reports a false
# -Wmismatched-new-delete inside Asio's coroutine frame allocator.
function(velderhop_uses_coroutines target)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(${target} PRIVATE -Wno-mismatched-new-delete)
  endif()
endfunction()
