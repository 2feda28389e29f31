file(SIZE ${FILE} _size)
message(STATUS "vlrsfx stripped size: ${_size} bytes (the archive must start within 262144 bytes)")
