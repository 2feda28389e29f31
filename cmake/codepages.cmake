# The code page tables the platform layer carries, generated at build time from Python's
# codecs by cmake/codepages.py into the build folder (generated/codepage_tables.h).
find_package(Python3 REQUIRED COMPONENTS Interpreter)
set(_vlr_codepages_h ${CMAKE_BINARY_DIR}/generated/codepage_tables.h)
add_custom_command(
  OUTPUT ${_vlr_codepages_h}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/generated
  COMMAND Python3::Interpreter ${PROJECT_SOURCE_DIR}/cmake/codepages.py ${_vlr_codepages_h}
  DEPENDS ${PROJECT_SOURCE_DIR}/cmake/codepages.py
  COMMENT "Generating the code page tables"
  VERBATIM)
target_sources(vlr_platform PRIVATE ${_vlr_codepages_h})
target_include_directories(vlr_platform PRIVATE ${CMAKE_BINARY_DIR}/generated)
