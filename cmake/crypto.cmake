# The cryptography backends behind common/crypto.h, one library each:
#   vlr_crypto_bearssl  BearSSL with Blowfish from mbed TLS, both linked statically: small,
#                       and nothing to find on the machine the module runs on;
#   vlr_crypto_openssl  OpenSSL's libcrypto 3, linked dynamically: hand-tuned digests (the
#                       signature check of `vlr t` runs at 0.91 of `openssl dgst -sha512`
#                       with it, at 0.53 with BearSSL's SHA-512).
#   vlr_crypto_cng      the Windows module's: the system's CNG (bcrypt.dll, loaded at run
#                       time from the system folder) and our own Blowfish
#                       (common/blowfish.cpp); a build for Windows takes it alone.
# The module takes VLR_MODULE_CRYPTO (default bearssl), every other program VLR_TOOL_CRYPTO
# (default openssl). vlr_common links the backend its program names in the target property
# VLR_CRYPTO (set it with vlr_crypto_backend(TARGET KIND)); unset means the tool's.
if(WIN32)
  add_library(vlr_crypto_cng STATIC ${PROJECT_SOURCE_DIR}/common/crypto_cng.cpp)
  target_include_directories(vlr_crypto_cng PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(vlr_crypto_cng PRIVATE vlr_common)  # Blowfish
  set(VLR_MODULE_CRYPTO cng)
  set(VLR_CRYPTO_CHOICE vlr_crypto_cng)
  function(vlr_crypto_backend target kind)
  endfunction()
  return()
endif()
set(VLR_MODULE_CRYPTO bearssl CACHE STRING "Cryptography backend of vlrsfx: bearssl or openssl")
set(VLR_TOOL_CRYPTO openssl CACHE STRING "Cryptography backend of vlr and the tests: bearssl or openssl")
set_property(CACHE VLR_MODULE_CRYPTO PROPERTY STRINGS bearssl openssl)
set_property(CACHE VLR_TOOL_CRYPTO PROPERTY STRINGS bearssl openssl)
foreach(_kind ${VLR_MODULE_CRYPTO} ${VLR_TOOL_CRYPTO})
  if(NOT _kind MATCHES "^(bearssl|openssl)$")
    message(FATAL_ERROR "a cryptography backend is bearssl or openssl, not '${_kind}'")
  endif()
endforeach()

add_library(vlr_crypto_bearssl STATIC EXCLUDE_FROM_ALL ${PROJECT_SOURCE_DIR}/common/crypto_bearssl.cpp)
add_library(vlr_crypto_openssl STATIC EXCLUDE_FROM_ALL ${PROJECT_SOURCE_DIR}/common/crypto_openssl.cpp)
foreach(_kind bearssl openssl)
  target_include_directories(vlr_crypto_${_kind} PUBLIC ${PROJECT_SOURCE_DIR})
endforeach()

if("bearssl" IN_LIST VLR_MODULE_CRYPTO OR "bearssl" IN_LIST VLR_TOOL_CRYPTO OR VLR_BUILD_TESTS)
  find_path(BEARSSL_INCLUDE_DIR bearssl.h)
  find_library(BEARSSL_LIBRARY NAMES libbearssl.a)
  find_path(MBEDTLS_INCLUDE_DIR mbedtls/blowfish.h)
  find_library(MBEDCRYPTO_LIBRARY NAMES libmbedcrypto.a)
  if(NOT BEARSSL_INCLUDE_DIR OR NOT BEARSSL_LIBRARY OR NOT MBEDTLS_INCLUDE_DIR
     OR NOT MBEDCRYPTO_LIBRARY)
    message(FATAL_ERROR "The bearssl backend needs the static libraries of libbearssl-dev and "
                        "libmbedtls-dev (scripts/deps.sh installs them)")
  endif()
  target_include_directories(vlr_crypto_bearssl SYSTEM PRIVATE ${BEARSSL_INCLUDE_DIR}
                             ${MBEDTLS_INCLUDE_DIR})
  target_link_libraries(vlr_crypto_bearssl PRIVATE ${BEARSSL_LIBRARY} ${MBEDCRYPTO_LIBRARY})
endif()
# The tests use OpenSSL as their independent reference, so it is found for them too.
if("openssl" IN_LIST VLR_MODULE_CRYPTO OR "openssl" IN_LIST VLR_TOOL_CRYPTO OR VLR_BUILD_TESTS)
  find_package(OpenSSL 3 REQUIRED COMPONENTS Crypto)
  target_link_libraries(vlr_crypto_openssl PRIVATE OpenSSL::Crypto)
endif()

# The backend a program links, through vlr_common: its VLR_CRYPTO property, else the tool's.
set(VLR_CRYPTO_CHOICE
    "vlr_crypto_$<IF:$<BOOL:$<TARGET_PROPERTY:VLR_CRYPTO>>,$<TARGET_PROPERTY:VLR_CRYPTO>,${VLR_TOOL_CRYPTO}>")

function(vlr_crypto_backend target kind)
  set_target_properties(${target} PROPERTIES VLR_CRYPTO ${kind})
endfunction()
