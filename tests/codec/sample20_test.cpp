// Sample decoder of format version 20, method 5: hand-built streams with results worked out
// from the format's rules (verbatim bytes, stereo modes, each predictor, Rice coding, the
// 8-bit predictor's switch), the corrupt and hostile cases, and round trips of synthetic
// signals through our encoder, compared byte for byte.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "codec/samples/sample_decoder20.h"
#include "codec/stream_writer.h"
#include "common/crc32.h"
#include "pack/samples/sample_encoder20.h"
#include "support/corpus.h"
#include "support/memory_host.h"

namespace vlr::codec {
namespace {

using test::BitWriter;
using test::MemoryHost;

// Owns the host, the bit reader and the decoder for as long as the test needs them, so several
// entries can run through one decoder. The members are declared in order of use: the decoder is
// initialised with the other two, and reverse destruction removes it first.
struct Harness {
  MemoryHost host;
  BitReader bits;
  SampleDecoder20 dec;
  Harness() {
    // EXPECT rather than ASSERT, because the fatal form returns from the function and gtest does
    // not allow that in a constructor.
    EXPECT_TRUE(bits.Create(&host));
    EXPECT_TRUE(dec.Init(bits, host));
  }
  // Decodes one entry of `size` output bytes; returns what was written.
  std::vector<u8> Decode(const std::vector<u8>& packed, u64 size) {
    host.BeginEntry(packed, size);
    dec.Run(DecodeRequest{});
    return host.output;
  }
};

// Writes the 18 bytes that open a stream: three 32-bit counts (12 bytes), three single-byte fields
// and three zero bytes. Tests that rebuild the CRC or skip the header rely on that length of 18.
void PutHeader(BitWriter& w, u32 leading, u32 trailing, u32 d, u32 channels, u32 bits, u32 flags = 0) {
  for (u32 v : {leading, trailing, d})
    for (u32 i = 0; i < 4; ++i) w.PutByte((v >> (8 * i)) & 255);
  w.PutByte(channels);
  w.PutByte(bits);
  w.PutByte(flags);
  for (int i = 0; i < 3; ++i) w.PutByte(0);
}

// A residual with a fixed parameter k: sign, q zero bits and a one, k low bits.
void PutRice(BitWriter& w, i32 v, u32 k) {
  // The magnitude is coded apart from the sign. With k = 4, 100 is 6 * 16 + 4: sign 0, six zeros,
  // a one, then 0100. -7 has no zeros at all: sign 1, a one, then 0111.
  const u32 m = static_cast<u32>(v < 0 ? -v : v);
  w.Put(v < 0 ? 1 : 0, 1);
  for (u32 q = m >> k; q > 0; --q) w.Put(0, 1);
  w.Put(1, 1);
  // With k = 0 the mask is 0 and the width is 0, so the code ends at the one that closes the unary
  // part.
  w.Put(m & ((1u << k) - 1), k);
}

// A fixed-order subframe with a fixed Rice parameter.
void PutFixed(BitWriter& w, u32 order, const std::vector<i32>& r, u32 k = 4) {
  w.Put(0, 1);
  w.Put(order, 3);
  w.Put(0, 1);
  w.Put(k, 4);
  for (i32 v : r) PutRice(w, v, k);
}

// Opens a block that states its own length: a set flag bit, two bits of stereo mode and a 13-bit
// count. Thirteen bits reach 8191, so the tests can also announce lengths the decoder has to
// refuse, such as 4609.
void PutBlock(BitWriter& w, u32 n, u32 mode = 0) {
  w.Put(1, 1);
  w.Put(mode, 2);
  w.Put(n, 13);
}

// Turns sample values into the bytes the decoder should write, low byte first. Only the low 16
// bits survive the casts, so -7 becomes F9 FF.
std::vector<u8> Le16(const std::vector<i32>& v) {
  std::vector<u8> b;
  for (i32 x : v) {
    b.push_back(static_cast<u8>(x));
    b.push_back(static_cast<u8>(x >> 8));
  }
  return b;
}

// Where the j-th byte the bit reader delivers lies in the packed bytes (little-endian words
// read from their top bit).
std::size_t StreamByte(std::size_t j) { return (j & ~std::size_t{3}) | (3 - (j & 3)); }

// The first n bytes in the order the bit reader delivers them.
std::vector<u8> StreamBytes(const std::vector<u8>& packed, std::size_t n) {
  std::vector<u8> v;
  // Each group of four is reversed: j = 0, 1, 2, 3 picks packed bytes 3, 2, 1, 0, and j = 8 picks
  // byte 11. Both n and the word around the last byte must lie inside the packed data.
  for (std::size_t j = 0; j < n; ++j) v.push_back(packed[StreamByte(j)]);
  return v;
}

// The entry CRC as the tests expect it: one running value over the header bytes and then the
// output, in that order. It starts from kCrcStart and no closing step is applied, since it is
// compared with the running value in the job.
u32 CrcOf(const std::vector<u8>& a, const std::vector<u8>& b) {
  u32 crc = Crc32Update(kCrcStart, a.data(), a.size());
  return Crc32Update(crc, b.data(), b.size());
}

// Nothing is written here, so a CRC over the output alone would still hold its start value. The
// match shows that the 18 header bytes are counted, in the order the bit reader delivers them.
TEST(Sample20, HeaderOnlyEntryCountsItsHeaderInTheCrc) {
  BitWriter w;
  PutHeader(w, 0, 0, 0, 1, 16);
  const std::vector<u8> packed = w.Finish();
  Harness h;
  EXPECT_TRUE(h.Decode(packed, 0).empty());
  EXPECT_EQ(h.host.result, kResultOk);
  EXPECT_EQ(h.host.job.crc, CrcOf(StreamBytes(packed, 18), {}));
}

TEST(Sample20, VerbatimBytesSurroundTheSamples) {
  BitWriter w;
  // 3 leading bytes, 6 sample bytes (three 16-bit samples) and 2 trailing bytes make the 11 bytes
  // of output.
  PutHeader(w, 3, 2, 6, 1, 16);
  for (u32 b : {'R', 'I', 'F'}) w.PutByte(b);
  PutBlock(w, 3);
  PutFixed(w, 1, {100, -7, 20});  // x = 100, 93, 113
  for (u32 b : {'x', 'y'}) w.PutByte(b);
  const std::vector<u8> packed = w.Finish();
  Harness h;
  const std::vector<u8> out = h.Decode(packed, 11);
  std::vector<u8> want = {'R', 'I', 'F'};
  for (u8 b : Le16({100, 93, 113})) want.push_back(b);
  want.push_back('x');
  want.push_back('y');
  EXPECT_EQ(out, want);
  EXPECT_EQ(h.host.result, kResultOk);
  // The leading and trailing bytes are counted as part of the output, after the header.
  EXPECT_EQ(h.host.job.crc, CrcOf(StreamBytes(packed, 18), want));
}

// Each case is the first block of a new decoder, so samples before the start count as zero. The
// expected values depend on that: order 1 turns 5, -3, 7 into 5, 5 - 3 = 2 and 2 + 7 = 9.
TEST(Sample20, FixedOrdersReconstructFromZeroHistory) {
  struct Case {
    u32 order;
    std::vector<i32> r, x;
  } cases[] = {
      {0, {5, -3, 7}, {5, -3, 7}},
      {1, {5, -3, 7}, {5, 2, 9}},
      {2, {5, -3, 7}, {5, 7, 16}},                // 2*5-0-3, 2*7-5+7
      {3, {5, -3, 7, 1}, {5, 12, 28, 54}},       // 3*(5-0)+0-3, 3*(12-5)+0+7, 3*(28-12)+5+1
      // Adaptive differencing: all sums start equal, so the first residuals are second
      // differences; after 5 and 1 the sums are E0 = 16, E1 = 11, E2 = 6.
      {4, {5, 1}, {5, 11}},
  };
  for (const Case& c : cases) {
    BitWriter w;
    const u32 n = static_cast<u32>(c.r.size());
    PutHeader(w, 0, 0, 2 * n, 1, 16);
    PutBlock(w, n);
    PutFixed(w, c.order, c.r);
    Harness h;
    EXPECT_EQ(h.Decode(w.Finish(), 2 * n), Le16(c.x)) << "order " << c.order;
    EXPECT_EQ(h.host.result, kResultOk);
  }
}

// The value added at the end comes from the previous x, the sample before this last step, and not
// from the previous output. In the first case x = 4, 5, 3, 6, so the third output is 3 + (3 * 5 >>
// 2) = 6; using the output 8 instead would give 3 + 6 = 9.
TEST(Sample20, LpcPredictsThenAddsThreeQuartersOfThePreviousSample) {
  struct Case {
    std::vector<i32> coefficients;
    u32 shift;
    bool preEmphasis;
    std::vector<i32> r, out;
  } cases[] = {
      // x = 4, (2*4>>1)+1 = 5, (10>>1)-2 = 3, (6>>1)+3 = 6; then x + (3*x[-1] >> 2).
      {{2}, 1, false, {4, 1, -2, 3}, {4, 8, 6, 8}},
      // r' = 4, 1+2, -2+0, 3+(-2>>1): x = 4, 7, 5, 7; out 4, 7+3, 5+5, 7+3.
      {{2}, 1, true, {4, 1, -2, 3}, {4, 10, 10, 10}},
      // Arithmetic shifts: 3*(-3) >> 2 is -3.
      {{1}, 0, false, {-3, 0}, {-3, -6}},
      // Order 2 with a negative coefficient: x = 1, 2, (3*2 - 1) + 0 = 5 -> 1, 2+0, 5+1.
      {{3, -1}, 0, false, {1, 2, 0}, {1, 2, 6}},
      // An order above the block length sends every sample as its residual.
      {{1, 1, 1, 1}, 0, false, {8, 8}, {8, 14}},
  };
  for (const Case& c : cases) {
    BitWriter w;
    const u32 n = static_cast<u32>(c.r.size());
    PutHeader(w, 0, 0, 2 * n, 1, 16);
    PutBlock(w, n);
    w.Put(1, 1);
    // The order is stored less one, so five bits cover orders 1 to 32.
    w.Put(static_cast<u32>(c.coefficients.size()) - 1, 5);
    // The width counts the sign bit. Five bits leave four for the magnitude, enough for values up
    // to 15, and the largest coefficient in the table is 3.
    const u32 width = 5;
    w.Put(width, 6);
    for (i32 v : c.coefficients) {
      w.Put(v < 0 ? 1 : 0, 1);
      w.Put(static_cast<u32>(v < 0 ? -v : v), width - 1);
    }
    w.Put(c.shift, 4);
    w.Put(c.preEmphasis ? 1 : 0, 1);
    // From here the subframe is coded like a fixed-order one: a zero bit for a fixed Rice
    // parameter, the parameter in four bits, then the residuals.
    w.Put(0, 1);
    w.Put(3, 4);
    for (i32 v : c.r) PutRice(w, v, 3);
    Harness h;
    EXPECT_EQ(h.Decode(w.Finish(), 2 * n), Le16(c.out)) << c.r[0] << " " << c.preEmphasis;
    EXPECT_EQ(h.host.result, kResultOk);
  }
}

// Order 0 stores a sample as its own residual, so a and b are exactly what the mode combines. Mode
// 1 gives a and a - b, mode 2 gives a + b and a. Mode 3 takes a as the halved sum and b as the
// difference; the low bit of b restores the bit lost in halving, which is the +1 in the worked
// rows.
TEST(Sample20, StereoModesCombineTheTwoChannels) {
  struct Case {
    u32 mode, flags;
    i32 a, b, left, right;
  } cases[] = {
      {0, 0, 1000, -2000, 1000, -2000},
      {1, 0, 1000, 300, 1000, 700},
      {1, 0, -32768, 1, -32768, 32767},  // 16-bit wrap-around
      {2, 0, 1000, 300, 1300, 1000},
      {2, 0, 32767, 1, -32768, 32767},
      {3, 0, 100, 7, 104, 97},     // mid 100, side 7: (200+1+7)>>1, (200+1-7)>>1
      {3, 0, -5, -3, -6, -3},      // (-10+1-3)>>1, (-10+1+3)>>1
      {3, 1, 100, 7, 100, 7},      // no decorrelation: the mode bits are read and ignored
  };
  for (const Case& c : cases) {
    BitWriter w;
    PutHeader(w, 0, 0, 4, 2, 16, c.flags);
    PutBlock(w, 1, c.mode);
    // With k = 15 the largest magnitude here, 32768, needs a single zero in its unary part.
    PutFixed(w, 0, {c.a}, 15);
    PutFixed(w, 0, {c.b}, 15);
    Harness h;
    EXPECT_EQ(h.Decode(w.Finish(), 4), Le16({c.left, c.right})) << "mode " << c.mode;
    EXPECT_EQ(h.host.result, kResultOk);
  }
}

// A clear flag bit means that no count follows the mode and the block has the full length of 4608.
// The second block states its count of 2, so a wrong implicit length would misread that block's
// header as residuals, or the reverse.
TEST(Sample20, ImplicitBlocksHold4608SamplesPerChannel) {
  BitWriter w;
  PutHeader(w, 0, 0, 2 * (4608 + 2), 1, 16);
  w.Put(0, 1);
  w.Put(0, 2);
  PutFixed(w, 1, std::vector<i32>(4608, 1), 0);  // a ramp 1..4608
  PutBlock(w, 2);
  PutFixed(w, 0, {-1, -2});
  Harness h;
  std::vector<i32> want;
  for (i32 i = 1; i <= 4608; ++i) want.push_back(i);
  want.push_back(-1);
  want.push_back(-2);
  EXPECT_EQ(h.Decode(w.Finish(), 2 * (4608 + 2)), Le16(want));
  EXPECT_EQ(h.host.result, kResultOk);
}

// The parameter is never stored in this mode, so decoder and test must agree on it at every
// residual. A zero takes k + 2 bits, so one wrong parameter shifts the rest of the stream and
// spoils the output.
TEST(Sample20, AdaptiveRiceStartsAtNineAndFallsToZeroOverSilence) {
  // Parameters over a run of zero residuals, worked out from the mean's rule: 9 once, then
  // each lower one for the given number of residuals, reaching 0 at the 185th.
  const std::pair<u32, u32> runs[] = {{9, 1}, {8, 21}, {7, 22}, {6, 22}, {5, 22},
                                      {4, 23}, {3, 23}, {2, 23}, {1, 27}, {0, 16}};
  BitWriter w;
  PutHeader(w, 0, 0, 2 * 201, 1, 16);
  PutBlock(w, 201);
  w.Put(0, 1);
  w.Put(0, 3);
  // A set bit selects the adaptive parameter, and no 4-bit value follows it.
  w.Put(1, 1);
  for (auto [k, count] : runs)
    for (u32 i = 0; i < count; ++i) PutRice(w, 0, k);
  // The runs add up to 200 zeros, making this the 201st residual. Its code is 0, 000, 1, which
  // yields 3 only if the parameter has really reached 0.
  PutRice(w, 3, 0);  // the last residual: 3 with no low bits
  Harness h;
  std::vector<i32> want(200, 0);
  want.push_back(3);
  EXPECT_EQ(h.Decode(w.Finish(), 2 * 201), Le16(want));
  EXPECT_EQ(h.host.result, kResultOk);
}

// ---- 8-bit samples ----

std::vector<u8> Pack(const std::vector<u8>& data, const pack::SampleLayout& layout) {
  // A new encoder for each call, so no stream depends on what was packed before it.
  return pack::SampleEncoder20().Encode(data.data(), layout);
}

// The argument d is the number of sample bytes over all channels, not a count of samples or
// frames. The buffer given to Pack holds the leading bytes, then these, then the trailing ones.
pack::SampleLayout Layout(u32 bits, u32 channels, u32 d, u32 leading = 0, u32 trailing = 0) {
  pack::SampleLayout l;
  l.bits = bits;
  l.channels = channels;
  l.sampleBytes = d;
  l.leading = leading;
  l.trailing = trailing;
  return l;
}

TEST(Sample20, EightBitStereoWithAnOddCountLeavesTheLastByteUndecoded) {
  std::vector<u8> data(101);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<u8>(i * 3);
  // Packed as 100 bytes, then announced as 101: the decoder takes 50 pairs, no more.
  std::vector<u8> packed = Pack(data, Layout(8, 2, 100, 0, 0));
  // Byte 8 of the header, in reading order, is the low byte of the sample count, and StreamByte(8)
  // = 11 is its place in the packed data. Changing that one byte is enough because 100 and 101
  // both fit in it.
  packed[StreamByte(8)] = 101;
  Harness h;
  const std::vector<u8> out = h.Decode(packed, 101);
  EXPECT_EQ(out, std::vector<u8>(data.begin(), data.begin() + 100));
  EXPECT_EQ(h.host.result, kResultOk);
}

// ---- corrupt and hostile streams ----

TEST(Sample20, CorruptStreamsEndWithTheirResultCode) {
  struct Case {
    const char* name;
    ResultCode code;
    void (*build)(BitWriter&);
  } cases[] = {
      {"12 bits per sample", kResultMethodUnknown, [](BitWriter& w) { PutHeader(w, 0, 0, 4, 1, 12); }},
      {"no channels", kResultBadData, [](BitWriter& w) { PutHeader(w, 0, 0, 4, 0, 16); }},
      {"33 channels", kResultBadData, [](BitWriter& w) { PutHeader(w, 0, 0, 66, 33, 16); }},
      {"odd 16-bit count", kResultBadData, [](BitWriter& w) { PutHeader(w, 0, 0, 5, 1, 16); }},
      {"8-bit count not a multiple of 3 channels", kResultBadData,
       [](BitWriter& w) { PutHeader(w, 0, 0, 4, 3, 8); for (int i = 0; i < 8; ++i) w.PutByte(0); }},
      {"empty block", kResultBadData, [](BitWriter& w) { PutHeader(w, 0, 0, 4, 1, 16); PutBlock(w, 0); }},
      {"block of 4609", kResultBadData,
       [](BitWriter& w) { PutHeader(w, 0, 0, 2 * 4609, 1, 16); PutBlock(w, 4609); }},
      {"block longer than the samples left", kResultBadData,
       [](BitWriter& w) { PutHeader(w, 0, 0, 4, 1, 16); PutBlock(w, 3); PutFixed(w, 0, {1, 2, 3}); }},
      {"fixed order 5", kResultBadData,
       [](BitWriter& w) { PutHeader(w, 0, 0, 2, 1, 16); PutBlock(w, 1); PutFixed(w, 5, {1}); }},
      {"coefficient width 0", kResultBadData,
       [](BitWriter& w) { PutHeader(w, 0, 0, 2, 1, 16); PutBlock(w, 1); w.Put(1, 1); w.Put(0, 5); w.Put(0, 6); }},
      {"coefficient width 33", kResultBadData,
       [](BitWriter& w) { PutHeader(w, 0, 0, 2, 1, 16); PutBlock(w, 1); w.Put(1, 1); w.Put(0, 5); w.Put(33, 6); }},
      {"residual beyond 31 bits", kResultBadData, [](BitWriter& w) {
         PutHeader(w, 0, 0, 2, 1, 16);
         PutBlock(w, 1);
         // Order 0 with a fixed parameter of 15, so the value is q * 32768 plus the low bits, and
         // q = 65536 makes it 2^31, one more than 31 bits can hold.
         w.Put(0, 1); w.Put(0, 3); w.Put(0, 1); w.Put(15, 4);
         w.Put(0, 1);
         for (int i = 0; i < 65536; ++i) w.Put(0, 1);  // q = 65536 with k = 15
         // The code is completed, so the failure comes from the size of the value and not from the
         // end of the data.
         w.Put(1, 1);
         w.Put(0, 15);
       }},
      {"stream ends in a unary run", kResultBadData, [](BitWriter& w) {
         PutHeader(w, 0, 0, 2, 1, 16);
         PutBlock(w, 1);
         w.Put(0, 1); w.Put(0, 3); w.Put(0, 1); w.Put(0, 4);
         w.Put(0, 1);
       }},
      {"stream ends in the verbatim bytes", kResultBadData,
       [](BitWriter& w) { PutHeader(w, 40000, 0, 0, 1, 16); }},
      {"counts beyond the entry's size", kResultBadData,
       [](BitWriter& w) { PutHeader(w, 0, 0, 0x7FFFFFFE, 1, 16); }},
  };
  for (const Case& c : cases) {
    BitWriter w;
    c.build(w);
    Harness h;
    // The name is compared as a string because == on two char pointers would compare addresses.
    // 40000 is enough for every other row, including the one with 40000 leading bytes, so only the
    // named case runs into the entry's size.
    const u64 size = std::string(c.name) == "counts beyond the entry's size" ? 100 : 40000;
    // Zero padding past the end of the stream: a decoder that ran on would meet it.
    h.Decode(w.Finish(0), size);
    EXPECT_EQ(h.host.result, c.code) << c.name;
    // The limit on the output holds for failed entries too, whatever counts the header claims.
    EXPECT_LE(h.host.output.size(), size) << c.name;
  }
}

TEST(Sample20, CorruptEightBitDataIsCaughtByTheModels) {
  // Range-coded bytes that no model can place: 0xFF.. as the code value lies beyond every
  // total once the range has been divided.
  BitWriter w;
  PutHeader(w, 0, 0, 1000, 1, 8);
  // The first four of these bytes become the code value 0xFFFFFFFF. With a total of 16, for
  // instance, the range divides to 0x0FFFFFFF, and the code divided by that is 16, just past the
  // last valid value of 15.
  for (int i = 0; i < 64; ++i) w.PutByte(0xFF);
  Harness h;
  h.Decode(w.Finish(0), 1000);
  EXPECT_EQ(h.host.result, kResultBadData);
}

TEST(Sample20, OutputStopsAtTheEntrysSizeAndTrailingBytesFollowAnError) {
  // A fixed order 5 subframe fails; the two trailing bytes are still read and written.
  BitWriter w;
  PutHeader(w, 0, 2, 2, 1, 16);
  PutBlock(w, 1);
  w.Put(0, 1);
  // Nothing of the subframe follows the order, because decoding gives up there. Further fields
  // would be taken for the trailing bytes.
  w.Put(5, 3);
  for (u32 b : {0xAB, 0xCD}) w.PutByte(b);
  Harness h;
  const std::vector<u8> out = h.Decode(w.Finish(), 4);
  EXPECT_EQ(h.host.result, kResultBadData);
  // The failed sample leaves no filler: the trailing bytes come first in the output, which is 2
  // bytes long instead of 4.
  EXPECT_EQ(out, (std::vector<u8>{0xAB, 0xCD}));
}

// ---- round trips through our encoder ----

std::vector<u8> Signal16(u32 channels, u32 frames, u32 kind, u32 seed) {
  // The seed makes runs repeatable with one standard library. Others may draw different normal
  // values from it, which does no harm since the tests compare the output with the generated input
  // and not with stored data.
  std::mt19937 gen(seed);
  std::normal_distribution<double> noise(0, 1);
  std::vector<i32> v;
  for (u32 i = 0; i < frames; ++i)
    for (u32 c = 0; c < channels; ++c) {
      double s = 0;
      switch (kind) {
        case 0: s = 0; break;                                          // silence
        case 1: s = ((i / 50) & 1) ? 32767 : -32768; break;            // full-scale square
        case 2: s = 12000 * std::sin(i * 0.031 * (c + 1)) + 30 * noise(gen); break;  // tones
        case 3: s = 20000 * noise(gen); break;                         // loud noise
        // The second channel is the first at 97 percent plus small independent noise, so the two
        // are close but never simply copies by design.
        default: s = (c == 0 ? 1 : 0.97) * 9000 * std::sin(i * 0.01) + 2000 * std::sin(i * 0.37) + noise(gen);
      }
      // Loud noise often passes the 16-bit range and is clipped here, before the cast. The limits
      // are long because lround returns long and std::clamp takes a single type.
      v.push_back(static_cast<i32>(std::clamp(std::lround(s), -32768l, 32767l)));
    }
  return Le16(v);
}

TEST(Sample20, RoundTripsOfSyntheticSignals) {
  struct Case {
    const char* name;
    u32 bits, channels, frames, kind, leading, trailing;
  } cases[] = {
      {"silence", 16, 1, 10000, 0, 44, 0},
      {"square wave", 16, 2, 9300, 1, 44, 0},
      {"tones", 16, 1, 20000, 2, 0, 0},
      {"close stereo", 16, 2, 14000, 4, 44, 3},
      {"loud noise", 16, 2, 5000, 3, 0, 0},
      {"one sample", 16, 1, 1, 2, 0, 0},
      {"one frame of 32 channels", 16, 32, 1, 3, 0, 0},
      {"five channels", 16, 5, 6000, 2, 7, 1},
      {"32 channels", 16, 32, 5000, 4, 0, 0},
      {"8-bit mono", 8, 1, 3000, 2, 44, 0},
      {"8-bit stereo", 8, 2, 4000, 4, 44, 1},
      {"8-bit three channels", 8, 3, 1500, 3, 0, 2},
      {"8-bit silence", 8, 1, 700, 0, 0, 0},
      {"no samples", 16, 2, 0, 0, 10, 10},
  };
  // One harness serves all the rows, so a decoder that kept history or models from the previous
  // entry would fail on the next. The rows also switch between 16 and 8 bits and between channel
  // counts.
  Harness h;
  for (const Case& c : cases) {
    std::vector<u8> samples = Signal16(c.channels, c.frames, c.kind, c.frames);
    if (c.bits == 8) {
      std::vector<u8> bytes;
      // Keeps the high byte of each 16-bit sample and moves it to unsigned form: -32768 becomes 0,
      // silence becomes 128 and 32767 becomes 255.
      for (std::size_t i = 1; i < samples.size(); i += 2) bytes.push_back(static_cast<u8>(samples[i] + 128));
      samples = bytes;
    }
    std::vector<u8> data(c.leading, 'h');
    data.insert(data.end(), samples.begin(), samples.end());
    data.insert(data.end(), c.trailing, 't');
    const auto layout = Layout(c.bits, c.channels, static_cast<u32>(samples.size()), c.leading, c.trailing);
    const std::vector<u8> packed = Pack(data, layout);
    ASSERT_FALSE(packed.empty()) << c.name;
    EXPECT_EQ(h.Decode(packed, data.size()), data) << c.name;
    EXPECT_EQ(h.host.result, kResultOk) << c.name;
    const auto head = pack::PcmHeaderBytes(layout);
    // The expected CRC uses header bytes computed from the layout, so it also checks that the
    // encoder wrote the header the layout describes.
    EXPECT_EQ(h.host.job.crc, CrcOf(std::vector<u8>(head.begin(), head.end()), data)) << c.name;
    // Noise has little to predict, and in short inputs the header and block fields weigh too much,
    // so neither is held to half the size.
    if (c.kind != 3 && c.frames >= 1000) {
      EXPECT_LT(packed.size(), data.size() / 2) << c.name;
    }
  }
}

// The first block of a packed 16-bit stream without leading bytes: its stereo mode and the
// kind of its first subframe (LPC, or the fixed order).
struct FirstBlock {
  u32 mode;
  bool lpc;
  u32 fixedOrder;
};
// Reads the fields in the order PutHeader and PutBlock write them, without running the decoder. It
// works only without leading bytes, since those would stand between the header and the first
// block.
FirstBlock ReadFirstBlock(const std::vector<u8>& packed) {
  MemoryHost host;
  host.BeginEntry(packed, 0);
  BitReader bits;
  EXPECT_TRUE(bits.Create(&host));
  bits.Start();
  for (u32 i = 0; i < 18; ++i) bits.Read(8);
  // Zeroed first, so fixedOrder is 0 when the subframe is LPC and has no such field.
  FirstBlock b{};
  const u32 isExplicit = bits.Read(1);
  b.mode = bits.Read(2);
  // The count is present only in blocks that state their length; reading it regardless would take
  // 13 bits of the subframe.
  if (isExplicit) bits.Read(13);
  b.lpc = bits.Read(1) != 0;
  if (!b.lpc) b.fixedOrder = bits.Read(3);
  return b;
}

// The expected order is the lowest whose residuals vanish after the first few samples: a constant
// has zero first differences (order 1), a ramp zero second differences (order 2), a parabola zero
// third differences (order 3).
TEST(Sample20, EncoderPicksThePredictorThatFitsTheSignal) {
  struct Case {
    const char* name;
    u32 channels;
    i32 (*left)(i32 i);
    i32 (*right)(i32 i);
    bool lpc;
    u32 fixedOrder;  // when not LPC
    bool stereoMode;  // some mode other than plain
  } cases[] = {
      {"silence", 1, [](i32) { return 0; }, nullptr, false, 0, false},
      {"constant", 1, [](i32) { return 1234; }, nullptr, false, 1, false},
      {"ramp", 1, [](i32 i) { return 7 * i - 20000; }, nullptr, false, 2, false},
      {"parabola", 1, [](i32 i) { return (i - 150) * (i - 150) - 11250; }, nullptr, false, 3, false},
      {"resonant tone", 1, [](i32 i) { return static_cast<i32>(std::lround(20000 * std::sin(i * 0.05) + 3000 * std::sin(i * 0.9))); },
       nullptr, true, 0, false},
      {"same on both sides", 2, [](i32 i) { return static_cast<i32>((i * 7919) % 20011) - 10000; },
       [](i32 i) { return static_cast<i32>((i * 7919) % 20011) - 10000; }, false, 0, true},
  };
  for (const Case& c : cases) {
    std::vector<i32> v;
    // 300 samples: the parabola stays one parabola.
    for (i32 i = 0; i < 300; ++i) {
      v.push_back(c.left(i));
      if (c.channels == 2) v.push_back(c.right(i));
    }
    const std::vector<u8> data = Le16(v);
    const std::vector<u8> packed = Pack(data, Layout(16, c.channels, static_cast<u32>(data.size())));
    const FirstBlock b = ReadFirstBlock(packed);
    EXPECT_EQ(b.mode != 0, c.stereoMode) << c.name;
    // Which signal the first subframe carries depends on the mode chosen, so its predictor is not
    // compared, and the row ends here without a round trip.
    if (c.stereoMode) continue;
    EXPECT_EQ(b.lpc, c.lpc) << c.name;
    if (!c.lpc) {
      EXPECT_EQ(b.fixedOrder, c.fixedOrder) << c.name;
    }
    Harness h;
    EXPECT_EQ(h.Decode(packed, data.size()), data) << c.name;
  }
}

TEST(Sample20, CorpusWavesRoundTrip) {
  Harness h;
  for (const char* name : {"speech16.wav", "music16s.wav", "speech8.wav", "music8s.wav"}) {
    const std::vector<u8> data = test::ReadCorpus(name, 400000);
    // The skip returns from the test, so the first file not found also leaves out those after it.
    if (data.empty()) GTEST_SKIP() << "corpus not found";
    pack::SampleLayout layout;
    ASSERT_TRUE(pack::WaveLayoutOf(data.data(), data.size(), data.size(), layout)) << name;
    EXPECT_EQ(layout.leading, 44u) << name;
    const std::vector<u8> packed = Pack(data, layout);
    EXPECT_EQ(h.Decode(packed, data.size()), data) << name;
    EXPECT_EQ(h.host.result, kResultOk) << name;
    EXPECT_LT(packed.size(), data.size() * 3 / 4) << name;
  }
}

// A wave header: RIFF, a fmt chunk of `fmtLength` bytes (format tag, channels, rate, byte
// rate, block align, bits, then the extensible part), a data chunk of `dataLength`.
std::vector<u8> WaveHeader(u32 tag, u32 channels, u32 bits, u32 dataLength, u32 fmtLength = 16,
                           u32 subFormat = 1, u32 align = 0) {
  std::vector<u8> w;
  auto put = [&w](u32 v, int n) {
    for (int i = 0; i < n; ++i) w.push_back(static_cast<u8>(v >> (8 * i)));
  };
  for (char c : std::string("RIFF")) w.push_back(static_cast<u8>(c));
  // The RIFF size stays 0, as does the byte rate below. The layouts are still accepted, so neither
  // field decides the result.
  put(0, 4);
  for (char c : std::string("WAVEfmt ")) w.push_back(static_cast<u8>(c));
  put(fmtLength, 4);
  put(tag, 2);
  put(channels, 2);
  put(44100, 4);
  put(0, 4);
  // An align of 0 stands for the matching value, channels * bits / 8, which is 4 for 16-bit
  // stereo. Another value makes a header that contradicts itself.
  put(align ? align : channels * bits / 8, 2);
  put(bits, 2);
  // The extensible part adds 2 + 2 + 4 + 2 + 14 = 24 bytes to the basic 16, which gives the fmt
  // length of 40 and a whole header of 68 bytes instead of 44.
  if (fmtLength >= 40) {
    put(22, 2);
    put(bits, 2);
    put(3, 4);
    put(subFormat, 2);
    for (int i = 0; i < 14; ++i) w.push_back(0);
  }
  for (char c : std::string("data")) w.push_back(static_cast<u8>(c));
  put(dataLength, 4);
  return w;
}

// The samples are the announced length cut to what the entry holds and then to whole frames; what
// remains is trailing. With 1002 bytes present and frames of 4, 1000 are samples and 2 trail. The
// odd 8-bit case keeps 998 of 999, and the byte left over joins the one after it.
TEST(Sample20, WaveLayoutFromTheHeader) {
  struct Case {
    const char* name;
    std::vector<u8> head;
    u64 size;
    bool ok;
    u32 leading, samples, trailing, channels, bits;
  } cases[] = {
      {"16-bit stereo", WaveHeader(1, 2, 16, 4000), 44 + 4000, true, 44, 4000, 0, 2, 16},
      {"chunks after the data", WaveHeader(1, 2, 16, 4000), 44 + 4000 + 30, true, 44, 4000, 30, 2, 16},
      {"data shorter than announced", WaveHeader(1, 2, 16, 4000), 44 + 1002, true, 44, 1000, 2, 2, 16},
      {"odd 8-bit stereo data", WaveHeader(1, 2, 8, 999), 44 + 999 + 1, true, 44, 998, 2, 2, 8},
      {"extensible PCM", WaveHeader(0xFFFE, 6, 16, 1200, 40), 68 + 1200, true, 68, 1200, 0, 6, 16},
      {"extensible float", WaveHeader(0xFFFE, 2, 16, 1200, 40, 3), 68 + 1200, false, 0, 0, 0, 0, 0},
      {"float", WaveHeader(3, 1, 16, 400), 444, false, 0, 0, 0, 0, 0},
      {"24 bits", WaveHeader(1, 2, 24, 600), 644, false, 0, 0, 0, 0, 0},
      {"33 channels", WaveHeader(1, 33, 16, 660), 704, false, 0, 0, 0, 0, 0},
      {"block align not the frame", WaveHeader(1, 2, 16, 400, 16, 1, 3), 444, false, 0, 0, 0, 0, 0},
      {"over 4 GiB", WaveHeader(1, 2, 16, 4000), u64{1} << 32, false, 0, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    pack::SampleLayout l;
    // Only the header bytes are passed, with the entry's size as a separate number, so a layout is
    // found without any sample data in memory.
    ASSERT_EQ(pack::WaveLayoutOf(c.head.data(), c.head.size(), c.size, l), c.ok) << c.name;
    if (!c.ok) continue;
    EXPECT_EQ(l.leading, c.leading) << c.name;
    EXPECT_EQ(l.sampleBytes, c.samples) << c.name;
    EXPECT_EQ(l.trailing, c.trailing) << c.name;
    EXPECT_EQ(l.channels, c.channels) << c.name;
    EXPECT_EQ(l.bits, c.bits) << c.name;
  }
}

}  // namespace
}  // namespace vlr::codec
