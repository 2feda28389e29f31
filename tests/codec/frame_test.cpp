// The decoder frame: bit order and refills of the bit reader, stored entries, progress and
// the CRC verdict of the dispatch.
#include <gtest/gtest.h>

#include <numeric>
#include <vector>

#include "codec/dispatch.h"
#include "common/crc32.h"
#include "common/format.h"
#include "support/memory_host.h"

namespace vlr::codec {
namespace {

using test::MemoryHost;

TEST(Crc32, StandardCheckValueIsTheComplementOfTheRegister) {
  const char* text = "123456789";
  // The common CRC-32 of this text is 0xCBF43926; the register is never inverted here.
  EXPECT_EQ(Crc32Update(kCrcStart, text, 9), ~0xCBF43926u);
}

TEST(Crc32, SlicedAndBytewisePathsAgree) {
  std::vector<u8> data(1000);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<u8>(i * 131 + 7);
  u32 whole = Crc32Update(kCrcStart, data.data(), data.size());
  u32 split = kCrcStart;
  for (u8 b : data) split = Crc32Update(split, &b, 1);
  EXPECT_EQ(whole, split);
}

struct BitReaderFixture : ::testing::Test {
  MemoryHost host;
  BitReader bits;
  void Load(std::vector<u8> bytes) {
    host.job.packedRemaining = bytes.size();
    host.SetPacked(std::move(bytes));
    ASSERT_TRUE(bits.Create(&host));
    bits.Start();
  }
};

TEST_F(BitReaderFixture, FirstBitIsTheTopBitOfTheFourthByte) {
  Load({0x01, 0x00, 0x00, 0x06});
  EXPECT_EQ(bits.Peek(1), 0u);
  EXPECT_EQ(bits.Read(8), 0x06u);
  EXPECT_EQ(bits.Read(8), 0x00u);
  EXPECT_EQ(bits.Read(8), 0x00u);
  EXPECT_EQ(bits.Read(8), 0x01u);
}

TEST_F(BitReaderFixture, WordsFollowEachOtherAcrossUnalignedReads) {
  // Words 0x80000001 and 0xC0000000: bit 31 of word 0 first, then bit 0, then word 1.
  Load({0x01, 0x00, 0x00, 0x80, 0x00, 0x00, 0x00, 0xC0});
  EXPECT_EQ(bits.Read(1), 1u);
  EXPECT_EQ(bits.Read(30), 0u);
  EXPECT_EQ(bits.Read(3), 0b111u);  // last bit of word 0, two top bits of word 1
  EXPECT_EQ(bits.Read(0), 0u);
  EXPECT_EQ(bits.Read(32), 0u);
}

TEST_F(BitReaderFixture, RefillContinuesTheStreamExactly) {
  // 40 KiB of a counting byte pattern read as 7-bit groups must give back the same bits.
  std::vector<u8> bytes(40000);
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<u8>(i * 37 + (i >> 8));
  Load(bytes);
  // Reference: the MSB-first bit sequence of the little-endian words.
  auto bit = [&](std::size_t k) {
    std::size_t word = k / 32, inWord = 31 - k % 32;
    std::size_t byte = word * 4 + inWord / 8;
    return (bytes[byte] >> (inWord % 8)) & 1u;
  };
  const std::size_t total = (bytes.size() / 4) * 32 - 64;
  for (std::size_t k = 0; k + 7 <= total; k += 7) {
    u32 expect = 0;
    for (std::size_t j = 0; j < 7; ++j) expect = (expect << 1) | bit(k + j);
    ASSERT_EQ(bits.Read(7), expect) << "at bit " << k;
  }
  // Start asks for 16384 bytes, every refill for 16352.
  EXPECT_EQ(host.readCalls, 3u);
}

TEST_F(BitReaderFixture, SeekMatchesSkipAcrossTheRefillAndCountsInput) {
  std::vector<u8> bytes(30000);
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<u8>(i * 13 + (i >> 7));
  MemoryHost other;
  BitReader ref;
  other.job.packedRemaining = bytes.size();
  other.SetPacked(bytes);
  ASSERT_TRUE(ref.Create(&other));
  ref.Start();
  Load(bytes);
  EXPECT_EQ(bits.DeliveredBytes(), 16384u);
  // Jump through the buffer with Seek (as a decoder's register-held position does) while
  // the reference skips; both must show the same bits, refills included.
  u64 consumed = 0;
  for (int k = 0; k < 8000; ++k) {  // about 23 KiB: one refill
    const u32 n = 1 + (k * 7) % 60;
    const u32 a = n > 32 ? 32 : n;
    bits.Seek(bits.Position() + a);
    ref.Skip(a);
    consumed += a;
    ASSERT_EQ(bits.Peek(32), ref.Peek(32)) << k;
    ASSERT_EQ(bits.ConsumedBits(), consumed);
  }
  EXPECT_EQ(bits.DeliveredBytes(), 16384u + 13616u);  // the refill took the rest
  EXPECT_FALSE(bits.Overrun(0));
  while (bits.ConsumedBits() <= 8 * (30000 + 32)) bits.Skip(32);
  EXPECT_TRUE(bits.Overrun(32));
}

struct DispatchFixture : ::testing::Test {
  MemoryHost host;
  BitReader bits;
  DecoderSet set;
  void SetUp() override { ASSERT_TRUE(bits.Create(&host)); }
  EntryParams Stored(const std::vector<u8>& data, u32 crc) {
    host.SetPacked(data);
    return EntryParams{20, 0, {}, data.size(), data.size(), crc};
  }
};

TEST_F(DispatchFixture, StoredEntryCopiesAndPassesItsCrc) {
  std::vector<u8> data(200000);
  std::iota(data.begin(), data.end(), 0);
  set.DecodeEntryData(Stored(data, Crc32Update(kCrcStart, data.data(), data.size())), bits, host);
  EXPECT_EQ(host.result, kResultOk);
  EXPECT_EQ(host.output, data);
}

TEST_F(DispatchFixture, StoredEntryWithWrongCrcFailsWithCrcError) {
  std::vector<u8> data{1, 2, 3};
  set.DecodeEntryData(Stored(data, 0x1234), bits, host);
  EXPECT_EQ(host.result, kResultCrcError);
  host.result = kResultOk;
  host.encryption = 1;
  set.DecodeEntryData(Stored(data, 0x1234), bits, host);
  EXPECT_EQ(host.result, kResultWrongPassword);
}

TEST_F(DispatchFixture, EmptyStoredEntryPassesOnlyWithTheStartRegister) {
  set.DecodeEntryData(Stored({}, 0xFFFFFFFF), bits, host);
  EXPECT_EQ(host.result, kResultOk);
  EXPECT_TRUE(host.output.empty());
  set.DecodeEntryData(Stored({}, 0), bits, host);
  EXPECT_EQ(host.result, kResultCrcError);
}

TEST_F(DispatchFixture, CipherPaddingBeyondTheUnpackedSizeIsDropped) {
  std::vector<u8> data(32, 0xAB);
  EntryParams e = Stored(data, Crc32Update(kCrcStart, data.data(), 20));
  e.unpackedSize = 20;
  set.DecodeEntryData(e, bits, host);
  EXPECT_EQ(host.result, kResultOk);
  EXPECT_EQ(host.output.size(), 20u);
}

TEST_F(DispatchFixture, SkipOutputStillChecksTheCrc) {
  std::vector<u8> data{9, 9, 9};
  host.skipOutput = true;
  set.DecodeEntryData(Stored(data, 0), bits, host);
  EXPECT_EQ(host.result, kResultCrcError);
  EXPECT_TRUE(host.output.empty());
}

// The format's methods: version 11 has 1-5, version 20 has 1-7. Each has exactly one row of
// the family table, so that no added row shadows another; nothing else has one.
TEST(DecoderFamilies, EveryMethodOfTheFormatHasExactlyOneRow) {
  for (u32 version = 0; version < 256; ++version) {
    const u32 last = version == 11 ? 5 : version == 20 ? 7 : 0;
    EXPECT_EQ(KnownVersion(version), last != 0) << version;
    for (u32 method = 0; method < 256; ++method) {
      int rows = 0;
      for (const DecoderFamily& f : DecoderFamilies())
        rows += f.version == version && method >= f.firstMethod && method <= f.lastMethod;
      const bool known = method >= 1 && method <= last;
      EXPECT_EQ(rows, known ? 1 : 0) << version << "/" << method;
      EXPECT_EQ(FindDecoderFamily(version, method) != nullptr, known) << version << "/" << method;
    }
  }
  EXPECT_LE(DecoderFamilies().size(), kMaxDecoderFamilies);
  EXPECT_TRUE(DecoderBuilt(20, 1) && DecoderBuilt(20, 4));
}

TEST_F(DispatchFixture, VersionAndMethodChecks) {
  struct Case {
    u32 version, method, crc;
    ResultCode expect;
  } cases[] = {
      {12, 0, 0xFFFFFFFF, kResultUnsupported},   // no CRC comparison at all
      {12, 0, 0, kResultUnsupported},
      {20, 9, 0, kResultCrcError},               // 28048 turned by the verdict
      {20, 9, 0xFFFFFFFF, kResultMethodUnknown}, // empty output matches the start register
      {11, 6, 0xFFFFFFFF, kResultMethodUnknown},
  };
  for (const auto& c : cases) {
    host.result = kResultOk;
    host.encryption = 0;
    host.SetPacked({});
    set.DecodeEntryData(EntryParams{c.version, c.method, {}, 0, 0, c.crc}, bits, host);
    EXPECT_EQ(host.result, c.expect) << c.version << "/" << c.method;
  }
}

TEST_F(DispatchFixture, ProgressStopSurvivesTheVerdict) {
  std::vector<u8> data(100000, 7);
  host.progressAnswer = [](u32) { return 0; };
  set.DecodeEntryData(Stored(data, 0), bits, host);
  EXPECT_EQ(host.result, kResultUserAbort);
}

TEST_F(DispatchFixture, ShortWriteIsDiskFull) {
  std::vector<u8> data(1000, 1);
  host.writeLimit = 10;
  set.DecodeEntryData(Stored(data, 0), bits, host);
  EXPECT_EQ(host.result, kResultWriteFailed);
}

TEST_F(DispatchFixture, TruncatedStoredEntryEndsInsteadOfSpinning) {
  std::vector<u8> data(10, 1);
  EntryParams e = Stored(data, 0);
  e.packedSize = e.unpackedSize = 5000;  // claims more than there is
  set.DecodeEntryData(e, bits, host);
  EXPECT_EQ(host.result, kResultCrcError);
  EXPECT_EQ(host.output.size(), 10u);
}

// Stored bytes served in place by the host and stored bytes read into the transfer buffer
// go through the same steps: the same output, CRC verdict, progress reports and input
// left, whatever ends the copy.
TEST(StoredCopyPaths, ViewsAndReadsTakeTheSameSteps) {
  const u32 kStep = 1u << 20;
  std::vector<u8> big(2 * kStep + kStep / 2 + 3);
  std::iota(big.begin(), big.end(), 5);
  const u32 bigCrc = Crc32Update(kCrcStart, big.data(), big.size());
  struct Case {
    const char* what;
    std::vector<u8> packed;
    u64 packedSize, unpackedSize;
    u32 crc;
    std::size_t writeLimit = static_cast<std::size_t>(-1);
    int stopAtReport = 0;  // the progress report (1-based) that asks to stop
    bool skipOutput = false;
    ResultCode expect = kResultOk;
  } cases[] = {
      {"several steps", big, big.size(), big.size(), bigCrc},
      {"padding past the unpacked size", std::vector<u8>(48, 0xAB), 48, 20,
       Crc32Update(kCrcStart, std::vector<u8>(20, 0xAB).data(), 20)},
      {"cut short", std::vector<u8>(big.begin(), big.begin() + kStep + 7), big.size(), big.size(),
       bigCrc, static_cast<std::size_t>(-1), 0, false, kResultCrcError},
      {"stopped in the second step", big, big.size(), big.size(), bigCrc,
       static_cast<std::size_t>(-1), 2, false, kResultUserAbort},
      {"disk full and stopped in one step", big, big.size(), big.size(), bigCrc, 10, 1, false,
       kResultWriteFailed},
      {"nothing written", big, big.size(), big.size(), 0, static_cast<std::size_t>(-1), 0, true,
       kResultCrcError},
      {"empty", {}, 0, 0, kCrcStart},
  };
  for (const auto& c : cases) {
    struct Seen {
      ResultCode result;
      std::vector<u8> output;
      std::vector<u32> percents, steps;
      u32 crc;
      u64 packedRemaining;
      std::size_t viewed, reads;
    } seen[2];
    for (int views = 0; views < 2; ++views) {
      MemoryHost host(c.packed);
      host.offerViews = views == 1;
      host.writeLimit = c.writeLimit;
      host.skipOutput = c.skipOutput;
      int reports = 0;
      host.progressAnswer = [&](u32) { return ++reports == c.stopAtReport ? 0 : 1; };
      BitReader bits;
      ASSERT_TRUE(bits.Create(&host));
      DecoderSet set;
      set.DecodeEntryData(EntryParams{20, 0, {}, c.packedSize, c.unpackedSize, c.crc}, bits, host);
      seen[views] = {host.result, host.output, host.percents, host.steps, host.job.crc,
                     host.job.packedRemaining, host.viewedBytes, host.readCalls};
    }
    const Seen& read = seen[0];
    const Seen& view = seen[1];
    EXPECT_EQ(read.result, c.expect) << c.what;
    EXPECT_EQ(view.result, read.result) << c.what;
    EXPECT_EQ(view.output, read.output) << c.what;
    EXPECT_EQ(view.percents, read.percents) << c.what;
    EXPECT_EQ(view.steps, read.steps) << c.what;
    EXPECT_EQ(view.crc, read.crc) << c.what;
    EXPECT_EQ(view.packedRemaining, read.packedRemaining) << c.what;
    // The view path really served the bytes; reads only meet the end of the data.
    if (!c.packed.empty()) {
      EXPECT_GT(view.viewed, 0u) << c.what;
      EXPECT_LT(view.reads, read.reads) << c.what;
    }
  }
}

TEST(WindowSize, FromDictionaryExponent) {
  EXPECT_EQ(format::WindowSize(format::DictionaryExponent(0x0000)), 32768u);
  EXPECT_EQ(format::WindowSize(format::DictionaryExponent(0x0700)), 4u << 20);
  EXPECT_EQ(format::WindowSize(format::DictionaryExponent(0x0F04)), 1u << 30);
}

}  // namespace
}  // namespace vlr::codec
