// The big-number RSA public operation (the Windows module's fallback) against the tool's
// backend over random keys and inputs, and its refusals.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "common/crypto.h"
#include "common/rsa_public.h"

namespace vlr::crypto {
namespace {

TEST(RsaByArithmetic, MatchesTheBackendOnRandomNumbers) {
  std::mt19937 random(11);
  const std::vector<u8> exponents[] = {{3}, {1, 0, 1}, {0x7F, 0x31, 0xC5}};
  for (std::size_t bytes : {1u, 5u, 64u, 128u, 256u}) {
    for (const auto& exponent : exponents) {
      std::vector<u8> modulus(bytes), input(bytes);
      for (auto& b : modulus) b = static_cast<u8>(random());
      modulus[0] |= 0x80;
      modulus[bytes - 1] |= 1;  // odd, as every RSA modulus
      for (auto& b : input) b = static_cast<u8>(random());
      input[0] &= 0x7F;  // below the modulus
      std::vector<u8> ours(bytes + 2), theirs(bytes + 2);
      ASSERT_TRUE(RsaPublicByArithmetic(modulus.data(), bytes, exponent.data(), exponent.size(),
                                        input.data(), bytes, ours.data(), ours.size()));
      ASSERT_TRUE(RsaPublic(modulus.data(), bytes, exponent.data(), exponent.size(),
                            input.data(), bytes, theirs.data(), theirs.size()));
      EXPECT_EQ(ours, theirs) << bytes << "-byte modulus";
    }
  }
}

TEST(RsaByArithmetic, KnownAnswersAndRefusals) {
  const u8 n[] = {0x00, 0x0D};  // 13, with a leading zero byte
  const u8 e[] = {0x05};
  const u8 x[] = {0x02};
  u8 out[3];
  ASSERT_TRUE(RsaPublicByArithmetic(n, 2, e, 1, x, 1, out, 3));
  EXPECT_EQ(out[0] | out[1], 0);
  EXPECT_EQ(out[2], 6);  // 2^5 = 32 = 2 * 13 + 6
  ASSERT_TRUE(RsaPublicByArithmetic(n, 2, e, 0, x, 1, out, 1));
  EXPECT_EQ(out[0], 1) << "x ^ 0 is 1";
  const u8 big[] = {0x0D};
  EXPECT_FALSE(RsaPublicByArithmetic(n, 2, e, 1, big, 1, out, 1)) << "input not below the modulus";
  const u8 zero[] = {0x00};
  EXPECT_FALSE(RsaPublicByArithmetic(zero, 1, e, 1, x, 1, out, 1)) << "zero modulus";
  const u8 wide[] = {0x01, 0x01};  // 257: 256 ^ 1 mod 257 needs two bytes
  const u8 one[] = {1};
  const u8 x256[] = {0x01, 0x00};
  EXPECT_FALSE(RsaPublicByArithmetic(wide, 2, one, 1, x256, 2, out, 1)) << "result does not fit";
}

}  // namespace
}  // namespace vlr::crypto
