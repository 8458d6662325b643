# velderhop.exe's resources (version information, icon, manifest), compiled
# by the toolchain's windres. Included from src/app/CMakeLists.txt on Windows.
enable_language(RC)

set(VELDERHOP_DESCRIPTION "Velderhop – Bedrock LAN link")

# The copyright line of the licence, and its holder as the company.
file(STRINGS ${PROJECT_SOURCE_DIR}/LICENSE VELDERHOP_COPYRIGHT REGEX "^Copyright " LIMIT_COUNT 1)
if(NOT VELDERHOP_COPYRIGHT)
  message(FATAL_ERROR "LICENSE has no \"Copyright ...\" line for the version resource")
endif()
string(REGEX REPLACE "^Copyright +(\\([cC]\\) +)?[-0-9, ]+" "" VELDERHOP_COMPANY "${VELDERHOP_COPYRIGHT}")

# Four numbers for the fixed part of the version resource and the manifest.
set(VELDERHOP_FILE_VERSION_DOTS ${velderhop_VERSION_MAJOR}.${velderhop_VERSION_MINOR}.${velderhop_VERSION_PATCH}.0)
string(REPLACE "." "," VELDERHOP_FILE_VERSION_COMMAS ${VELDERHOP_FILE_VERSION_DOTS})

set(VELDERHOP_ICON ${CMAKE_CURRENT_SOURCE_DIR}/windows/velderhop.ico)
set(VELDERHOP_MANIFEST ${CMAKE_CURRENT_BINARY_DIR}/velderhop.manifest)
configure_file(windows/velderhop.manifest.in ${VELDERHOP_MANIFEST} @ONLY)
configure_file(windows/velderhop.rc.in ${CMAKE_CURRENT_BINARY_DIR}/velderhop.rc @ONLY)
# windres does not report what the script reads.
set_source_files_properties(${CMAKE_CURRENT_BINARY_DIR}/velderhop.rc PROPERTIES
  OBJECT_DEPENDS "${VELDERHOP_ICON};${VELDERHOP_MANIFEST}")
target_sources(velderhop PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/velderhop.rc)
