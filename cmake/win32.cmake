# The Windows module, vlrsfx.exe: the same tree configured a second time with the mingw-w64
# toolchain (cmake/mingw-i686.cmake) in build/win32, built with every build of this one and
# copied beside the Linux module. Skipped, with a note, where the cross compiler is missing.
find_program(VLR_MINGW_CXX NAMES i686-w64-mingw32-g++-win32 i686-w64-mingw32-g++)
if(NOT VLR_MINGW_CXX)
  message(STATUS "vlrsfx.exe: not built (no i686-w64-mingw32-g++; scripts/deps.sh installs it)")
  return()
endif()
include(ExternalProject)
ExternalProject_Add(vlrsfx_win32
  SOURCE_DIR ${PROJECT_SOURCE_DIR}
  BINARY_DIR ${CMAKE_BINARY_DIR}/win32
  CMAKE_GENERATOR ${CMAKE_GENERATOR}
  CMAKE_ARGS -DCMAKE_TOOLCHAIN_FILE=${PROJECT_SOURCE_DIR}/cmake/mingw-i686.cmake
             -DCMAKE_BUILD_TYPE=${CMAKE_BUILD_TYPE}
             -DVLR_ROOT_KEY_FILE=${VLR_ROOT_KEY_FILE}
  BUILD_COMMAND ${CMAKE_COMMAND} --build ${CMAKE_BINARY_DIR}/win32 --target vlrsfx
  INSTALL_COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_BINARY_DIR}/win32/vlrsfx.exe
                  ${CMAKE_BINARY_DIR}/vlrsfx.exe
  BUILD_ALWAYS ON
  USES_TERMINAL_BUILD ON)
