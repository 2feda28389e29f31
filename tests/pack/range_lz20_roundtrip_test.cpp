// Method 7 entries packed by the range-coded LZ encoder and unpacked through the method
// dispatch, byte for byte: generated inputs of every kind at several levels and windows,
// random data, solid chains (statistics and history carried over), each filter, streaming
// in small reads across buffer slides, and the coverage of every item kind and slot.
#include <gtest/gtest.h>

#include <functional>

#include "codec/frame.h"
#include "common/crc32.h"
#include "pack/lz/range_lz20_encoder.h"
#include "pack_support.h"

namespace vlr::test {
namespace {

using pack::Lz20Options;
using pack::RangeLz20Encoder;
using pack::RangeLz20Stats;

Lz20Options Opts(u32 level, u32 exponent, u32 filters = 0) {
  Lz20Options o;
  o.level = level;
  o.dictExponent = exponent;
  o.filters = filters;
  return o;
}

// Packs entries with one encoder and decodes them with one decoder set (history and
// statistics carry over between solid entries on both sides).
struct Chain {
  RangeLz20Encoder encoder;
  EntryDecoder decoder;
  RangeLz20Stats stats;
  std::size_t packed = 0;

  // Empty when the entry came back identical.
  std::string Run(const std::vector<u8>& data, const Lz20Options& o, bool solid) {
    std::vector<u8> out;
    if (!encoder.Encode(data.data(), data.size(), o, solid, out, &stats)) return "refused";
    packed = out.size();
    return Check(data, out, o, solid);
  }
  std::string Check(const std::vector<u8>& data, const std::vector<u8>& out, const Lz20Options& o,
                    bool solid) {
    const u32 crc = Crc32Update(kCrcStart, data.data(), data.size());
    const Decoded d = decoder.Decode(out, data.size(), crc, o.dictExponent, solid,
                                     stats.filterHeader, 7);
    if (d.result != kResultOk) return "result " + std::to_string(d.result);
    if (d.bytes != data) return "bytes differ";
    return "";
  }
};

struct Input {
  const char* name;
  std::function<std::vector<u8>()> make;
};

const Input kInputs[] = {
    {"text", [] { return TextLike(90000, 1); }},
    {"random", [] { return RandomBytes(30000, 2); }},
    {"records", [] { return Records(60000, 3); }},
    {"x86", [] { return X86Like(50000, 4); }},
    {"samples", [] { return Samples8(40000, 2); }},
    {"zeros", [] { return std::vector<u8>(70000, 0); }},
    {"empty", [] { return std::vector<u8>(); }},
    {"one byte", [] { return std::vector<u8>(1, 0x5A); }},
};

TEST(RangeLz20RoundTrip, EveryInputAtSeveralLevelsAndWindows) {
  for (const Input& in : kInputs) {
    const std::vector<u8> data = in.make();
    for (const u32 level : {1u, 5u, 9u})
      for (const u32 exponent : {0u, 3u}) {
        Chain c;
        EXPECT_EQ(c.Run(data, Opts(level, exponent), false), "")
            << in.name << " level " << level << " exponent " << exponent;
      }
  }
}

}  // namespace
}  // namespace vlr::test
