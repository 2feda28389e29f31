// Fixed facts of the format, checked against the independent writer and against the
// product's own CRC and bit reader: the worked file block, the CRC rule, the bit order, the
// Blowfish word order and the slot tables.
#include <gtest/gtest.h>

#include "common/crc32.h"
#include "common/crypto.h"
#include "conformance/archive_writer.h"
#include "conformance/lz_writer.h"

namespace vlr::conf {
namespace {

// The worked example of a 44-byte file block, byte for byte.
const Bytes kWorkedFileBlock = {
    0x52, 0x50, 0x44, 0x00, 0x07, 0x2C, 0x00, 0x00, 0x00, 0x00, 0x14, 0x14, 0x06, 0x28, 0x8F,
    0x87, 0x2B, 0x20, 0x00, 0x00, 0x00, 0x6A, 0x79, 0x42, 0x41, 0x20, 0x01, 0x00, 0x00, 0x78,
    0x01, 0x00, 0x00, 0x09, 0x00, 's',  'e',  't',  'u',  'p',  '.',  'i',  'n',  'i'};

TEST(FormatFacts, WorkedFileBlockAndHeaderCrc) {
  ASSERT_EQ(kWorkedFileBlock.size(), 44u);
  // Low half of the non-inverted register over bytes 2..43, by our bitwise register and by
  // the product's table-driven one.
  EXPECT_EQ(CrcRegister(kWorkedFileBlock.data() + 2, 42) & 0xFFFF, 0x5052u);
  EXPECT_EQ(HeaderCrc(kWorkedFileBlock.data() + 2, 42), 0x5052u);

  FileFields f;
  f.name = "setup.ini";
  f.flags = DictionaryBits(7);
  f.infoByte = 20;
  f.version = 20;
  f.method = 6;
  f.crc = 0x2B878F28;
  f.attributes = 0x20;
  f.dosTime = 0x4142796A;
  f.packedSize = 288;
  f.unpackedSize = 376;
  EXPECT_EQ(FileBlock(f), kWorkedFileBlock);
  EXPECT_EQ(DosTimeOf(2012, 10, 2, 15, 11, 20), 0x4142796Au);
}

TEST(FormatFacts, CrcIsTheComplementOfTheCommonCrc32) {
  // "123456789" has the common CRC-32 0xCBF43926; the register without final inversion is
  // its complement, and the product's register agrees over odd lengths and offsets.
  const Bytes check = ToBytes("123456789");
  EXPECT_EQ(CrcRegister(check), ~0xCBF43926u);
  const Bytes noise = Noise(7).Fill(1031);
  for (std::size_t off : {0u, 1u, 3u})
    EXPECT_EQ(Crc32Update(kCrcStart, noise.data() + off, noise.size() - off),
              CrcRegister(noise.data() + off, noise.size() - off));
}

TEST(FormatFacts, BitOrderOfTheWriter) {
  // The first four bytes 01 00 00 06 start with a 0 bit, and the first byte read is 0x06.
  lz::BitWriter bw;
  bw.Put(0x06, 8);
  bw.Put(0x0000, 16);
  bw.Put(0x01, 8);
  bw.Put(0x5, 3);  // a partial word is padded with zero bits
  EXPECT_EQ(bw.Finish(), (Bytes{0x01, 0x00, 0x00, 0x06, 0x00, 0x00, 0x00, 0xA0}));
}

TEST(FormatFacts, BlowfishWordOrder) {
  // A block stored as 01 02 03 04 05 06 07 08 is the left word 0x04030201 and the right
  // word 0x08070605. Our writer feeds those words to the cipher directly; the product's
  // cipher must give the same bytes, and undo them.
  const Bytes key = Md5(ToBytes("pw"));
  const Bytes stored = {1, 2, 3, 4, 5, 6, 7, 8, 0xF0, 0xE1, 0xD2, 0xC3, 0xB4, 0xA5, 0x96, 0x87};
  const Bytes ours = EncryptHeaderBlocks("pw", stored);
  crypto::Blowfish bf;
  ASSERT_TRUE(bf.SetKey(key.data()));
  Bytes theirs = stored;
  bf.Encrypt(theirs.data(), 2);
  EXPECT_EQ(theirs, ours);
  bf.Decrypt(theirs.data(), 2);
  EXPECT_EQ(theirs, stored);
  // Reading the halves big-endian instead would give other cipher bytes.
  const Bytes swapped = {4, 3, 2, 1, 8, 7, 6, 5};
  const Bytes other = EncryptHeaderBlocks("pw", swapped);
  EXPECT_NE(Bytes(ours.begin(), ours.begin() + 8), Bytes({other[3], other[2], other[1], other[0],
                                                           other[7], other[6], other[5], other[4]}));
}

TEST(FormatFacts, DistanceSlotTables) {
  struct Case {
    u32 window, count, slot, base, extra;
  };
  const Case cases[] = {
      {1u << 15, 48, 34, 131072, 16}, {1u << 15, 48, 35, 196608, 16},
      {1u << 15, 48, 36, 262144, 16}, {1u << 15, 48, 47, 983040, 16},
      {1u << 24, 48, 47, 983040, 16}, {2u << 20, 50, 48, 1835008, 17},
      {2u << 20, 50, 49, 1966080, 17},
      {4u << 20, 52, 51, 3932160, 18}, {8u << 20, 54, 53, 7864320, 19},
      {1u << 15, 48, 3, 3, 0},        {1u << 15, 48, 4, 4, 1}, {1u << 15, 48, 9, 24, 3},
  };
  for (const Case& c : cases) {
    const lz::SlotTable t = lz::SlotsFor(c.window);
    SCOPED_TRACE(testing::Message() << "window " << c.window << " slot " << c.slot);
    EXPECT_EQ(t.count, c.count);
    EXPECT_EQ(t.base[c.slot], c.base);
    EXPECT_EQ(t.extra[c.slot], c.extra);
  }
  // The last slot of each table reaches exactly the table's largest distance.
  const u32 largest[][2] = {{1u << 15, 1u << 20}, {2u << 20, 2u << 20}, {4u << 20, 4u << 20},
                            {8u << 20, 8u << 20}};
  for (const auto& l : largest) {
    const lz::SlotTable t = lz::SlotsFor(l[0]);
    EXPECT_EQ(t.base[t.count - 1] + (1u << t.extra[t.count - 1]), l[1]);
  }
}

TEST(FormatFacts, CanonicalCodesFillTheLookupSpace) {
  // Two symbols of length 1: the first takes the lower half (code 0), the second the upper.
  EXPECT_EQ(lz::CanonicalCodes({1, 0, 1}, 15), (std::vector<u32>{0, 0, 1}));
  // Lengths 2, 1, 3, 3: the length-1 code comes first, then length 2, then the two of 3.
  EXPECT_EQ(lz::CanonicalCodes({2, 1, 3, 3}, 7), (std::vector<u32>{2, 0, 6, 7}));
  EXPECT_THROW(lz::CanonicalCodes({2, 2, 2}, 7), std::logic_error);
  EXPECT_THROW(lz::CanonicalCodes({1, 2, 2, 2}, 7), std::logic_error);
}

}  // namespace
}  // namespace vlr::conf
