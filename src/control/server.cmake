# velderhop_control: the control server, its guard and its routes.
add_library(velderhop_control STATIC
  ${CMAKE_CURRENT_LIST_DIR}/envelope.cpp
  ${CMAKE_CURRENT_LIST_DIR}/guard.cpp
  ${CMAKE_CURRENT_LIST_DIR}/redirect.cpp
  ${CMAKE_CURRENT_LIST_DIR}/page_route.cpp
  ${CMAKE_CURRENT_LIST_DIR}/probe_route.cpp
  ${CMAKE_CURRENT_LIST_DIR}/relay_routes.cpp
  ${CMAKE_CURRENT_LIST_DIR}/router.cpp
  ${CMAKE_CURRENT_LIST_DIR}/server.cpp
  ${CMAKE_CURRENT_LIST_DIR}/connection.cpp)
target_link_libraries(velderhop_control
  PUBLIC velderhop_control_codecs velderhop_discovery velderhop_relay velderhop_page
  PRIVATE velderhop_warnings)
velderhop_uses_coroutines(velderhop_control)
