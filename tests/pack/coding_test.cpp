// The writing side's coding pieces: the bit order of the bit writer, canonical code
// assignment and length limits of the prefix codes, the code-length schemes, and the range
// encoder with its models read back by the codec's range decoder.
#include <gtest/gtest.h>

#include <algorithm>
#include <queue>
#include <vector>

#include "codec/coding/huff_table.h"
#include "codec/coding/range_decoder.h"
#include "pack/coding/bit_writer.h"
#include "pack/coding/prefix_code.h"
#include "pack/coding/range_encoder.h"
#include "support/memory_host.h"

namespace vlr::pack {
namespace {

using test::MemoryHost;

// Reads a stream back through the codec's bit reader.
struct Reader {
  MemoryHost host;
  codec::BitReader bits;
  explicit Reader(const std::vector<u8>& bytes) : host(bytes) {
    host.job.packedRemaining = bytes.size();
    bits.Create(&host);
    bits.Start();
  }
};

TEST(BitWriter, FirstBitIsTheTopBitOfTheFourthByte) {
  // A stream whose first four bytes are 01 00 00 06: first bit 0, first byte read 0x06.
  std::vector<u8> out;
  BitWriter w(out);
  w.Put(0x06, 8);
  w.Put(0x000001, 24);
  EXPECT_EQ(out, (std::vector<u8>{0x01, 0x00, 0x00, 0x06}));
  // A lone bit is padded to a whole word.
  std::vector<u8> one;
  BitWriter w1(one);
  w1.Put(1, 1);
  EXPECT_TRUE(one.empty());
  w1.Finish();
  EXPECT_EQ(one, (std::vector<u8>{0x00, 0x00, 0x00, 0x80}));
}

TEST(BitWriter, FieldsOfEveryWidthReadBackAcrossWords) {
  std::vector<u8> out;
  BitWriter w(out);
  std::vector<std::pair<u32, u32>> fields;
  u32 seed = 12345;
  for (int i = 0; i < 5000; ++i) {
    seed = seed * 1103515245 + 12345;
    const u32 n = (seed >> 8) % 33;
    const u32 v = n == 32 ? seed : (seed ^ (seed << 7)) & ((1u << n) - 1);
    fields.push_back({v, n});
    w.Put(v, n);  // (values wider than n are cut by Put itself)
  }
  EXPECT_EQ(w.BitCount() % 32 == 0, out.size() * 8 == w.BitCount());
  w.Finish();
  EXPECT_EQ(out.size() % 4, 0u);
  Reader r(out);
  for (auto [v, n] : fields) ASSERT_EQ(r.bits.Read(n), v);
}

TEST(PrefixCode, CanonicalAssignment) {
  struct Case {
    std::vector<u8> lengths;
    std::vector<u32> codes;
  } cases[] = {
      {{1, 1}, {0b0, 0b1}},                           // lower half first symbol, upper second
      {{2, 1, 3, 3}, {0b10, 0b0, 0b110, 0b111}},      // shorter codes first
      {{0, 2, 0, 2, 2, 2}, {0, 0b00, 0, 0b01, 0b10, 0b11}},  // absent symbols skipped
  };
  for (const Case& c : cases) {
    std::vector<u32> codes(c.lengths.size());
    AssignCodes(c.lengths.data(), static_cast<u32>(c.lengths.size()), codes.data());
    for (std::size_t s = 0; s < codes.size(); ++s) {
      if (c.lengths[s]) {
        EXPECT_EQ(codes[s], c.codes[s]) << "symbol " << s;
      }
    }
  }
}

// Kraft sum in units of 2^-limit; a complete code sums to exactly 2^limit.
u64 Kraft(const std::vector<u8>& lengths, u32 limit) {
  u64 sum = 0;
  for (u8 l : lengths)
    if (l) sum += u64{1} << (limit - l);
  return sum;
}

// Cost of an unrestricted Huffman code, by the classic merge of the two lightest nodes.
u64 HuffmanCost(const std::vector<u32>& counts) {
  std::priority_queue<u64, std::vector<u64>, std::greater<u64>> q;
  for (u32 c : counts)
    if (c) q.push(c);
  u64 cost = 0;
  while (q.size() > 1) {
    const u64 a = q.top();
    q.pop();
    const u64 b = q.top();
    q.pop();
    cost += a + b;
    q.push(a + b);
  }
  return cost;
}

TEST(PrefixCode, LengthsAreCompleteLimitedAndOptimal) {
  struct Case {
    const char* name;
    std::vector<u32> counts;
    u32 limit;
  };
  std::vector<Case> cases;
  std::vector<u32> fib(40);
  fib[0] = fib[1] = 1;
  for (std::size_t i = 2; i < fib.size(); ++i) fib[i] = fib[i - 1] + fib[i - 2];
  cases.push_back({"fibonacci, 15-bit limit binds", fib, 15});
  std::vector<u32> pre(19, 1);
  pre[0] = 100000;
  cases.push_back({"skewed pre-code, 7-bit limit binds", pre, 7});
  std::vector<u32> text(311, 0);
  u32 seed = 7;
  for (u32 s = 0; s < 311; ++s) {
    seed = seed * 69069 + 1;
    text[s] = s % 3 == 0 ? 0 : (seed >> 16) % (s < 128 ? 5000 : 50) + 20;
  }
  cases.push_back({"main alphabet, limit does not bind", text, 15});
  for (const Case& c : cases) {
    const u32 n = static_cast<u32>(c.counts.size());
    std::vector<u8> lengths(n);
    BuildCodeLengths(c.counts.data(), n, c.limit, lengths.data());
    EXPECT_EQ(Kraft(lengths, c.limit), u64{1} << c.limit) << c.name;
    EXPECT_LE(*std::max_element(lengths.begin(), lengths.end()), c.limit) << c.name;
    for (u32 s = 0; s < n; ++s) EXPECT_EQ(lengths[s] != 0, c.counts[s] != 0) << c.name;
    const u64 cost = CodedBits(c.counts.data(), lengths.data(), n);
    EXPECT_GE(cost, HuffmanCost(c.counts)) << c.name;
    // The fast construction is as good as package-merge, limited or not.
    std::vector<u8> merged(n);
    PackageMergeLengths(c.counts.data(), n, c.limit, merged.data());
    EXPECT_EQ(cost, CodedBits(c.counts.data(), merged.data(), n)) << c.name;
    if (c.name[0] == 'm') {
      EXPECT_EQ(cost, HuffmanCost(c.counts)) << c.name;
    }
  }
  // Fibonacci counts force a depth of 39 without a limit; with it, package-merge is still
  // within a few percent of the unlimited optimum.
  std::vector<u8> lengths(fib.size());
  BuildCodeLengths(fib.data(), 40, 15, lengths.data());
  EXPECT_LT(CodedBits(fib.data(), lengths.data(), 40), HuffmanCost(fib) * 103 / 100);
}

TEST(PrefixCode, FewerThanTwoSymbolsStillMakeACompleteCode) {
  const std::vector<std::vector<u32>> cases = {std::vector<u32>(25, 0),
                                               {0, 0, 0, 9, 0}, {4, 0, 0}};
  for (const auto& counts : cases) {
    std::vector<u8> lengths(counts.size());
    BuildCodeLengths(counts.data(), static_cast<u32>(counts.size()), 15, lengths.data());
    EXPECT_EQ(Kraft(lengths, 15), u64{1} << 15);
    for (std::size_t s = 0; s < counts.size(); ++s) {
      if (counts[s]) {
        EXPECT_EQ(lengths[s], 1);
      }
    }
  }
}

TEST(CodeLengths, DeltaSchemeBits) {
  // First length 5, then 0 (same), 10 (+1), 1101 (+2), 1100 (-1): 5, 5, 6, 8, 7.
  const u8 lengths[] = {5, 5, 6, 8, 7, 15, 15};
  std::vector<u8> out;
  BitWriter w(out);
  WriteDeltaLengths(w, lengths, 7);
  EXPECT_EQ(w.BitCount(), DeltaLengthsBits(lengths, 7));
  w.Finish();
  Reader r(out);
  EXPECT_EQ(r.bits.Read(4), 5u);
  EXPECT_EQ(r.bits.Read(1), 0b0u);
  EXPECT_EQ(r.bits.Read(2), 0b10u);
  EXPECT_EQ(r.bits.Read(4), 0b1101u);
  EXPECT_EQ(r.bits.Read(4), 0b1100u);
  EXPECT_EQ(r.bits.Read(7), 0b1111111u);  // 111 and the length 15
  EXPECT_EQ(r.bits.Read(1), 0b0u);
}

TEST(CodeLengths, PreCodedListsReadBackOneByOne) {
  // Lists that end and start with zeros and repeats: no run may cross from one into the
  // next (the decoder drops what passes the end of a list).
  std::vector<std::vector<u8>> lists = {
      {3, 3, 3, 3, 3, 3, 3, 3, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0, 0, 2, 2, 2, 2, 1, 0, 0},
      std::vector<u8>(200, 0), {1, 1}};
  lists[2][150] = 1;
  lists[2][151] = 1;
  PreCodedLengths pre;
  for (const auto& l : lists) pre.Add(l.data(), static_cast<u32>(l.size()));
  pre.Finish();
  std::vector<u8> out;
  BitWriter w(out);
  pre.Write(w);
  EXPECT_EQ(w.BitCount(), pre.Bits());
  w.Finish();
  Reader r(out);
  codec::HuffTable preCode;
  ASSERT_TRUE(codec::CreateTable(preCode, 19, 7));
  ASSERT_TRUE(codec::ReadFixedLengths(preCode, r.bits, 4));
  for (const auto& l : lists) {
    codec::HuffTable t;
    ASSERT_TRUE(codec::CreateTable(t, static_cast<u32>(l.size()), 15));
    codec::ReadPreCodeLengths(t, preCode, r.bits);  // the build may refuse: lengths count here
    for (std::size_t s = 0; s < l.size(); ++s) EXPECT_EQ(t.lengths[s], l[s]) << s;
  }
}

TEST(RangeEncoder, ModelsReadBackThroughTheRangeDecoder) {
  // Skewed symbols (range shrinks fast, clamps at the 2^16 rule) interleaved with bits,
  // nibble bytes and direct bits, then plain bits after the coder's last byte.
  std::vector<u8> out;
  BitWriter w(out);
  RangeEncoder rc(w);
  FreqModelEncoder sym(256, 8, 4096);
  FreqModelEncoder small(16, 1, 511);
  BitModelEncoder bit(4, 255);
  NibbleByteModelEncoder nib(2, 1024);
  std::vector<u32> values;
  u32 seed = 99;
  for (int i = 0; i < 20000; ++i) {
    seed = seed * 1664525 + 1013904223;
    const u32 s = (seed >> 24) < 200 ? (seed >> 8) % 3 : (seed >> 8) % 256;
    values.push_back(s);
    sym.Encode(rc, s);
    small.Encode(rc, s & 15);
    bit.Encode(rc, s & 1);
    nib.Encode(rc, s ^ 0x5A);
    rc.DirectBits(s, 14);
  }
  rc.Finish();
  w.Put(0x2A5, 10);
  w.Finish();

  Reader r(out);
  codec::RangeDecoder dec;
  dec.Attach(&r.bits, &r.host);
  codec::FreqModel dsym, dsmall;
  codec::BitModel dbit;
  codec::NibbleByteModel dnib;
  ASSERT_TRUE(dsym.Create(&dec, 256, 8, 4096));
  ASSERT_TRUE(dsmall.Create(&dec, 16, 1, 511));
  dbit.Create(&dec, 4, 255);
  ASSERT_TRUE(dnib.Create(&dec, 2, 1024));
  dec.Start();
  for (u32 s : values) {
    ASSERT_EQ(dsym.DecodeSymbol(), s);
    ASSERT_EQ(dsmall.DecodeSymbol(), s & 15);
    ASSERT_EQ(dbit.DecodeBit(), s & 1);
    ASSERT_EQ(dnib.DecodeByte(), s ^ 0x5A);
    ASSERT_EQ(dec.DirectBits(14), s & 0x3FFF);
  }
  EXPECT_EQ(r.host.result, kResultOk);
  EXPECT_EQ(r.bits.Read(10), 0x2A5u);  // the stream goes on right after the coder's bytes
}

}  // namespace
}  // namespace vlr::pack
