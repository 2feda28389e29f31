// CRC-32 over long inputs: the folded paths (four 16-byte lanes from 256 bytes, the wide
// registers from 2 KiB where the processor has them) and the table path give the common
// CRC-32's complement for any length, alignment and starting register.
#include <gtest/gtest.h>

#include <vector>

#include "common/crc32.h"

namespace vlr {
namespace {

std::vector<u8> Bytes(std::size_t n) {
  std::vector<u8> b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<u8>(i * 7 + 3);
  return b;
}

TEST(Crc32Long, MatchesTheCommonCrcOfKnownInputs) {
  // The common CRC-32 (inverted register) of i * 7 + 3 for i below n.
  const struct {
    std::size_t n;
    u32 common;
  } cases[] = {{256, 0x78825239}, {1000, 0x17bc2a46}, {4099, 0x9ce410f9},
               {65536, 0xd660af09}, {1u << 20, 0x4a24d8fa}};
  for (const auto& c : cases) {
    const std::vector<u8> b = Bytes(c.n);
    EXPECT_EQ(Crc32Update(kCrcStart, b.data(), b.size()), ~c.common) << c.n;
  }
}

TEST(Crc32Long, AnySplitAlignmentAndRegisterGivesTheSameResult) {
  const std::vector<u8> b = Bytes(4200);
  for (std::size_t offset = 0; offset < 17; offset += 5) {
    for (std::size_t length : {255u, 256u, 257u, 319u, 320u, 1023u, 2047u, 2048u, 2049u, 2111u,
                               2303u, 2304u, 2367u, 4096u - 3}) {
      for (u32 start : {kCrcStart, 0u, 0x12345678u}) {
        u32 bytewise = start;
        for (std::size_t i = 0; i < length; ++i) bytewise = Crc32Update(bytewise, &b[offset + i], 1);
        ASSERT_EQ(Crc32Update(start, b.data() + offset, length), bytewise)
            << offset << "+" << length << " from " << start;
        const std::size_t cut = length / 3;
        ASSERT_EQ(Crc32Update(Crc32Update(start, b.data() + offset, cut), b.data() + offset + cut,
                              length - cut),
                  bytewise);
      }
    }
  }
}

}  // namespace
}  // namespace vlr
