// Streams of the independent LZ writer decoded in-process by the product's decoder: every
// main symbol, both code-length schemes, two-table and low-distance blocks, the slot tables
// of every window size, multimedia blocks, the filter header with each filter, chunk
// boundaries at window wraps, and solid chains. The expected bytes come from the writer's
// own model of the window, which follows the stream layout, never from the decoder.
#include <gtest/gtest.h>

#include <cmath>

#include "conformance/archive_writer.h"
#include "conformance/decode_harness.h"
#include "conformance/lz_writer.h"

namespace vlr::conf {
namespace {

using lz::Block;
using lz::BlockStyle;
using lz::Copy;
using lz::FilterParams;
using lz::Lit;
using lz::Token;

constexpr u32 kMethod = 3;  // methods 1-4 share one stream format

u16 Window(u32 exponent) { return DictionaryBits(exponent); }

// Decodes a scripted single-entry stream and compares with the writer's window bytes.
void ExpectScript(const std::vector<Block>& blocks, u32 exponent, const char* what) {
  SCOPED_TRACE(what);
  lz::Writer w(1u << (15 + exponent));
  const Bytes packed = w.Encode(blocks, nullptr, false);
  const Bytes& expected = w.History();
  MemoryDecoder d;
  const auto out = d.Decode(packed, expected.size(), CrcRegister(expected), kMethod,
                            Window(exponent), false);
  EXPECT_EQ(out.result, kResultOk);
  ASSERT_EQ(out.written.size(), expected.size());
  EXPECT_TRUE(out.written == expected);
}

Block LzBlock(std::vector<Token> tokens, BlockStyle style = {}) {
  Block b;
  b.tokens = std::move(tokens);
  b.style = style;
  return b;
}

std::vector<Token> Literals(const Bytes& b) {
  std::vector<Token> t;
  for (u8 x : b) t.push_back(Lit(x));
  return t;
}

// ---- Main symbols -----------------------------------------------------------------------

TEST(LzStream, EveryMainSymbolKind) {
  std::vector<Token> t = Literals(Noise(1).Fill(400));
  // 262-269: length 2 at each short distance row (1-4, 5-8, 9-16, ... 193-256).
  for (u32 d : {1u, 4u, 5u, 8u, 9u, 16u, 17u, 32u, 33u, 64u, 65u, 128u, 129u, 192u, 193u, 256u})
    t.push_back(Copy(2, d));
  // 270-285: length 3 at each medium row (1, 2, 3-4, 5-8, ...).
  for (u32 d : {1u, 2u, 3u, 4u, 5u, 8u, 100u, 300u, 399u}) t.push_back(Copy(3, d));
  // 286-309: lengths 4-259 over every length row, short distances and slot-coded ones.
  for (u32 l : {4u, 5u, 11u, 12u, 13u, 14u, 15u, 16u, 19u, 20u, 27u, 28u, 35u, 36u, 43u, 44u,
                51u, 52u, 67u, 68u, 83u, 84u, 99u, 100u, 131u, 132u, 163u, 164u, 195u, 196u,
                227u, 228u, 259u})
    t.push_back(Copy(l, 1 + l % 397));
  // 310: 14-bit lengths, also where 309 would fit.
  t.push_back(Copy(257, 3, true));
  t.push_back(Copy(1000, 97));
  t.push_back(Copy(16640, 1));
  // 258-261 with every repeat index; length rows and the 14-bit repeat length.
  t.push_back(Copy(6, 40));
  t.push_back(Copy(7, 50));
  t.push_back(Copy(8, 60));
  t.push_back(Copy(9, 70));
  t.push_back(lz::Rep(3, 2));
  t.push_back(lz::Rep(2, 10));
  t.push_back(lz::Rep(1, 100));
  t.push_back(lz::Rep(0, 257));
  t.push_back(lz::Rep(1, 300, true));
  t.push_back(lz::Rep(2, 257, true));
  // 256: the last repeat-match again; 257: one byte from the current distance.
  t.push_back(lz::LastRep());
  t.push_back(lz::OneByte());
  t.push_back(lz::OneByte());
  t.push_back(Copy(20, 123));
  t.push_back(lz::OneByte());
  t.push_back(lz::LastRep());  // still the repeat-match, not the match after it
  ExpectScript({LzBlock(t)}, 4, "all symbols, pre-code scheme");
  ExpectScript({LzBlock(t, {false, false, 255, true, false})}, 4, "all symbols, delta scheme");
}

TEST(LzStream, RepeatSemantics) {
  // Distance 1 with length 10 after the literal 0x41 gives eleven 0x41 bytes.
  {
    lz::Writer w(1u << 15);
    const Bytes packed = w.Encode({LzBlock({Lit(0x41), Copy(10, 1)})}, nullptr, false);
    ASSERT_EQ(w.History(), Bytes(11, 0x41));
    MemoryDecoder d;
    const auto out = d.Decode(packed, 11, CrcRegister(w.History()), kMethod, 0, false);
    EXPECT_EQ(out.result, kResultOk);
    EXPECT_EQ(out.written, Bytes(11, 0x41));
  }
  // A repeat of index 0 right after a match reuses its distance, and the shift that follows
  // leaves that distance twice (index 1 then also copies from 100 back).
  std::vector<Token> t = Literals(Noise(2).Fill(200));
  t.push_back(Copy(5, 100));
  t.push_back(lz::Rep(0, 4));
  t.push_back(lz::Rep(1, 4));
  t.push_back(Copy(4, 7));
  t.push_back(lz::Rep(2, 5));  // 100 again, from the third place
  ExpectScript({LzBlock(t)}, 0, "repeat shifts");

  // The repeat length gains one above distance 32767: symbol 0 is length 2 at 32767 and
  // length 3 at 32768; the largest row gives 257 and 258.
  std::vector<Token> head = Literals(Noise(3).Fill(40000));
  std::vector<Token> far(head.begin() + 30000, head.end());
  head.resize(30000);
  far.push_back(Copy(4, 32767));
  far.push_back(lz::Rep(0, 2));
  far.push_back(lz::Rep(0, 257));
  far.push_back(Copy(4, 32768));
  far.push_back(lz::Rep(0, 3));
  far.push_back(lz::Rep(0, 258));
  far.push_back(Copy(4, 39000));
  far.push_back(lz::Rep(0, 259));  // beyond 258 at a far distance: the 14-bit form
  ExpectScript({LzBlock(head), LzBlock(far)}, 1, "far repeat lengths");
}

// ---- Block headers ------------------------------------------------------------------------

TEST(LzStream, HeaderVariantsOnText) {
  const Bytes text = SampleText(60000, 11);
  struct Case {
    const char* name;
    BlockStyle style;
  };
  const Case cases[] = {
      {"pre-code", {false, false, 255, false, false}},
      {"delta scheme", {false, false, 255, true, false}},
      {"low distance, pre-code", {true, false, 255, false, false}},
      {"low distance, delta scheme", {true, false, 255, true, false}},
      {"two tables, threshold 255", {false, true, 255, false, false}},
      {"two tables, threshold 0", {false, true, 0, false, false}},
      {"two tables, threshold 300, low distance", {true, true, 300, false, false}},
      {"two tables, threshold 511", {false, true, 511, false, false}},
      {"overlong zero run at the end of the last table", {false, false, 255, false, true}},
      {"two tables with overlong tail", {true, true, 257, false, true}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    lz::Writer w(1u << 17);
    lz::EntryPlan plan;
    plan.styles = {c.style};
    plan.maxBlockSymbols = 4000;
    const Bytes packed = lz::CompressEntry(w, text, plan, false);
    EXPECT_LT(packed.size(), text.size() / 2);
    MemoryDecoder d;
    const auto out = d.Decode(packed, text.size(), CrcRegister(text), kMethod, Window(2), false);
    EXPECT_EQ(out.result, kResultOk);
    EXPECT_TRUE(out.written == text);
  }
}

TEST(LzStream, TwoTableSwitchFollowsThePreviousSymbol) {
  // With threshold 255 a symbol after a literal comes from the first main code and one
  // after a match from the second. Here the two codes give different lengths to the same
  // symbols (literals are frequent after literals, matches after matches), so a decoder
  // that picked the wrong table would lose its way at once.
  Noise r(4);
  std::vector<Token> t = Literals(r.Fill(64));
  for (int i = 0; i < 300; ++i) {
    if (i % 3 == 0) {
      t.push_back(Copy(4 + r.Next() % 20, 1 + r.Next() % 60));
      t.push_back(Copy(2, 1 + r.Next() % 60));
    } else {
      t.push_back(Lit(static_cast<u8>('a' + r.Next() % 3)));
    }
  }
  ExpectScript({LzBlock(t, {false, true, 255, false, false})}, 0, "threshold 255");
  ExpectScript({LzBlock(t, {true, true, 97, false, false})}, 0, "threshold 97");
}

TEST(LzStream, BlocksKeepRepeatsAndHistoryAcrossHeaders) {
  // Several blocks in one entry, each with its own header style: repeat distances, the
  // last repeat-match and the current distance carry over from block to block.
  Noise r(5);
  std::vector<Block> blocks;
  blocks.push_back(LzBlock(Literals(r.Fill(500))));
  blocks.push_back(LzBlock({Copy(30, 300), lz::Rep(0, 9), Lit(1)}, {true, false, 255, false, false}));
  blocks.push_back(LzBlock({lz::LastRep(), lz::OneByte(), lz::Rep(1, 6)}, {false, true, 0, false, false}));
  blocks.push_back(LzBlock({lz::Rep(0, 5), lz::OneByte(), Lit(9)}, {false, false, 255, true, false}));
  ExpectScript(blocks, 0, "four blocks");
}

// ---- Window sizes and distance slots ------------------------------------------------------

TEST(LzStream, FarthestDistanceOfEverySlotTable) {
  // For each window class: 300 random bytes, filler made of long runs, then copies from the
  // farthest distance the table allows (and one slot below), in plain and low-distance form.
  struct Case {
    u32 exponent, farthest;
  };
  const Case cases[] = {{0, 1u << 15}, {5, 1u << 20}, {6, 2u << 20}, {7, 4u << 20},
                        {8, 8u << 20}, {9, 1u << 20}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "dictionary exponent " << c.exponent);
    const u32 window = 1u << (15 + c.exponent);
    const lz::SlotTable slots = lz::SlotsFor(window);
    std::vector<Token> t = Literals(Noise(6 + c.exponent).Fill(300));
    u64 produced = 300;
    Noise r(c.exponent);
    while (produced + 16640 < c.farthest) {
      t.push_back(Lit(static_cast<u8>(r.Next())));
      t.push_back(Copy(16640, 1));
      produced += 16641;
    }
    while (produced < c.farthest) {
      t.push_back(Lit(0x5A));
      ++produced;
    }
    t.push_back(Copy(200, c.farthest));  // the first random bytes again
    // The slot holding the farthest distance, and the edges of that slot and the one below.
    u32 s = 0;
    while (!(c.farthest - 1 >= slots.base[s] && c.farthest - 1 - slots.base[s] < (1u << slots.extra[s]))) ++s;
    t.push_back(Copy(50, slots.base[s]));
    t.push_back(Copy(9, slots.base[s] + 1));
    t.push_back(Copy(9, c.farthest - 17));
    ExpectScript({LzBlock(t, {false, false, 255, false, false})}, c.exponent, "plain distances");
    ExpectScript({LzBlock(t, {true, false, 255, false, false})}, c.exponent, "low distance code");
  }
}

// ---- Multimedia blocks --------------------------------------------------------------------

Bytes Waveform(std::size_t n, u32 channels, u32 seed) {
  Noise r(seed);
  Bytes b(n);
  for (std::size_t i = 0; i < n; ++i) {
    const double t = static_cast<double>(i / channels);
    const double v = 100 * std::sin(t / (9.0 + (i % channels) * 3)) + (r.Next() % 5);
    b[i] = static_cast<u8>(128 + static_cast<int>(v));
  }
  return b;
}

TEST(LzStream, MultimediaBlocks) {
  struct Case {
    u32 wide, predictor, channels, models;
    std::size_t length;
  };
  const Case cases[] = {
      {0, 0, 1, 1, 9000}, {0, 1, 1, 2, 5001}, {0, 4, 2, 3, 7000}, {0, 2, 3, 4, 3333},
      {0, 3, 4, 1, 4099}, {1, 0, 1, 2, 6001}, {1, 2, 2, 1, 3000}, {0, 0, 1, 4, 3},
      {0, 1, 2, 1, 0},    {0, 0, 1, 1, 32767},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "wide " << c.wide << " p " << c.predictor << " C "
                                    << c.channels << " M " << c.models << " L " << c.length);
    std::vector<Block> blocks;
    blocks.push_back(LzBlock(Literals(Noise(8).Fill(100))));
    Block mm;
    mm.multimedia = true;
    mm.wide = c.wide;
    mm.predictor = c.predictor;
    mm.channels = c.channels;
    mm.models = c.models;
    mm.bytes = Waveform(c.length, c.channels, 9);
    blocks.push_back(mm);
    // LZ after the block reaches back into its bytes.
    blocks.push_back(LzBlock({Lit(7), Copy(40, c.length > 50 ? 50 : 1)}));
    ExpectScript(blocks, 1, "mm block between LZ blocks");
  }
  // Two multimedia blocks in a row, the first ending exactly at the end of a 32 KiB window.
  std::vector<Block> blocks;
  blocks.push_back(LzBlock(Literals(Noise(10).Fill(768))));
  Block a;
  a.multimedia = true;
  a.bytes = Waveform(32000, 1, 11);
  blocks.push_back(a);
  Block b = a;
  b.predictor = 1;
  b.models = 2;
  b.bytes = Waveform(1000, 1, 12);
  blocks.push_back(b);
  ExpectScript(blocks, 0, "blocks at the window wrap");
}

// ---- Filters ------------------------------------------------------------------------------

// Code-like bytes: random filler with E8 calls whose relative targets fall inside and
// outside the file, and the two values that are never converted.
Bytes CallSites(std::size_t n, u32 seed) {
  Noise r(seed);
  Bytes b = r.Fill(n);
  for (std::size_t i = 16; i + 5 < n; i += 5 + r.Next() % 40) {
    b[i] = 0xE8;
    i32 rel;
    switch (r.Next() % 6) {
      case 0: rel = static_cast<i32>(0x80000000u); break;
      case 1: rel = 0x7FFFFFFF; break;
      case 2: rel = -static_cast<i32>(i) - 5 - static_cast<i32>(r.Next() % 100); break;
      default: rel = static_cast<i32>(r.Next() % n) - static_cast<i32>(i); break;
    }
    if (rel == static_cast<i32>(n - i)) rel++;  // the one target without a stored form
    Set32(&b[i + 1], static_cast<u32>(rel));
  }
  return b;
}

Bytes Raster(std::size_t width, std::size_t rows, u32 seed) {
  Noise r(seed);
  Bytes b;
  for (std::size_t y = 0; y < rows; ++y)
    for (std::size_t x = 0; x < width; ++x)
      for (int c = 0; c < 3; ++c) b.push_back(static_cast<u8>(x * (c + 1) + y * 2 + r.Next() % 3));
  return b;
}

Bytes Samples16(std::size_t count, u32 seed) {
  Noise r(seed);
  Bytes b;
  for (std::size_t i = 0; i < count; ++i) {
    const int v = static_cast<int>(8000 * std::sin(i / 20.0)) + static_cast<int>(r.Next() % 9);
    Put16(b, static_cast<u32>(v) & 0xFFFF);
  }
  return b;
}

struct FilterCase {
  const char* name;
  FilterParams params;
  Bytes data;
};

std::vector<FilterCase> FilterCases() {
  std::vector<FilterCase> c;
  auto params = [](u16 flags) {
    FilterParams s;
    s.flags = flags;
    return s;
  };
  FilterParams x86 = params(2);
  c.push_back({"x86 over several chunks", x86, CallSites(80000, 1)});
  c.push_back({"x86 with a last chunk below 256 bytes", x86, CallSites(2 * 32768 + 200, 2)});
  FilterParams d = params(4);
  d.deltaStart = 1000;
  c.push_back({"delta 8-bit one channel from 1000", d, Waveform(70000, 1, 3)});
  for (u8 ch = 2; ch <= 4; ++ch) {
    d.deltaChannels = ch;
    d.deltaStart = 32768;  // the start falls exactly on a chunk boundary
    c.push_back({"delta 8-bit channels 2-4", d, Waveform(69999, ch, 4 + ch)});
  }
  d.deltaChannels = 7;
  d.deltaStart = 0;
  c.push_back({"delta kind 0 with seven channels leaves data alone", d, Waveform(5000, 1, 9)});
  d.deltaKind = 1;
  d.deltaChannels = 2;
  d.deltaStart = 333;
  c.push_back({"delta 16-bit, odd start and odd length", d, [] {
                 Bytes b = Samples16(40001, 10);
                 b.push_back(3);
                 return b;
               }()});
  d.deltaKind = 2;
  d.deltaStart = 0;
  c.push_back({"delta nine predictors", d, Waveform(50000, 1, 11)});
  FilterParams rgb = params(8);
  rgb.rgbStart = 54;
  rgb.rgbWidth = 100;
  rgb.rgbStep = 16;
  rgb.rgbMax = 200;
  rgb.rgbAdaptive = 1;
  c.push_back({"rgb adaptive period", rgb, [] {
                 Bytes b(54, 0x42);
                 Append(b, Raster(100, 250, 12));
                 return b;
               }()});
  rgb.rgbAdaptive = 0;
  rgb.rgbStart = 0;
  rgb.rgbWidth = 37;
  c.push_back({"rgb fixed period", rgb, Raster(37, 700, 13)});
  FilterParams both = params(0x0006);
  both.deltaStart = 5000;
  c.push_back({"x86 and delta", both, CallSites(70000, 14)});
  FilterParams dr = params(0x000C);
  dr.deltaStart = 100;
  dr.rgbStart = 700;
  dr.rgbWidth = 11;
  c.push_back({"delta and rgb: delta from the rgb start", dr, Waveform(40000, 1, 15)});
  FilterParams xr = params(0x000A);
  xr.rgbWidth = 64;
  c.push_back({"x86 and rgb", xr, Raster(64, 300, 16)});
  FilterParams none = params(0x0001 | 0x0100);  // bits without a filter
  c.push_back({"header without known filters", none, SampleText(3000, 17)});
  return c;
}

TEST(LzStream, FilterHeaderAndFilters) {
  for (const FilterCase& c : FilterCases()) {
    SCOPED_TRACE(c.name);
    lz::Writer w(1u << 15);  // 32 KiB: chunk boundaries every 32768 bytes
    lz::EntryPlan plan;
    plan.filter = &c.params;
    plan.styles = {BlockStyle{}, {true, true, 255, false, false}, {false, false, 255, true, false}};
    const Bytes packed = lz::CompressEntry(w, c.data, plan, false);
    // The filters must matter: the window bytes differ from the output unless the header
    // names no filter that changes them.
    const bool changes =
        (c.params.flags & 0x000E) != 0 && !(c.params.flags == 4 && c.params.deltaChannels == 7);
    EXPECT_EQ(w.History() != c.data, changes);
    MemoryDecoder d;
    const auto out = d.Decode(packed, c.data.size(), CrcRegister(c.data), kMethod, Window(0), true);
    EXPECT_EQ(out.result, kResultOk);
    EXPECT_TRUE(out.written == c.data);
  }
}

// ---- Random scripts -----------------------------------------------------------------------

// Random token scripts over random block styles and sizes: rare combinations of symbols,
// code lengths and run-length codes that the data-driven parser seldom produces.
TEST(LzStreamRandom, ScriptsDecodeByteForByte) {
  for (u32 seed = 1; seed <= 80; ++seed) {
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    Noise r(seed);
    const u32 exponent = (seed % 3 == 0) ? 0 : (seed % 3 == 1 ? 1 : 3);
    const u32 window = 1u << (15 + exponent);
    const lz::SlotTable slots = lz::SlotsFor(window);
    const u64 farthest = slots.base[slots.count - 1] + (1ull << slots.extra[slots.count - 1]);
    lz::LzState st;
    u64 produced = 0;
    auto copy = [&](u32 d) {
      st.rep[3] = st.rep[2];
      st.rep[2] = st.rep[1];
      st.rep[1] = st.rep[0];
      st.rep[0] = d;
      st.current = d;
    };
    std::vector<Block> blocks;
    const u32 total = 200 + r.Next() % 3000;
    std::vector<Token> tokens;
    auto flush = [&](bool force) {
      if (tokens.empty() || (!force && r.Next() % 300 != 0)) return;
      Block b;
      b.tokens = std::move(tokens);
      tokens.clear();
      b.style.lowDist = r.Next() % 2;
      b.style.twoTable = r.Next() % 3 == 0;
      b.style.threshold = r.Next() % 512;
      b.style.deltaScheme = r.Next() % 2;
      b.style.overlongTail = r.Next() % 4 == 0;
      blocks.push_back(std::move(b));
    };
    for (u32 i = 0; i < total; ++i) {
      const u32 pick = r.Next() % 100;
      const u64 reach = std::min<u64>({produced, window, farthest});
      if (produced < 4 || pick < 30) {
        tokens.push_back(Lit(static_cast<u8>(r.Next() % (pick % 2 ? 4 : 256))));
        produced += 1;
      } else if (pick < 60) {
        u32 len = 2 + r.Next() % (r.Next() % 8 == 0 ? 2000 : 40);
        u64 lim = len == 2 ? std::min<u64>(256, reach) : len == 3 ? std::min<u64>(32768, reach) : reach;
        const u32 d = 1 + static_cast<u32>(r.Next() % lim);
        tokens.push_back(Copy(len, d, len >= 257 && r.Next() % 2));
        copy(d);
        produced += len;
      } else if (pick < 80) {
        const u32 k = r.Next() % 4;
        const u32 d = st.rep[k];
        if (d == 0) continue;
        u32 len = 2 + (d > 32767) + r.Next() % (r.Next() % 8 == 0 ? 1000 : 30);
        tokens.push_back(lz::Rep(k, len, len >= 257 && r.Next() % 2));
        st.lastDistance = d;
        st.lastLength = len;
        copy(d);
        produced += len;
      } else if (pick < 88) {
        if (st.lastLength == 0) continue;
        tokens.push_back(lz::LastRep());
        copy(st.lastDistance);
        produced += st.lastLength;
      } else if (pick < 96) {
        if (st.current == 0) continue;
        tokens.push_back(lz::OneByte());
        produced += 1;
      } else {
        const u32 n = r.Next() % 3000;
        if ((produced % window) + n > window) continue;
        flush(true);
        Block mm;
        mm.multimedia = true;
        mm.wide = r.Next() % 2;
        mm.predictor = r.Next() % (mm.wide ? 3 : 5);
        mm.channels = 1 + r.Next() % 4;
        mm.models = 1 + r.Next() % 4;
        mm.bytes = r.Fill(n);
        for (std::size_t k = 1; k < n; ++k) mm.bytes[k] = static_cast<u8>(mm.bytes[k - 1] + (mm.bytes[k] % 7));
        blocks.push_back(std::move(mm));
        produced += n;
      }
      flush(false);
    }
    flush(true);
    if (blocks.empty()) continue;
    ExpectScript(blocks, exponent, "random script");
  }
}

// ---- Corrupt streams ----------------------------------------------------------------------

TEST(LzStreamCorrupt, EndInAnErrorWithoutHangingOrCrashing) {
  const Bytes text = SampleText(20000, 30);
  lz::Writer w(1u << 15);
  const Bytes good = lz::CompressEntry(w, text, {}, false);
  struct Case {
    const char* name;
    Bytes packed;
  };
  std::vector<Case> cases;
  {
    // A main code whose lengths 2, 2, 2 leave a quarter of the code space empty.
    lz::BitWriter bw;
    bw.Put(0, 1);
    bw.Put(5, 15);
    bw.Put(0, 1);     // no low-distance code
    bw.Put(0, 1);     // one main code
    bw.Put(1, 1);     // delta scheme
    bw.Put(2, 4);     // symbol 0: 2
    bw.Put(0, 1);     // symbol 1: same
    bw.Put(0, 1);     // symbol 2: same
    bw.Put(0b111, 3);  // symbol 3: 0
    bw.Put(0, 4);
    for (int i = 4; i < 311 + 25 + 54; ++i) bw.Put(0, 1);
    cases.push_back({"incomplete main code", bw.Finish()});
  }
  {
    // Block headers that announce no symbols at all, over and over, then the end.
    lz::BitWriter bw;
    for (int i = 0; i < 50; ++i) {
      bw.Put(0, 1);
      bw.Put(0, 15);
      bw.Put(0, 2);
      bw.Put(1, 1);  // delta scheme: two symbols of length 1 in every table
      for (int t : {311, 25, 54}) {
        bw.Put(1, 4);
        bw.Put(0, 1);
        bw.Put(0b111, 3);
        bw.Put(0, 4);
        for (int k = 3; k < t; ++k) bw.Put(0, 1);
      }
    }
    cases.push_back({"empty blocks", bw.Finish()});
  }
  cases.push_back({"stream cut in half", Bytes(good.begin(), good.begin() + static_cast<long>(good.size() / 2))});
  cases.push_back({"noise", Noise(31).Fill(4000)});
  Bytes flipped = good;
  for (std::size_t i = 40; i < flipped.size(); i += 97) flipped[i] ^= 0x24;
  cases.push_back({"flipped bits", flipped});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MemoryDecoder d;
    const auto out = d.Decode(c.packed, text.size(), CrcRegister(text), kMethod, 0, false);
    EXPECT_EQ(out.result, kResultCrcError);
    EXPECT_LE(out.written.size(), text.size() + 16640u);
  }
}

// ---- Solid chains -------------------------------------------------------------------------

TEST(LzStream, SolidChainContinuesTheWindow) {
  // Three solid entries in a 32 KiB window: the second and third copy from the entries
  // before them and run across window wraps; each carries its own filter header (the
  // filter state and the x86 position start afresh), and the last has none at all.
  lz::Writer w(1u << 15);
  MemoryDecoder d;
  const Bytes first = SampleText(20000, 20);
  Bytes second = Bytes(first.begin() + 5000, first.begin() + 15000);
  Append(second, CallSites(30000, 21));
  Bytes third = Bytes(second.begin(), second.begin() + 25000);
  Append(third, SampleText(3000, 22));

  FilterParams x86;
  x86.flags = 2;
  FilterParams delta;
  delta.flags = 4;
  delta.deltaStart = 100;
  struct Step {
    const Bytes* data;
    const FilterParams* filter;
    bool solid;
  };
  const Step steps[] = {{&first, &delta, false}, {&second, &x86, true}, {&third, nullptr, true}};
  std::size_t previousTotal = 0;
  for (const Step& s : steps) {
    lz::EntryPlan plan;
    plan.filter = s.filter;
    const Bytes packed = lz::CompressEntry(w, *s.data, plan, s.solid);
    const auto out = d.Decode(packed, s.data->size(), CrcRegister(*s.data), kMethod,
                              Window(0) | (s.solid ? kFileSolid : 0), s.filter != nullptr);
    EXPECT_EQ(out.result, kResultOk);
    EXPECT_TRUE(out.written == *s.data);
    previousTotal += s.data->size();
  }
  EXPECT_GT(previousTotal, 2u * 32768);

  // The third entry decoded without the solid flag starts at window position 0 and
  // cannot find its history.
  lz::Writer w2(1u << 15);
  const lz::EntryPlan plain;
  const Bytes p2 = lz::CompressEntry(w2, second, plain, false);
  const Bytes p3 = lz::CompressEntry(w2, third, plain, true);
  MemoryDecoder fresh;
  EXPECT_EQ(fresh.Decode(p2, second.size(), CrcRegister(second), kMethod, 0, false).result, kResultOk);
  EXPECT_EQ(fresh.Decode(p3, third.size(), CrcRegister(third), kMethod, 0, false).result,
            kResultCrcError);
}

}  // namespace
}  // namespace vlr::conf
