# velderhop_control_codecs: the control API's pure codecs (JSON writing and
# request decoding, path cleaning, address checks, status JSON). No sockets.
add_library(velderhop_control_codecs STATIC
  ${CMAKE_CURRENT_LIST_DIR}/json_value.cpp
  ${CMAKE_CURRENT_LIST_DIR}/json_decode.cpp
  ${CMAKE_CURRENT_LIST_DIR}/json_impl.cpp
  ${CMAKE_CURRENT_LIST_DIR}/path_clean.cpp
  ${CMAKE_CURRENT_LIST_DIR}/target.cpp
  ${CMAKE_CURRENT_LIST_DIR}/remote_info_json.cpp
  ${CMAKE_CURRENT_LIST_DIR}/status_json.cpp)
target_link_libraries(velderhop_control_codecs PUBLIC velderhop_common PRIVATE velderhop_warnings)
