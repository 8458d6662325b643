# Placeholder until the real page lands.
add_library(velderhop_page STATIC ${CMAKE_CURRENT_LIST_DIR}/placeholder.cpp)
target_link_libraries(velderhop_page PUBLIC velderhop_common PRIVATE velderhop_warnings)
