# Blowfish's start tables (the hexadecimal fraction of pi), computed at build time by
# cmake/blowfish_tables.py into generated/blowfish_pi.h for common/blowfish.cpp.
set(_vlr_blowfish_h ${CMAKE_BINARY_DIR}/generated/blowfish_pi.h)
add_custom_command(
  OUTPUT ${_vlr_blowfish_h}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/generated
  COMMAND Python3::Interpreter ${PROJECT_SOURCE_DIR}/cmake/blowfish_tables.py ${_vlr_blowfish_h}
  DEPENDS ${PROJECT_SOURCE_DIR}/cmake/blowfish_tables.py
  COMMENT "Generating the Blowfish tables"
  VERBATIM)
target_sources(vlr_common PRIVATE ${_vlr_blowfish_h})
target_include_directories(vlr_common PRIVATE ${CMAKE_BINARY_DIR}/generated)
