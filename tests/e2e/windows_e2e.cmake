# The Windows program end to end: the e2e tests of a native build (they drive
# the program from this host: signals, pipes, a fake xdg-open) start
# velderhop.exe under wine. scripts/windows-test passes the native program;
# without one the test reports itself skipped and says why.
set(VELDERHOP_E2E_HARNESS "" CACHE FILEPATH "e2e_tests of a native build, run against velderhop.exe under wine")
add_test(NAME e2e_windows
  COMMAND ${CMAKE_SOURCE_DIR}/scripts/windows-e2e $<TARGET_FILE:velderhop> ${VELDERHOP_WINEPREFIX}
    "${VELDERHOP_E2E_HARNESS}")
set_tests_properties(e2e_windows PROPERTIES RESOURCE_LOCK udp19132 LABELS udp19132 SKIP_RETURN_CODE 77 TIMEOUT 900)

# What a console window shows: velderhop.exe on a terminal under wine (which
# then gives it a console), with a non-ASCII LAN name in its log.
add_test(NAME windows_console_text
  COMMAND ${CMAKE_SOURCE_DIR}/tests/support/french-locale ${CMAKE_BINARY_DIR}/locale
    /usr/bin/python3 ${CMAKE_CURRENT_SOURCE_DIR}/windows_console_test.py
    ${CMAKE_SOURCE_DIR}/scripts/wine-run ${VELDERHOP_WINEPREFIX} $<TARGET_FILE:velderhop>)
set_tests_properties(windows_console_text PROPERTIES RESOURCE_LOCK udp19132 LABELS udp19132 TIMEOUT 300)
