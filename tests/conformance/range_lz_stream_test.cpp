// Method 7 streams of the independent range-coded LZ writer decoded in-process by the
// product's decoder: hand-built items against known bytes (every length slot and its edges,
// distance slots with their direct bits and low-distance model, the repeat choices with
// their move-to-front, one byte from the current distance, the last repeat, the literal
// context after a match), random scripts, parsed text with each filter, solid chains that
// keep the statistics, and damaged or hostile streams. The expected bytes come from the
// writer's own model of the window, never from the decoder.
#include <gtest/gtest.h>

#include <cmath>

#include "codec/lz/range_lz20_decoder.h"
#include "common/crc32.h"
#include "conformance/archive_writer.h"
#include "conformance/decode_harness.h"
#include "conformance/range_lz_writer.h"
#include "support/memory_host.h"

namespace vlr::conf {
namespace {

using lz::FilterParams;
using rlz::Item;
using rlz::LastRepeat;
using rlz::Lit;
using rlz::Match;
using rlz::OneByte;
using rlz::Repeat;

constexpr u32 kMethod = 7;

u32 Flags(u32 exponent, bool solid) { return DictionaryBits(exponent) | (solid ? 4u : 0u); }

// Code-like bytes: text with E8 calls whose targets fall inside the file (never the one
// target without a stored form).
Bytes Calls(std::size_t n, u32 seed) {
  Noise r(seed);
  Bytes b = SampleText(n, seed);
  for (std::size_t i = 16; i + 5 < n; i += 5 + r.Next() % 60) {
    b[i] = 0xE8;
    i32 rel = static_cast<i32>(r.Next() % n) - static_cast<i32>(i);
    if (rel == static_cast<i32>(n - i)) ++rel;
    Set32(&b[i + 1], static_cast<u32>(rel));
  }
  return b;
}

std::vector<Item> Literals(const Bytes& b) {
  std::vector<Item> t;
  for (u8 x : b) t.push_back(Lit(x));
  return t;
}

// Decodes a scripted single entry and compares with the writer's window bytes.
void ExpectScript(const std::vector<Item>& items, u32 exponent, const char* what) {
  SCOPED_TRACE(what);
  rlz::Writer w(1u << (15 + exponent));
  const Bytes packed = w.Encode(items, nullptr, false);
  const Bytes& expected = w.History();
  MemoryDecoder d;
  const auto out = d.Decode(packed, expected.size(), CrcRegister(expected), kMethod,
                            Flags(exponent, false), false);
  EXPECT_EQ(out.result, kResultOk);
  ASSERT_EQ(out.written.size(), expected.size());
  EXPECT_TRUE(out.written == expected);
}

TEST(RangeLzStream, HandBuiltItemsDecodeToKnownBytes) {
  // Fixed bytes, not the writer's model: literals, a run from distance 1, a copy from
  // distance 3 and one byte from the current distance.
  {
    rlz::Writer w(1u << 15);
    const Bytes packed = w.Encode({Lit('a'), Lit('b'), Lit('c'), Match(4, 1), Match(5, 3), OneByte()},
                                  nullptr, false);
    const Bytes expected = {'a', 'b', 'c', 'c', 'c', 'c', 'c', 'c', 'c', 'c', 'c', 'c', 'c'};
    ASSERT_EQ(w.History(), expected);
    MemoryDecoder d;
    const auto out = d.Decode(packed, expected.size(), CrcRegister(expected), kMethod, Flags(0, false), false);
    EXPECT_EQ(out.result, kResultOk);
    EXPECT_TRUE(out.written == expected);
  }
  {
    // "xyz" then a match of distance 3 and length 6, then rep0 again.
    rlz::Writer w(1u << 15);
    const Bytes packed = w.Encode({Lit('x'), Lit('y'), Lit('z'), Match(6, 3), Repeat(0, 2)}, nullptr, false);
    const Bytes expected = {'x', 'y', 'z', 'x', 'y', 'z', 'x', 'y', 'z', 'x', 'y'};
    ASSERT_EQ(w.History(), expected);
    MemoryDecoder d;
    const auto out = d.Decode(packed, expected.size(), CrcRegister(expected), kMethod, Flags(0, false), false);
    EXPECT_EQ(out.result, kResultOk);
    EXPECT_TRUE(out.written == expected);
  }
}

TEST(RangeLzStream, EveryLengthSlotAndItsEdges) {
  // Slot bases 2, 3, 4, 6, 10, 18, 34, 66, 130, their last lengths, the long lengths from
  // 257 (slot 8's top plus 14 direct bits) to 16640; for new matches and for repeats.
  const u32 lengths[] = {2,   3,   4,   5,   6,   9,   10,  17,   18,    33,   34,
                         65,  66,  129, 130, 256, 257, 258, 1000, 16383, 16640};
  std::vector<Item> items = Literals(SampleText(300, 1));
  for (u32 L : lengths) {
    items.push_back(Match(L, 7));
    items.push_back(Lit('#'));
    items.push_back(Repeat(0, L));
  }
  ExpectScript(items, 2, "lengths");
}

TEST(RangeLzStream, DistanceSlotsWithDirectBitsAndLowModel) {
  // The first and the last distance of every slot a 2 MiB window holds (slot 41: up to
  // 2^21), after that much varied history; with lengths 2, 3, 4 and 5+ so that each
  // distance slot model is used.
  const u32 exponent = 6;
  Bytes history = SampleText(1u << 21, 2);
  std::vector<Item> items = Literals(history);
  u32 len = 2;
  for (u32 s = 0; s < 42; ++s) {
    const u32 b = s < 4 ? 0 : s / 2 - 1;
    const u32 base = s < 4 ? s : (2 + s % 2) << b;
    for (u32 d : {base, base + (1u << b) - 1}) {
      items.push_back(Match(len, d + 1));
      items.push_back(Lit(static_cast<u8>(s)));
      len = len == 6 ? 2 : len + 1;
    }
  }
  ExpectScript(items, exponent, "distance slots");
}

TEST(RangeLzStream, RepeatChoicesMoveTheirDistanceToTheFront) {
  // Reps (10, 20, 30, 40) as coded distances: choice 2 copies from distance 31 and leaves
  // (30, 10, 20, 40); the last repeat then copies from 31 again without moving anything.
  rlz::Writer w(1u << 15);
  std::vector<Item> items = Literals(SampleText(100, 3));
  for (u32 d : {40u, 30u, 20u, 10u}) items.push_back(Match(2, d + 1));
  items.push_back(Repeat(2, 5));
  {
    rlz::Writer probe(1u << 15);
    probe.Encode(items, nullptr, false);
    const u32* r = probe.Reps();
    EXPECT_EQ((std::vector<u32>{r[0], r[1], r[2], r[3]}), (std::vector<u32>{30, 10, 20, 40}));
    const Bytes& h = probe.History();
    // The five bytes just written came from 31 bytes before each.
    for (std::size_t i = h.size() - 5; i < h.size(); ++i) EXPECT_EQ(h[i], h[i - 31]);
  }
  for (u32 c : {3u, 1u, 0u, 2u}) {
    items.push_back(Lit('.'));
    items.push_back(Repeat(c, 3 + c));
  }
  items.push_back(LastRepeat());
  items.push_back(OneByte());
  items.push_back(LastRepeat());
  ExpectScript(items, 0, "repeat choices");
}

TEST(RangeLzStream, LiteralContextFollowsTheMatchSource) {
  // After a match of distance 5 the next literal is coded under the byte that follows the
  // match source; a writer that took another context would not decode to these bytes.
  // Long literal runs after matches from many sources make each context's model adapt.
  std::vector<Item> items = Literals(SampleText(2000, 4));
  Noise n(5);
  for (int i = 0; i < 400; ++i) {
    items.push_back(Match(3 + i % 4, 5 + n.Next() % 1500));
    for (int k = 0; k < 3; ++k) items.push_back(Lit(static_cast<u8>(n.Next())));
    items.push_back(OneByte());
    items.push_back(Lit(static_cast<u8>(n.Next())));
  }
  ExpectScript(items, 0, "contexts");
}

TEST(RangeLzStream, RandomScriptsDecodeByteForByte) {
  // Random items of every kind with valid distances, in windows of 32 KiB and 256 KiB
  // (the window wraps several times).
  for (u32 seed = 1; seed <= 6; ++seed) {
    Noise n(100 + seed);
    const u32 exponent = seed % 2 == 0 ? 3 : 0;
    std::vector<Item> items;
    u64 produced = 0;
    bool repeated = false;
    while (produced < 300000) {
      const u32 r = n.Next() % 100;
      Item it;
      if (produced < 16 || r < 40) {
        it = Lit(static_cast<u8>(n.Next() % (seed * 40)));
      } else if (r < 60) {
        const u32 top = static_cast<u32>(std::min<u64>(produced, 1u << (15 + exponent)));
        const u32 L = n.Next() % 8 == 0 ? 2 + n.Next() % 600 : 2 + n.Next() % 20;
        it = Match(L, 1 + n.Next() % (n.Next() % 4 == 0 ? top : std::min<u32>(top, 64)));
      } else if (r < 85) {
        it = Repeat(n.Next() % 4, 2 + n.Next() % (n.Next() % 8 == 0 ? 300 : 12));
        repeated = true;
      } else if (r < 93) {
        it = OneByte();
      } else {
        it = repeated ? LastRepeat() : OneByte();
      }
      items.push_back(it);
      produced += it.kind == rlz::Kind::LastRepeat ? 0 : it.length;  // rough count
    }
    ExpectScript(items, exponent, "random script");
  }
}

TEST(RangeLzStream, ParsedDataWithEachFilter) {
  FilterParams x86;
  x86.flags = 2;
  FilterParams delta;
  delta.flags = 4;
  delta.deltaKind = 0;
  delta.deltaChannels = 2;
  delta.deltaStart = 44;
  FilterParams rgb;
  rgb.flags = 8;
  rgb.rgbWidth = 64;
  rgb.rgbStart = 10;
  struct Case {
    const char* name;
    Bytes data;
    const FilterParams* filter;
  };
  Bytes image;
  for (u32 i = 0; i < 64 * 3 * 200 + 10; ++i) image.push_back(static_cast<u8>((i / 3) % 64 + (i % 3) * 50));
  Bytes wave;
  for (u32 i = 0; i < 60000; ++i) wave.push_back(static_cast<u8>(100 * std::sin(i * 0.01 * (1 + i % 2))));
  const Case cases[] = {
      {"text", SampleText(120000, 6), nullptr},
      {"calls", Calls(90000, 7), &x86},
      {"samples", wave, &delta},
      {"image", image, &rgb},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    rlz::Writer w(1u << 16);
    const Bytes packed = rlz::CompressEntry(w, c.data, c.filter, false);
    MemoryDecoder d;
    const auto out = d.Decode(packed, c.data.size(), CrcRegister(c.data), kMethod, Flags(1, false),
                              c.filter != nullptr);
    EXPECT_EQ(out.result, kResultOk);
    EXPECT_TRUE(out.written == c.data);
  }
}

TEST(RangeLzStream, SolidEntriesKeepWindowAndStatistics) {
  // The second entry copies from the first and is coded with the statistics the first
  // left: as a solid entry it decodes; the same stream as a non-solid entry (models reset,
  // window empty) does not.
  const Bytes first = SampleText(40000, 8);
  Bytes second(first.begin() + 1000, first.begin() + 9000);
  Append(second, SampleText(5000, 9));
  rlz::Writer w(1u << 16);
  const Bytes p1 = rlz::CompressEntry(w, first, nullptr, false);
  const Bytes p2 = rlz::CompressEntry(w, second, nullptr, true);
  {
    MemoryDecoder d;
    EXPECT_EQ(d.Decode(p1, first.size(), CrcRegister(first), kMethod, Flags(1, false), false).result, kResultOk);
    const auto out = d.Decode(p2, second.size(), CrcRegister(second), kMethod, Flags(1, true), false);
    EXPECT_EQ(out.result, kResultOk);
    EXPECT_TRUE(out.written == second);
  }
  {
    MemoryDecoder d;
    d.Decode(p1, first.size(), CrcRegister(first), kMethod, Flags(1, false), false);
    const auto out = d.Decode(p2, second.size(), CrcRegister(second), kMethod, Flags(1, false), false);
    EXPECT_NE(out.result, kResultOk);
  }
  {
    // Statistics only (no copy reaches the first entry): still needs the solid flag.
    rlz::Writer w2(1u << 16);
    const Bytes q1 = w2.Encode(Literals(SampleText(5000, 10)), nullptr, false);
    const Bytes text = SampleText(3000, 11);
    const Bytes q2 = w2.Encode(Literals(text), nullptr, true);
    MemoryDecoder d;
    d.Decode(q1, 5000, CrcRegister(SampleText(5000, 10)), kMethod, Flags(1, false), false);
    EXPECT_EQ(d.Decode(q2, text.size(), CrcRegister(text), kMethod, Flags(1, true), false).result, kResultOk);
    MemoryDecoder fresh;
    EXPECT_NE(fresh.Decode(q2, text.size(), CrcRegister(text), kMethod, Flags(1, false), false).result, kResultOk);
  }
}

// ---- Damaged and hostile streams ---------------------------------------------------------

// Runs one entry on the decoder itself, to see its own result code (the dispatch turns
// every failure with a wrong checksum into a checksum error).
struct DirectRun {
  test::MemoryHost host;
  codec::BitReader bits;
  codec::RangeLzDecoder20 dec;
  DirectRun() {
    bits.Create(&host);
    dec.Init(bits, host);
  }
  ResultCode Run(const Bytes& packed, u64 size, u32 window = 1u << 15, bool solid = false) {
    host.result = kResultOk;
    host.job = codec::DecodeJob{};
    host.job.crc = kCrcStart;
    host.job.packedRemaining = packed.size();
    host.job.outputSize = size;
    host.job.outputRemaining = static_cast<i64>(size);
    host.SetPacked(packed);
    host.output.clear();
    dec.Run(codec::DecodeRequest{.solid = solid, .windowSize = window});
    return host.result;
  }
};

TEST(RangeLzStreamHostile, EachEndsWithItsCodeWithinTheListedSize) {
  struct Case {
    const char* name;
    std::vector<Item> items;
    u64 size;  // listed size
    ResultCode code;
  };
  const std::vector<Item> text = Literals(SampleText(200, 12));
  auto with = [&](std::vector<Item> tail) {
    std::vector<Item> v = text;
    v.insert(v.end(), tail.begin(), tail.end());
    return v;
  };
  const Case cases[] = {
      {"distance beyond what was written", with({Match(4, 201)}), 400, kResultBadData},
      {"one byte at the start of a fresh window", {OneByte(), Lit('a')}, 2, kResultBadData},
      {"last repeat before any repeat", with({LastRepeat()}), 400, kResultBadData},
      {"match past the entry's end", with({Match(16640, 1)}), 300, kResultOk},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    rlz::Writer w(1u << 15);
    w.unchecked = true;
    const Bytes packed = w.Encode(c.items, nullptr, false);
    DirectRun r;
    EXPECT_EQ(r.Run(packed, c.size), c.code);
    EXPECT_LE(r.host.output.size(), c.size);
    if (c.code == kResultOk) {
      EXPECT_EQ(r.host.output.size(), c.size);
      EXPECT_TRUE(Bytes(r.host.output.begin(), r.host.output.end()) ==
                  Bytes(w.History().begin(), w.History().begin() + static_cast<long>(c.size)));
    }
  }
}

TEST(RangeLzStreamHostile, DamagedStreamsNeverRunLongOrWriteTooMuch) {
  const Bytes data = SampleText(30000, 13);
  rlz::Writer w(1u << 15);
  const Bytes good = rlz::CompressEntry(w, data, nullptr, false);
  // Zeros are a valid stream of zero bytes as far as the decoder can tell; the checksum
  // catches them.
  struct Case {
    const char* name;
    Bytes packed;
    u64 size;
    bool decoderFails;
  };
  std::vector<Case> cases;
  cases.push_back({"cut in half", Bytes(good.begin(), good.begin() + static_cast<long>(good.size() / 2)), data.size(), true});
  cases.push_back({"empty", Bytes{}, data.size(), true});
  cases.push_back({"noise", Noise(14).Fill(5000), data.size(), true});
  cases.push_back({"zeros", Bytes(5000, 0), data.size(), false});
  cases.push_back({"ones", Bytes(5000, 0xFF), 1u << 20, true});
  Bytes flipped = good;
  for (std::size_t i = 30; i < flipped.size(); i += 101) flipped[i] ^= 0x11;
  cases.push_back({"flipped bits", flipped, data.size(), true});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DirectRun r;
    const ResultCode code = r.Run(c.packed, c.size);
    if (c.decoderFails) {
      EXPECT_EQ(code, kResultBadData);
    }
    EXPECT_LE(r.host.output.size(), c.size);
    MemoryDecoder d;
    const auto out = d.Decode(c.packed, c.size, CrcRegister(data), kMethod, Flags(0, false), false);
    EXPECT_NE(out.result, kResultOk);
    EXPECT_LE(out.written.size(), c.size);
  }
  // The stream that is whole, but listed shorter: cut at the listed size; a cut stream
  // ends early with bad data (input consumed beyond what was delivered).
  DirectRun r;
  EXPECT_EQ(r.Run(good, 1000), kResultOk);
  EXPECT_EQ(r.host.output.size(), 1000u);
  EXPECT_EQ(r.Run(Bytes(good.begin(), good.begin() + 100), data.size()), kResultBadData);
}

TEST(RangeLzStreamHostile, SolidEntryCannotChangeTheWindow) {
  rlz::Writer w(1u << 15);
  const Bytes text = SampleText(3000, 15);
  const Bytes p1 = w.Encode(Literals(text), nullptr, false);
  const Bytes p2 = w.Encode(Literals(text), nullptr, true);
  DirectRun r;
  EXPECT_EQ(r.Run(p1, text.size(), 1u << 15), kResultOk);
  EXPECT_EQ(r.Run(p2, text.size(), 1u << 16, true), kResultBadData);
  EXPECT_TRUE(r.host.output.empty());
}

}  // namespace
}  // namespace vlr::conf
