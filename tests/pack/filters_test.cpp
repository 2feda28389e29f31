// Forward filters against the decoder's rules: where the write chunks fall, what the x86
// transform stores for each kind of CALL target, and which bytes it must leave alone.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "codec/filters/filter_flags.h"
#include "pack/filters/filter_choice.h"
#include "pack/filters/forward_filters.h"

namespace vlr::pack {
namespace {

TEST(FlushChunks, BoundariesAtEveryWrapAndAtTheEnd) {
  struct Case {
    u64 size;
    u32 window, start;
    std::vector<Chunk> chunks;
  } cases[] = {
      {100, 32768, 0, {{0, 100}}},
      {32768, 32768, 0, {{0, 32768}}},
      {70000, 32768, 0, {{0, 32768}, {32768, 65536}, {65536, 70000}}},
      // A solid entry starting at window position 30000.
      {10000, 32768, 30000, {{0, 2768}, {2768, 10000}}},
      {2768, 32768, 30000, {{0, 2768}}},
      {0, 32768, 5, {}},
  };
  for (const Case& c : cases) {
    const std::vector<Chunk> got = FlushChunks(c.size, c.window, c.start);
    ASSERT_EQ(got.size(), c.chunks.size()) << c.size << " from " << c.start;
    for (std::size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].begin, c.chunks[i].begin);
      EXPECT_EQ(got[i].end, c.chunks[i].end);
    }
  }
  // Filter runs start at the start offset; a chunk ending exactly there is not filtered.
  const std::vector<Chunk> runs = FilterRuns({{0, 100}, {100, 300}, {300, 400}}, 100);
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(runs[0].begin, 100u);
  EXPECT_EQ(runs[1].begin, 300u);
  EXPECT_EQ(FilterRuns({{0, 100}, {100, 300}}, 150)[0].begin, 150u);
}

void PutCall(std::vector<u8>& d, std::size_t at, u32 value) {
  d[at] = 0xE8;
  for (int i = 0; i < 4; ++i) d[at + 1 + i] = static_cast<u8>(value >> (8 * i));
}
u32 ValueAt(const std::vector<u8>& d, std::size_t at) {
  return d[at + 1] | (d[at + 2] << 8) | (d[at + 3] << 16) | (static_cast<u32>(d[at + 4]) << 24);
}

TEST(X86Forward, StoresWhatTheDecoderTurnsBack) {
  // Entry of 4096 bytes (size limit N = 4096), one chunk. The decoder maps a stored s in
  // (0, N) to s - P and one in (-P, 0) to s + N, where P is the E8 byte's position.
  struct Case {
    std::size_t at;
    i32 relative, stored;
  } cases[] = {
      {100, 1000, 1100},       // target inside the entry: absolute
      {100, -50, 50},          // backwards, still inside
      {100, 4046, -50},        // in (N - P, N): shifted by the entry size
      {100, -200, -200},       // before the entry: unchanged
      {100, 5000, 5000},       // beyond the entry size: unchanged
      {0, 0, 0},               // position 0: every value maps to itself or to s + 0
      {200, 0x7FFFFFFF, 0x7FFFFFFF},
  };
  for (const Case& c : cases) {
    std::vector<u8> d(4096, 0x90);
    PutCall(d, c.at, static_cast<u32>(c.relative));
    ASSERT_TRUE(X86Forward(d.data(), d.size(), FlushChunks(d.size(), 32768, 0)));
    EXPECT_EQ(static_cast<i32>(ValueAt(d, c.at)), c.stored) << c.relative << " at " << c.at;
  }
}

TEST(X86Forward, LeavesShortChunksTheTailAndCallOperandsAlone) {
  // A chunk of 255 bytes is not filtered; positions still count for the next chunk.
  std::vector<u8> d(255 + 1000, 0x90);
  PutCall(d, 10, 100);
  PutCall(d, 255 + 20, 100);
  const std::vector<Chunk> chunks = {{0, 255}, {255, d.size()}};
  ASSERT_TRUE(X86Forward(d.data(), d.size(), chunks));
  EXPECT_EQ(ValueAt(d, 10), 100u);
  EXPECT_EQ(ValueAt(d, 255 + 20), 100u + 255 + 20);
  // An E8 among the last seven bytes of a chunk is never examined; the one just before is.
  for (std::size_t at : {512u - 8, 512u - 7}) {
    std::vector<u8> t(512, 0x90);
    PutCall(t, at, 3);
    ASSERT_TRUE(X86Forward(t.data(), t.size(), FlushChunks(t.size(), 32768, 0)));
    EXPECT_EQ(ValueAt(t, at), at == 512 - 8 ? 3u + 504 : 3u) << at;
  }
  // Operand bytes that happen to be E8 are skipped, not treated as calls.
  std::vector<u8> o(512, 0x90);
  PutCall(o, 50, 0x000000E8);
  ASSERT_TRUE(X86Forward(o.data(), o.size(), FlushChunks(o.size(), 32768, 0)));
  EXPECT_EQ(ValueAt(o, 50), 0xE8u + 50);
  EXPECT_EQ(o[51], static_cast<u8>(0xE8 + 50));
}

TEST(X86Forward, TargetAtTheEntryEndHasNoStoredForm) {
  std::vector<u8> d(4096, 0x90);
  PutCall(d, 1000, 4096 - 1000);
  const std::vector<u8> original = d;
  // The test without changing anything tells the same, and tells it for position 0 too,
  // where the relative value N - 0 is left alone.
  EXPECT_FALSE(X86Representable(d.data(), d.size(), FlushChunks(d.size(), 32768, 0)));
  EXPECT_EQ(d, original);
  EXPECT_FALSE(X86Forward(d.data(), d.size(), FlushChunks(d.size(), 32768, 0)));
  std::vector<u8> first(4096, 0x90);
  PutCall(first, 0, 4096);
  EXPECT_TRUE(X86Representable(first.data(), first.size(), FlushChunks(first.size(), 32768, 0)));
}

TEST(FilterChoice, ExecutablesWavesAndBitmaps) {
  std::vector<u8> pe(512, 0);
  pe[0] = 'M', pe[1] = 'Z', pe[60] = 0x80;
  pe[0x80] = 'P', pe[0x81] = 'E', pe[0x84] = 0x4C, pe[0x85] = 0x01;
  std::vector<u8> elf(64, 0);
  elf[0] = 0x7F, elf[1] = 'E', elf[2] = 'L', elf[3] = 'F', elf[5] = 1, elf[18] = 62;
  std::vector<u8> wav = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ',
                         16, 0, 0, 0, 1, 0, 2, 0, 0x44, 0xAC, 0, 0, 0, 0, 0, 0, 4, 0, 16, 0,
                         'd', 'a', 't', 'a', 0, 0, 0, 0};
  std::vector<u8> bmp(54 + 5760, 0);  // header and one row
  bmp[0] = 'B', bmp[1] = 'M', bmp[10] = 54, bmp[14] = 40, bmp[18] = 0x80, bmp[19] = 0x07;
  bmp[26] = 1, bmp[28] = 24;
  struct Case {
    const std::vector<u8>* data;
    FilterSniff sniff;
    const char* expect;
  } cases[] = {
      {&pe, FilterSniff::Executables, "x86"},  {&elf, FilterSniff::Executables, "x86"},
      {&wav, FilterSniff::Executables, ""},    {&wav, FilterSniff::All, "wave"},
      {&bmp, FilterSniff::All, "rgb"},         {&bmp, FilterSniff::Executables, ""},
  };
  for (const Case& c : cases) {
    Lz20Options o;
    EXPECT_STREQ(SuggestFilters(c.data->data(), c.data->size(), c.sniff, o), c.expect);
    if (!strcmp(c.expect, "wave")) {  // 16-bit stereo: both ways prepared
      EXPECT_EQ(o.filters, codec::FILTER_DELTA);
      EXPECT_EQ(o.delta.kind, 1u);
      EXPECT_EQ(o.delta.startOffset, 44u);
      EXPECT_TRUE(o.media.enabled);
      EXPECT_EQ(o.media.wide, 1u);
      EXPECT_EQ(o.media.models, 2u);
    }
    if (!strcmp(c.expect, "rgb")) {
      EXPECT_EQ(o.rgb.width, 1920u);
      EXPECT_EQ(o.rgb.startOffset, 54u);
    }
  }
}

}  // namespace
}  // namespace vlr::pack
