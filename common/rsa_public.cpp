// The raw RSA public operation by square-and-multiply over 32-bit limbs (see rsa_public.h).
#include "common/rsa_public.h"

#include <cstring>

namespace vlr::crypto {
namespace {

constexpr std::size_t kMaxLimbs = 4096 / 32;

// A number below the modulus: limbs little-endian first, `count` limbs (the modulus's).
struct Number {
  u32 limb[kMaxLimbs + 1];
};

void FromBytes(const u8* bytes, std::size_t count, Number* x, std::size_t limbs) {
  std::memset(x, 0, sizeof *x);
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t bit = 8 * (count - 1 - i);
    if (bit / 32 < limbs) x->limb[bit / 32] |= static_cast<u32>(bytes[i]) << (bit % 32);
  }
}

// a >= b over limbs + 1 limbs.
bool NotBelow(const Number& a, const Number& b, std::size_t limbs) {
  for (std::size_t i = limbs + 1; i-- > 0;) {
    if (a.limb[i] != b.limb[i]) return a.limb[i] > b.limb[i];
  }
  return true;
}

void Subtract(Number* a, const Number& b, std::size_t limbs) {
  u64 borrow = 0;
  for (std::size_t i = 0; i <= limbs; ++i) {
    const u64 d = static_cast<u64>(a->limb[i]) - b.limb[i] - borrow;
    a->limb[i] = static_cast<u32>(d);
    borrow = (d >> 32) & 1;
  }
}

// a = 2a mod n, a below n.
void Double(Number* a, const Number& n, std::size_t limbs) {
  u32 carry = 0;
  for (std::size_t i = 0; i <= limbs; ++i) {
    const u32 next = a->limb[i] >> 31;
    a->limb[i] = (a->limb[i] << 1) | carry;
    carry = next;
  }
  if (NotBelow(*a, n, limbs)) Subtract(a, n, limbs);
}

// a = a + b mod n, both below n.
void Add(Number* a, const Number& b, const Number& n, std::size_t limbs) {
  u64 carry = 0;
  for (std::size_t i = 0; i <= limbs; ++i) {
    const u64 s = static_cast<u64>(a->limb[i]) + b.limb[i] + carry;
    a->limb[i] = static_cast<u32>(s);
    carry = s >> 32;
  }
  if (NotBelow(*a, n, limbs)) Subtract(a, n, limbs);
}

// r = a * b mod n, by the bits of b from the top.
void MultiplyMod(const Number& a, const Number& b, const Number& n, std::size_t limbs,
                 Number* r) {
  Number acc{};
  for (std::size_t i = limbs; i-- > 0;) {
    for (int bit = 31; bit >= 0; --bit) {
      Double(&acc, n, limbs);
      if (((b.limb[i] >> bit) & 1) != 0) Add(&acc, a, n, limbs);
    }
  }
  *r = acc;
}

void StripZeros(const u8*& p, std::size_t& n) {
  while (n > 0 && *p == 0) {
    ++p;
    --n;
  }
}

}  // namespace

bool RsaPublicByArithmetic(const u8* modulus, std::size_t modulusBytes, const u8* exponent,
                           std::size_t exponentBytes, const u8* input, std::size_t inputBytes,
                           u8* out, std::size_t outBytes) {
  StripZeros(modulus, modulusBytes);
  StripZeros(exponent, exponentBytes);
  StripZeros(input, inputBytes);
  if (modulusBytes == 0 || modulusBytes > kMaxLimbs * 4 || inputBytes > modulusBytes ||
      (inputBytes == modulusBytes && std::memcmp(input, modulus, modulusBytes) >= 0)) {
    return false;
  }
  const std::size_t limbs = (modulusBytes + 3) / 4;
  Number n, base, result;
  FromBytes(modulus, modulusBytes, &n, limbs);
  FromBytes(input, inputBytes, &base, limbs);
  // result = 1 mod n (0 when n is 1), then square-and-multiply over the exponent's bits.
  std::memset(&result, 0, sizeof result);
  result.limb[0] = 1;
  if (NotBelow(result, n, limbs)) Subtract(&result, n, limbs);
  for (std::size_t i = 0; i < exponentBytes; ++i) {
    for (int bit = 7; bit >= 0; --bit) {
      MultiplyMod(result, result, n, limbs, &result);
      if (((exponent[i] >> bit) & 1) != 0) MultiplyMod(result, base, n, limbs, &result);
    }
  }
  std::size_t significant = modulusBytes;
  while (significant > 0 && ((result.limb[(significant - 1) / 4] >> (8 * ((significant - 1) % 4))) & 0xFF) == 0)
    --significant;
  if (significant > outBytes) return false;
  for (std::size_t i = 0; i < outBytes; ++i) {
    const std::size_t byte = outBytes - 1 - i;  // from the least significant end
    out[i] = byte < modulusBytes ? static_cast<u8>(result.limb[byte / 4] >> (8 * (byte % 4))) : 0;
  }
  return true;
}

}  // namespace vlr::crypto
