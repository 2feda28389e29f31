// The raw RSA public-key operation on big-endian numbers, by plain big-number arithmetic:
// for backends whose system library may lack it (the Windows module's CNG does on some
// systems). Public values only, so no constant-time care is needed.
#pragma once

#include <cstddef>

#include "common/types.h"

namespace vlr::crypto {

// out = input ^ exponent mod modulus as exactly outBytes big-endian bytes; the same
// contract as RsaPublic (common/crypto.h), for moduli of up to 4096 bits.
bool RsaPublicByArithmetic(const u8* modulus, std::size_t modulusBytes, const u8* exponent,
                           std::size_t exponentBytes, const u8* input, std::size_t inputBytes,
                           u8* out, std::size_t outBytes);

}  // namespace vlr::crypto
