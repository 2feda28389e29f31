# The cryptography backend behind common/crypto.h, one for the module and the tool alike:
#   bearssl (default)  BearSSL with Blowfish from mbed TLS, both linked statically, so that
#                      the module needs no cryptographic library where it runs;
#   openssl            OpenSSL's libcrypto 3, linked dynamically (the module then needs it
#                      on every machine it is started on).
# Defines vlr_crypto_backend (headers and libraries) and VLR_CRYPTO_SOURCE (the backend file).
set(VLR_CRYPTO bearssl CACHE STRING "Cryptography backend: bearssl or openssl")
set_property(CACHE VLR_CRYPTO PROPERTY STRINGS bearssl openssl)
add_library(vlr_crypto_backend INTERFACE)
if(VLR_CRYPTO STREQUAL "bearssl")
  find_path(BEARSSL_INCLUDE_DIR bearssl.h)
  find_library(BEARSSL_LIBRARY NAMES libbearssl.a)
  find_path(MBEDTLS_INCLUDE_DIR mbedtls/blowfish.h)
  find_library(MBEDCRYPTO_LIBRARY NAMES libmbedcrypto.a)
  if(NOT BEARSSL_INCLUDE_DIR OR NOT BEARSSL_LIBRARY OR NOT MBEDTLS_INCLUDE_DIR
     OR NOT MBEDCRYPTO_LIBRARY)
    message(FATAL_ERROR "The bearssl backend needs the static libraries of libbearssl-dev and "
                        "libmbedtls-dev (scripts/deps.sh installs them)")
  endif()
  target_include_directories(vlr_crypto_backend SYSTEM INTERFACE ${BEARSSL_INCLUDE_DIR}
                             ${MBEDTLS_INCLUDE_DIR})
  target_link_libraries(vlr_crypto_backend INTERFACE ${BEARSSL_LIBRARY} ${MBEDCRYPTO_LIBRARY})
elseif(VLR_CRYPTO STREQUAL "openssl")
  find_package(OpenSSL 3 REQUIRED COMPONENTS Crypto)
  target_link_libraries(vlr_crypto_backend INTERFACE OpenSSL::Crypto)
else()
  message(FATAL_ERROR "VLR_CRYPTO must be bearssl or openssl, not '${VLR_CRYPTO}'")
endif()
set(VLR_CRYPTO_SOURCE ${PROJECT_SOURCE_DIR}/common/crypto_${VLR_CRYPTO}.cpp)
