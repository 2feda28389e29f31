// Blowfish on 32-bit word pairs with a byte-string key: the cipher itself, for backends
// whose library has none (the Windows module's system cryptography lacks it).
#pragma once

#include <cstddef>

#include "common/types.h"

namespace vlr::crypto {

struct BlowfishSchedule {
  u32 p[18];
  u32 s[4][256];
};

// Builds the schedule from key (1 to 56 bytes, taken as big-endian words, repeated).
void BlowfishSetKey(BlowfishSchedule* schedule, const u8* key, std::size_t keyBytes);
// One block as its left and right words, in place.
void BlowfishEncryptWords(const BlowfishSchedule& schedule, u32* left, u32* right);
void BlowfishDecryptWords(const BlowfishSchedule& schedule, u32* left, u32* right);

}  // namespace vlr::crypto
