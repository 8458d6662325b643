# velderhop_page: the control page, embedded at build time. index.html is the
# only copy of the page; embed.cmake inlines the QR pictures and writes the bytes
# out as C++. It runs in CMake's script mode, so a cross build needs no host tool.
set(VELDERHOP_PAGE_DIR ${CMAKE_CURRENT_LIST_DIR} CACHE INTERNAL "Sources of the control page")
set(_page_out ${CMAKE_CURRENT_BINARY_DIR}/page)
set(_page_inputs
  ${VELDERHOP_PAGE_DIR}/index.html
  ${VELDERHOP_PAGE_DIR}/qr-youtube.png
  ${VELDERHOP_PAGE_DIR}/qr-paypal.png)

add_custom_command(
  OUTPUT ${_page_out}/page_document.cpp ${_page_out}/index.html
  COMMAND ${CMAKE_COMMAND} -E make_directory ${_page_out}
  COMMAND ${CMAKE_COMMAND}
    -DPAGE=${VELDERHOP_PAGE_DIR}/index.html
    -DQR_YOUTUBE=${VELDERHOP_PAGE_DIR}/qr-youtube.png
    -DQR_PAYPAL=${VELDERHOP_PAGE_DIR}/qr-paypal.png
    -DOUT_HTML=${_page_out}/index.html
    -DOUT_CPP=${_page_out}/page_document.cpp
    -P ${VELDERHOP_PAGE_DIR}/embed.cmake
  DEPENDS ${_page_inputs} ${VELDERHOP_PAGE_DIR}/embed.cmake
  COMMENT "Embedding the control page"
  VERBATIM)

add_library(velderhop_page STATIC ${_page_out}/page_document.cpp ${VELDERHOP_PAGE_DIR}/page.hpp)
target_link_libraries(velderhop_page PUBLIC velderhop_common PRIVATE velderhop_warnings)
