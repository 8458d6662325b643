# Warnings every target of ours gets.
add_library(velderhop_warnings INTERFACE)
target_compile_options(velderhop_warnings INTERFACE -Wall -Wextra -Wpedantic)
# A unity build includes each .cpp into a generated one, so GCC takes every
# anonymous-namespace type a coroutine frame holds for a header's.
if(CMAKE_UNITY_BUILD AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  target_compile_options(velderhop_warnings INTERFACE -Wno-subobject-linkage)
endif()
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
