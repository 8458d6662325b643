# The Windows program end to end: the e2e tests of a native build (they drive
# the program from this host: signals, pipes, a fake xdg-open) start
# velderhop.exe under wine. scripts/windows-test passes the native program;
# without one the test reports itself skipped and says why.
set(VELDERHOP_E2E_HARNESS "" CACHE FILEPATH "e2e_tests of a native build, run against velderhop.exe under wine")
add_test(NAME e2e_windows
  COMMAND ${CMAKE_SOURCE_DIR}/scripts/windows-e2e $<TARGET_FILE:velderhop> ${VELDERHOP_WINEPREFIX}
    "${VELDERHOP_E2E_HARNESS}")
set_tests_properties(e2e_windows PROPERTIES RESOURCE_LOCK udp19132 LABELS udp19132 SKIP_RETURN_CODE 77 TIMEOUT 900)
