// Blowfish: key schedule and block rounds over the start tables made from pi.
#include "common/blowfish.h"

#include <cstring>

#include "blowfish_pi.h"

namespace vlr::crypto {
namespace {

inline u32 Round(const BlowfishSchedule& k, u32 x) {
  return ((k.s[0][x >> 24] + k.s[1][(x >> 16) & 0xFF]) ^ k.s[2][(x >> 8) & 0xFF]) +
         k.s[3][x & 0xFF];
}

}  // namespace

void BlowfishEncryptWords(const BlowfishSchedule& k, u32* left, u32* right) {
  u32 l = *left, r = *right;
  for (int i = 0; i < 16; i += 2) {
    l ^= k.p[i];
    r ^= Round(k, l);
    r ^= k.p[i + 1];
    l ^= Round(k, r);
  }
  *left = r ^ k.p[17];
  *right = l ^ k.p[16];
}

void BlowfishDecryptWords(const BlowfishSchedule& k, u32* left, u32* right) {
  u32 l = *left, r = *right;
  for (int i = 17; i > 1; i -= 2) {
    l ^= k.p[i];
    r ^= Round(k, l);
    r ^= k.p[i - 1];
    l ^= Round(k, r);
  }
  *left = r ^ k.p[0];
  *right = l ^ k.p[1];
}

void BlowfishSetKey(BlowfishSchedule* k, const u8* key, std::size_t keyBytes) {
  std::memcpy(k->p, kBlowfishPi, sizeof k->p);
  std::memcpy(k->s, kBlowfishPi + 18, sizeof k->s);
  std::size_t at = 0;
  for (u32& word : k->p) {
    u32 bits = 0;
    for (int b = 0; b < 4; ++b) {
      bits = (bits << 8) | key[at];
      at = (at + 1) % keyBytes;
    }
    word ^= bits;
  }
  u32 l = 0, r = 0;
  for (int i = 0; i < 18; i += 2) {
    BlowfishEncryptWords(*k, &l, &r);
    k->p[i] = l;
    k->p[i + 1] = r;
  }
  for (auto& box : k->s) {
    for (int i = 0; i < 256; i += 2) {
      BlowfishEncryptWords(*k, &l, &r);
      box[i] = l;
      box[i + 1] = r;
    }
  }
}

}  // namespace vlr::crypto
