// Archives of compressed entries from the independent LZ writer, extracted by the tool and
// by the reader in-process: every method number, header style, window class, multimedia
// blocks, filters, solid groups and the dispatch's answers to unknown versions and methods.
#include <gtest/gtest.h>

#include <cmath>

#include "conformance/archive_writer.h"
#include "conformance/engine_harness.h"
#include "conformance/lz_writer.h"
#include "support/temp_dir.h"

namespace vlr::conf {
namespace {

using Files = std::vector<std::pair<std::string, Bytes>>;

// A sine of amplitude 90 around 128 plus 0 to 3 of noise: the values stay between 38 and 221, so
// the cast to a byte never wraps. The same `n` and `seed` give the same bytes, which lets a test
// build its expected data again.
Bytes Tone(std::size_t n, u32 seed) {
  Noise r(seed);
  Bytes b(n);
  for (std::size_t i = 0; i < n; ++i)
    b[i] = static_cast<u8>(128 + static_cast<int>(90 * std::sin(i / 11.0)) + static_cast<int>(r.Next() % 4));
  return b;
}

// Collects the expected files in `want` while a test builds its archive, so that one comparison
// covers the whole output folder.
class LzArchive : public testing::Test {
 protected:
  // Adds an LZ entry; `solid` continues the writer's window.
  void Add(Archive& a, lz::Writer& w, const std::string& name, const Bytes& data, u8 method,
           u32 exponent, const lz::EntryPlan& plan, bool solid, u8 version = 20) {
    // `exponent` must describe the window that `w` was made with, 1 << (15 + exponent) bytes,
    // because the header takes its size from `exponent` and the stream from `w`. The CRC and the
    // size are those of the plain data, before any filter.
    FileFields f;
    f.version = version;
    f.name = name;
    f.method = method;
    f.filterHeader = plan.filter ? 1 : 0;
    f.flags = static_cast<u16>(DictionaryBits(exponent) | (solid ? kFileSolid : 0));
    f.crc = CrcRegister(data);
    f.unpackedSize = data.size();
    // Compressing advances the window of `w`, so the entries of a solid group have to be added in
    // archive order with the same writer.
    a.File(f, lz::CompressEntry(w, data, plan, solid));
    std::string n = name;
    // Stored names use backslashes but the files on disk are found under forward slashes, so
    // "m1\w0.txt" is expected as "m1/w0.txt".
    for (char& c : n)
      if (c == '\\') c = '/';
    want.push_back({n, data});
  }
  // Vectors compare element by element, so the expected files are sorted by name here; `want`
  // itself keeps the order of adding.
  Files Want() const {
    Files f = want;
    std::sort(f.begin(), f.end());
    return f;
  }
  test::TempDir dir;
  Files want;
};

TEST_F(LzArchive, EveryMethodStyleWindowAndFilter) {
  Archive a;
  a.Add(MainBlock(0));
  const std::vector<lz::BlockStyle> mixed = {
      {}, {true, false, 255, false, false}, {false, true, 255, false, true}, {false, false, 255, true, false}};
  for (u8 method = 1; method <= 4; ++method) {
    for (u32 exponent : {0u, 2u, 6u}) {
      // Exponents 0, 2 and 6 give windows of 32 KiB, 128 KiB and 2 MiB. The entries are 54000 to
      // 57000 bytes long, so they outgrow the smallest window and fit in the other two. A new
      // writer per entry keeps them independent of each other.
      lz::Writer w(1u << (15 + exponent));
      lz::EntryPlan plan;
      plan.styles = mixed;
      plan.maxBlockSymbols = 1500 + 700 * method;
      Bytes data = SampleText(50000 + 1000 * method, method * 10 + exponent);
      // Random bytes offer hardly any repeats, so the end of the entry exercises literals where
      // the text before it exercises copies.
      Append(data, Noise(method).Fill(3000));
      Add(a, w, "m" + std::to_string(method) + "\\w" + std::to_string(exponent) + ".txt", data, method,
          exponent, plan, false);
    }
  }
  // A hand-made entry with multimedia blocks between LZ blocks.
  {
    lz::Writer w(1u << 16);
    std::vector<lz::Block> blocks(3);
    blocks[0].tokens = {lz::Lit('R'), lz::Lit('I'), lz::Lit('F'), lz::Lit('F')};
    blocks[1].multimedia = true;
    blocks[1].channels = 2;
    blocks[1].models = 3;
    blocks[1].predictor = 1;
    blocks[1].bytes = Tone(20000, 5);
    // The copy reaches across the multimedia block: 4 + 20000 bytes precede it, so distance 20000
    // lands on offset 4, the first tone byte. This works only if multimedia output enters the same
    // window as LZ output. The entry comes to 4 + 20000 + 300 + 1 = 20305 bytes.
    blocks[2].tokens = {lz::Copy(300, 20000), lz::Lit(0)};
    const Bytes packed = w.Encode(blocks, nullptr, false);
    FileFields f;
    f.name = "sound.wav";
    f.method = 3;
    f.flags = DictionaryBits(1);
    // The tokens were written by hand, so no source data exists; the writer's history is the
    // expected content. It is complete only after `Encode`, and holds just this entry because the
    // writer is new.
    f.crc = CrcRegister(w.History());
    f.unpackedSize = w.History().size();
    a.File(f, packed);
    want.push_back({"sound.wav", w.History()});
  }
  // Filters, each on data that it changes.
  {
    lz::FilterParams rgb;
    rgb.flags = 8;
    // Matches the 80 pixels of the x loop below, which makes 240 bytes a row and 48000 bytes in
    // all. The sums reach 516 and wrap in the cast, so the raster also has jumps for the filter to
    // carry through modulo 256.
    rgb.rgbWidth = 80;
    Bytes raster;
    for (int y = 0; y < 200; ++y)
      for (int x = 0; x < 80; ++x)
        for (int c = 0; c < 3; ++c) raster.push_back(static_cast<u8>(x * 3 + y + c * 40));
    lz::Writer w(1u << 15);
    lz::EntryPlan plan;
    // The plan holds a pointer, so the parameters must outlive the `Add` call that uses them.
    plan.filter = &rgb;
    Add(a, w, "image.rgb", raster, 2, 0, plan, false);
    lz::FilterParams delta;
    delta.flags = 4 | 2;
    delta.deltaChannels = 2;
    delta.deltaStart = 44;
    lz::Writer w2(1u << 15);
    plan.filter = &delta;
    Add(a, w2, "tone.raw", Tone(60000, 6), 1, 0, plan, false);
  }
  a.Add(EndBlock());
  const std::string path = dir.Join("lz.vlr");
  WriteFile(path, a.Serialize());

  const std::string out = dir.Join("out");
  EXPECT_EQ(ExtractArchive(path, out).run, kResultOk);
  // The whole folder is compared, so a surplus file fails the test just as a missing or altered
  // one does.
  EXPECT_TRUE(FilesBelow(out) == Want());
  const auto x = Tool({"x", "-o", dir.Join("tool"), path});
  EXPECT_EQ(x.exitCode, 0) << x.out << x.err;
  EXPECT_TRUE(FilesBelow(dir.Join("tool")) == Want());
  EXPECT_EQ(Tool({"t", path}).exitCode, 0);
}

TEST_F(LzArchive, Format11EntriesOfEveryMethodWindowStyleAndFilter) {
  Archive a;
  a.Add(MainBlock(0));
  const std::vector<lz::BlockStyle> styles = {
      {}, {false, true, 255, false, true}, {false, false, 255, true, false}, {false, true, 300, false, false}};
  // Window classes: 32 KiB, 1 MiB (48 slots), 2 MiB (50), 4 MiB (52).
  const u32 exponents[] = {0, 5, 6, 7};
  for (u8 method = 1; method <= 4; ++method) {
    const u32 exponent = exponents[method - 1];
    // The writer's format, 11 here, has to agree with the version given to `Add` below, since the
    // header's version tells the reader how to decode the stream.
    lz::Writer w(1u << (15 + exponent), 11);
    lz::EntryPlan plan;
    plan.styles = styles;
    plan.maxBlockSymbols = 1200 + 900 * method;
    Bytes data = SampleText(40000 + 3000 * method, method * 7);
    Append(data, Noise(method).Fill(2000));
    // The range is copied into a temporary first, because appending a vector to itself could
    // invalidate the iterators. For method 1 the original lies 44900 bytes back, outside its 32
    // KiB window; for method 2 it lies 47900 bytes back, well inside 1 MiB.
    Append(data, Bytes(data.begin() + 100, data.begin() + 9000));
    Add(a, w, "old\\m" + std::to_string(method) + ".txt", data, method, exponent, plan, false, 11);
  }
  // Far copies: repeats beyond 16383 and 262143 (the longer lengths) in a 4 MiB window.
  {
    lz::Writer w(4u << 20, 11);
    std::vector<lz::Block> blocks(1);
    auto& t = blocks[0].tokens;
    const Bytes noise = Noise(77).Fill(300000);
    // 300000 literals come first so that the distances 270000 and 290000 used below have data to
    // point at.
    for (u8 b : noise) t.push_back(lz::Lit(b));
    t.push_back(lz::Copy(5, 270000));
    t.push_back(lz::Rep(0, 4));           // shortest at that distance
    t.push_back(lz::Copy(3, 16384));
    t.push_back(lz::Rep(0, 3));
    t.push_back(lz::Copy(2, 256));
    // The new distances were 270000, 16384 and 256, so index 2, counted from the newest, is
    // 270000. That holds only if the repeats of index 0 in between add no entry of their own.
    t.push_back(lz::Rep(2, 300));         // back to 270000
    t.push_back(lz::LastRep());
    t.push_back(lz::Copy(4000, 290000, true));
    // Blocks of at most 32767 symbols.
    std::vector<lz::Block> cut;
    // The 300000 literals fill ten blocks of 30000 and the eight remaining tokens make up an
    // eleventh. The far copies therefore rely on a window that survives the block changes.
    for (std::size_t at = 0; at < t.size(); at += 30000) {
      lz::Block b;
      b.tokens.assign(t.begin() + static_cast<long>(at), t.begin() + static_cast<long>(std::min(t.size(), at + 30000)));
      cut.push_back(b);
    }
    const Bytes packed = w.Encode(cut, nullptr, false);
    FileFields f;
    f.version = 11;
    f.name = "far.bin";
    f.method = 2;
    f.flags = DictionaryBits(7);
    f.crc = CrcRegister(w.History());
    f.unpackedSize = w.History().size();
    a.File(f, packed);
    want.push_back({"far.bin", w.History()});
  }
  // Multimedia blocks between LZ blocks, and the filters of the older format.
  {
    lz::Writer w(1u << 16, 11);
    std::vector<lz::Block> blocks(3);
    blocks[0].tokens = {lz::Lit('R'), lz::Lit('I'), lz::Lit('F'), lz::Lit('F')};
    blocks[1].multimedia = true;
    blocks[1].channels = 2;
    blocks[1].models = 3;
    blocks[1].predictor = 1;
    blocks[1].bytes = Tone(20000, 5);
    blocks[2].tokens = {lz::Copy(300, 20000), lz::Lit(0)};
    const Bytes packed = w.Encode(blocks, nullptr, false);
    FileFields f;
    f.version = 11;
    f.name = "sound.wav";
    f.method = 3;
    f.flags = DictionaryBits(1);
    f.crc = CrcRegister(w.History());
    f.unpackedSize = w.History().size();
    a.File(f, packed);
    want.push_back({"sound.wav", w.History()});

    lz::FilterParams delta;
    delta.flags = 4 | 2;
    delta.deltaChannels = 2;
    delta.deltaStart = 44;
    lz::Writer w2(1u << 15, 11);
    lz::EntryPlan plan;
    plan.filter = &delta;
    Add(a, w2, "tone.raw", Tone(60000, 6), 1, 0, plan, false, 11);
  }
  // A solid group: the second entry starts with a repeat of the first entry's last copy
  // distance and a repeat of its last repeat-match.
  {
    // `Add` also records s1.txt and s3.txt in `want`, although they are not in `a`. Cutting the
    // list back to this size at the end keeps them out of the final comparison.
    const std::size_t listed = want.size();  // the group goes to an archive of its own
    Archive s;
    s.Add(MainBlock(kMainSolid));
    lz::Writer w(1u << 15, 11);
    const Bytes one = SampleText(20000, 9);
    lz::EntryPlan plain;
    Add(s, w, "s1.txt", one, 2, 0, plain, false, 11);
    const lz::LzState kept = w.Kept();
    // The second entry opens with tokens that refer to this state. Were it empty, they would have
    // nothing to repeat and the carry-over between entries would go untested.
    ASSERT_NE(kept.rep[0], 0u);
    ASSERT_NE(kept.lastLength, 0u);
    std::vector<lz::Block> blocks(1);
    blocks[0].tokens = {lz::Rep(0, 6), lz::LastRep(), lz::Lit('!')};
    // Must be taken before `Encode`, which appends to the history of the first entry; what lies
    // past this mark is the content of the second.
    const std::size_t before = w.History().size();
    const Bytes packed = w.Encode(blocks, nullptr, true);
    const Bytes two(w.History().begin() + static_cast<long>(before), w.History().end());
    FileFields f;
    f.version = 11;
    f.name = "s2.txt";
    f.method = 2;
    f.flags = static_cast<u16>(DictionaryBits(0) | kFileSolid);
    f.crc = CrcRegister(two);
    f.unpackedSize = two.size();
    s.File(f, packed);
    // Continues after the hand-made entry with the same writer, so the reader must also leave
    // s2.txt with the right window and repeat state.
    Add(s, w, "s3.txt", SampleText(9000, 9), 2, 0, plain, true, 11);
    s.Add(EndBlock());
    const std::string path = dir.Join("old-solid.vlr");
    WriteFile(path, s.Serialize());
    Files expect = {{"s1.txt", one}, {"s2.txt", two}, {"s3.txt", SampleText(9000, 9)}};
    EXPECT_EQ(ExtractArchive(path, dir.Join("old-solid")).run, kResultOk);
    EXPECT_TRUE(FilesBelow(dir.Join("old-solid")) == expect);
    want.resize(listed);
  }
  a.Add(EndBlock());
  const std::string path = dir.Join("old.vlr");
  WriteFile(path, a.Serialize());
  EXPECT_EQ(ExtractArchive(path, dir.Join("out")).run, kResultOk);
  EXPECT_TRUE(FilesBelow(dir.Join("out")) == Want());
  const auto x = Tool({"x", "-o", dir.Join("tool"), path});
  EXPECT_EQ(x.exitCode, 0) << x.out << x.err;
  EXPECT_TRUE(FilesBelow(dir.Join("tool")) == Want());
}

TEST_F(LzArchive, SolidGroup) {
  // Each entry continues the window of the one before; the third reaches back into the
  // first across a 32 KiB window that has wrapped; an entry with its own filter header in
  // the middle of the group.
  Archive a;
  a.Add(MainBlock(kMainSolid));
  lz::Writer w(1u << 15);
  const Bytes one = SampleText(20000, 1);
  Bytes two(one.begin() + 3000, one.begin() + 13000);
  // The first two entries hold 20000 + 18000 = 38000 bytes, more than the 32768 of the window, so
  // it wraps before the third begins.
  Append(two, Tone(8000, 2));
  Bytes three(two.begin() + 100, two.end());
  Append(three, SampleText(5000, 3));
  lz::FilterParams delta;
  delta.flags = 4;
  // The entries after s2.bin use `plain` and carry no filter header, so they would come out
  // altered if its filter stayed active beyond its own entry.
  lz::EntryPlan plain, filtered;
  filtered.filter = &delta;
  Add(a, w, "s1.txt", one, 2, 0, plain, false);
  Add(a, w, "s2.bin", two, 2, 0, filtered, true);
  Add(a, w, "s3.txt", three, 2, 0, plain, true);
  Add(a, w, "s4.txt", ToBytes("tail of the group"), 2, 0, plain, true);
  a.Add(EndBlock());
  const std::string path = dir.Join("solid.vlr");
  WriteFile(path, a.Serialize());

  EXPECT_EQ(ExtractArchive(path, dir.Join("out")).run, kResultOk);
  EXPECT_TRUE(FilesBelow(dir.Join("out")) == Want());
  // Only the third entry selected: the ones before it are decoded without output.
  Answers ans;
  EXPECT_EQ(ExtractArchive(path, dir.Join("one"), &ans, {}, {"s3.txt"}).run, kResultOk);
  EXPECT_TRUE(FilesBelow(dir.Join("one")) == (Files{{"s3.txt", three}}));
  // The count includes s4.txt, which follows the selected entry: the run does not end once the
  // selection is done.
  EXPECT_EQ(ans.begun.size(), 4u);  // every entry of the group is begun and decoded
  const auto x = Tool({"x", "-o", dir.Join("tool"), path, "s3.txt"});
  EXPECT_EQ(x.exitCode, 0) << x.out << x.err;
  EXPECT_TRUE(FilesBelow(dir.Join("tool")) == (Files{{"s3.txt", three}}));
  EXPECT_EQ(ListArchive(path).info.solid, 1u);
}

TEST_F(LzArchive, DispatchAnswers) {
  struct Case {
    const char* name;
    u8 version, method;
    u16 flags;
    // `crc` and `unpacked` go into the header as given and may contradict the packed bytes, which
    // is how the failing cases are made.
    Bytes packed;
    u32 crc;
    u64 unpacked;
    ResultCode want;
  };
  const Bytes some = SampleText(100, 1);
  lz::Writer w(1u << 15);
  const Bytes stream = lz::CompressEntry(w, some, {}, false);
  // With no output the CRC register keeps its start value 0xFFFFFFFF. The empty entry of method 9
  // states that value, so its CRC matches and the method's code survives; with 100 bytes expected,
  // the CRC error replaces it. The empty stored entry states 0 and fails for the same reason.
  const Case cases[] = {
      {"format version 12", 12, 0, 0, some, CrcRegister(some), some.size(), kResultUnsupported},
      {"version 20, method 9", 20, 9, 0, some, CrcRegister(some), some.size(), kResultCrcError},
      {"method 9 of an empty entry keeps its code", 20, 9, 0, {}, 0xFFFFFFFF, 0, kResultMethodUnknown},
      {"stored, version 11", 11, 0, 0, some, CrcRegister(some), some.size(), kResultOk},
      {"stored, empty, wrong CRC", 20, 0, 0, {}, 0, 0, kResultCrcError},
      {"LZ with a wrong CRC", 20, 2, 0, stream, CrcRegister(some) ^ 1, some.size(), kResultCrcError},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Archive a;
    a.Add(MainBlock(0));
    FileFields f;
    f.name = "e.bin";
    f.version = c.version;
    f.method = c.method;
    f.flags = c.flags;
    f.crc = c.crc;
    f.unpackedSize = c.unpacked;
    a.File(f, c.packed);
    a.Add(EndBlock());
    const std::string path = dir.Join("d.vlr");
    WriteFile(path, a.Serialize());
    EXPECT_EQ(TestArchive(path).run, c.want);
  }
  // A solid entry that asks for another window size than the entry before it.
  Archive a;
  a.Add(MainBlock(kMainSolid));
  lz::Writer w1(1u << 15);
  lz::EntryPlan plain;
  Add(a, w1, "a.txt", some, 2, 0, plain, false);
  FileFields f;
  f.name = "b.txt";
  f.method = 2;
  // The header claims to continue a.txt but asks for 64 KiB where the group began with 32 KiB.
  f.flags = kFileSolid | DictionaryBits(1);
  // The CRC is right for the text, so an error here means that the text was not produced, not that
  // the header is wrong about it.
  f.crc = CrcRegister(some);
  f.unpackedSize = some.size();
  // A separate writer, encoding without the solid option, makes a stream that refers to nothing in
  // a.txt; just the header ties it to the group.
  lz::Writer w2(1u << 16);
  a.File(f, lz::CompressEntry(w2, some, plain, false));
  a.Add(EndBlock());
  const std::string path = dir.Join("sizes.vlr");
  WriteFile(path, a.Serialize());
  EXPECT_EQ(TestArchive(path).run, kResultCrcError);  // 28080 from the decoder, then the CRC verdict
}

}  // namespace
}  // namespace vlr::conf
