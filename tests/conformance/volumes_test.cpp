// Split archives built volume by volume: names with .001, .002 ..., a main block in every
// volume, continuation blocks with each part's own packed size and the whole entry's CRC in
// the last part, the last-volume flag, and what happens when a volume is missing or wrong.
#include <gtest/gtest.h>

#include <filesystem>

#include "conformance/archive_writer.h"
#include "conformance/engine_harness.h"
#include "conformance/lz_writer.h"
#include "support/temp_dir.h"

namespace vlr::conf {
namespace {

namespace fs = std::filesystem;

// One entry cut into parts, one part per volume from `firstVolume` on.
struct Split {
  FileFields fields;  // name, method, flags, sizes of the whole entry, CRC of the whole data
  Bytes packed;
  std::vector<std::size_t> cuts;  // part sizes, the last one takes the rest
  u32 earlierCrc = 0xDEADBEEF;    // what the parts before the last carry as CRC
};

std::vector<Bytes> Parts(const Split& s) {
  std::vector<Bytes> out;
  std::size_t at = 0;
  for (std::size_t i = 0; i <= s.cuts.size(); ++i) {
    const std::size_t n = i < s.cuts.size() ? s.cuts[i] : s.packed.size() - at;
    out.emplace_back(s.packed.begin() + static_cast<long>(at), s.packed.begin() + static_cast<long>(at + n));
    at += n;
  }
  return out;
}

// Adds part `i` of the split entry to a volume.
void AddPart(Archive& v, const Split& s, std::size_t i) {
  const auto parts = Parts(s);
  FileFields f = s.fields;
  if (i > 0) f.flags |= kFileFromPrevious;
  if (i + 1 < parts.size()) f.flags |= kFileToNext;
  f.crc = i + 1 < parts.size() ? s.earlierCrc : s.fields.crc;
  f.packedSize = parts[i].size();
  v.File(f, parts[i]);
}

Archive Volume(bool last) {
  Archive v;
  v.Add(MainBlock(static_cast<u16>(kMainVolumes | (last ? kMainLastVolume : 0))));
  return v;
}

struct ThreeVolumes {
  Bytes a, b, c;  // unpacked data of the entries
  std::vector<Bytes> files;
  Split split;
};

// multi.vlr: a.txt; b.txt (LZ) from volume 1 through 3; c.bin in volume 3.
ThreeVolumes MakeThree() {
  ThreeVolumes t;
  t.a = SampleText(700, 1);
  t.b = SampleText(40000, 2);
  t.c = Noise(3).Fill(300);
  lz::Writer w(1u << 16);
  lz::EntryPlan plan;
  plan.styles = {{}, {true, true, 255, false, false}};
  t.split.packed = lz::CompressEntry(w, t.b, plan, false);
  t.split.fields.name = "sub\\b.txt";
  t.split.fields.method = 4;
  t.split.fields.flags = DictionaryBits(1);
  t.split.fields.crc = CrcRegister(t.b);
  t.split.fields.unpackedSize = t.b.size();
  t.split.cuts = {1001, t.split.packed.size() / 3 + 7};  // odd cuts, inside 32-bit words
  Archive v1 = Volume(false), v2 = Volume(false), v3 = Volume(true);
  v1.Stored("a.txt", t.a);
  AddPart(v1, t.split, 0);
  AddPart(v2, t.split, 1);
  AddPart(v3, t.split, 2);
  v3.Stored("c.bin", t.c);
  for (Archive* v : {&v1, &v2, &v3}) {
    v->Add(EndBlock());
    t.files.push_back(v->Serialize());
  }
  return t;
}

class Volumes : public testing::Test {
 protected:
  test::TempDir dir;
};

std::vector<std::pair<std::string, Bytes>> Want(const ThreeVolumes& t) {
  return {{"a.txt", t.a}, {"c.bin", t.c}, {"sub/b.txt", t.b}};
}

TEST_F(Volumes, ThreeVolumesExtractListAndTest) {
  const ThreeVolumes t = MakeThree();
  // The first volume's own name is free; later volumes take its name with .001, .002.
  WriteFile(dir.Join("multi.vlr"), t.files[0]);
  WriteFile(dir.Join("multi.001"), t.files[1]);
  WriteFile(dir.Join("multi.002"), t.files[2]);
  const std::string first = dir.Join("multi.vlr");

  const std::string out = dir.Join("out");
  const RunOutcome r = ExtractArchive(first, out);
  ASSERT_EQ(r.open, kResultOk);
  EXPECT_EQ(r.run, kResultOk);
  EXPECT_EQ(FilesBelow(out), Want(t));

  const ListOutcome l = ListArchive(first);
  EXPECT_EQ(l.list, kResultOk);
  ASSERT_EQ(l.entries.size(), 3u);  // the split entry once, with all its parts' sizes
  EXPECT_STREQ(l.entries[1].record.name, "sub\\b.txt");
  EXPECT_EQ(l.entries[1].record.packedSize, t.split.packed.size());
  EXPECT_EQ(l.info.multiVolume, 1u);
  EXPECT_EQ(l.info.fileCount, 3u);
  EXPECT_EQ(l.info.unpackedTotal, t.a.size() + t.b.size() + t.c.size());
  EXPECT_EQ(l.info.packedTotal, t.a.size() + t.split.packed.size() + t.c.size());
  EXPECT_EQ(TestArchive(first).run, kResultOk);

  // Only the entry after the split one: the split entry's parts are passed over in every
  // volume (its continuation shows up as an unselected entry), nothing of it is written.
  const std::string only = dir.Join("only");
  EXPECT_EQ(ExtractArchive(first, only, nullptr, {}, {"c.bin"}).run, kResultOk);
  EXPECT_EQ(FilesBelow(only), (std::vector<std::pair<std::string, Bytes>>{{"c.bin", t.c}}));

  const std::string toolOut = dir.Join("tool");
  const auto x = Tool({"x", "-o", toolOut, first});
  EXPECT_EQ(x.exitCode, 0) << x.out << x.err;
  EXPECT_EQ(FilesBelow(toolOut), Want(t));
  EXPECT_EQ(Tool({"t", first}).exitCode, 0);
}

TEST_F(Volumes, TwelveVolumesAndTheThreeDigitSuffix) {
  // One stored entry in twelve parts: volumes .001 to .011, so .010 and .011 are needed.
  const Bytes data = Noise(5).Fill(1200);
  Split s;
  s.packed = data;
  s.fields.name = "many.bin";
  s.fields.crc = CrcRegister(data);
  s.fields.unpackedSize = data.size();
  s.cuts = std::vector<std::size_t>(11, 100);
  std::vector<Bytes> vols;
  for (std::size_t i = 0; i < 12; ++i) {
    Archive v = Volume(i == 11);
    AddPart(v, s, i);
    v.Add(EndBlock());
    vols.push_back(v.Serialize());
  }
  // The first volume named with an extension and without one (the suffix is appended).
  for (const std::string first : {"setup.exe", "bundle"}) {
    SCOPED_TRACE(first);
    const std::string folder = dir.Join(first + "-set");
    for (std::size_t k = 0; k < vols.size(); ++k)
      WriteFile(folder + "/" + (k == 0 ? first : VolumeName(first, static_cast<u32>(k))), vols[k]);
    const std::string out = dir.Join(first + "-out");
    EXPECT_EQ(ExtractArchive(folder + "/" + first, out).run, kResultOk);
    EXPECT_EQ(FilesBelow(out), (std::vector<std::pair<std::string, Bytes>>{{"many.bin", data}}));
    const ListOutcome l = ListArchive(folder + "/" + first);
    ASSERT_EQ(l.entries.size(), 1u);
    EXPECT_EQ(l.entries[0].record.packedSize, data.size());
  }
}

TEST_F(Volumes, MissingVolumeIsAskedFor) {
  const ThreeVolumes t = MakeThree();
  const std::string elsewhere = dir.Join("elsewhere");
  WriteFile(dir.Join("multi.vlr"), t.files[0]);
  WriteFile(dir.Join("multi.001"), t.files[1]);
  WriteFile(elsewhere + "/multi.002", t.files[2]);
  const std::string first = dir.Join("multi.vlr");

  // Nobody to ask: 28149, and the split entry's output is gone.
  const std::string out1 = dir.Join("out1");
  EXPECT_EQ(ExtractArchive(first, out1).run, kResultNoVolumePrompt);
  EXPECT_FALSE(Exists(out1 + "/sub/b.txt"));

  // Asked for medium 3 (the first volume is medium 1, .001 medium 2); a wrong folder first,
  // then the right one.
  Answers ans;
  ans.askVolumes = true;
  ans.volumeFolders = {Internal(dir.Join("nowhere")), Internal(elsewhere)};
  const std::string out2 = dir.Join("out2");
  EXPECT_EQ(ExtractArchive(first, out2, &ans).run, kResultOk);
  EXPECT_EQ(ans.volumeNumbers, (std::vector<u32>{3, 3}));
  EXPECT_EQ(FilesBelow(out2), Want(t));

  // Cancelled: 28001.
  Answers cancel;
  cancel.askVolumes = true;
  EXPECT_EQ(ExtractArchive(first, dir.Join("out3"), &cancel).run, kResultUserAbort);

  // Listing never asks: it lists what it finds and ends without a code.
  const ListOutcome l = ListArchive(first);
  EXPECT_EQ(l.list, kResultOk);
  EXPECT_EQ(l.entries.size(), 2u);
}

TEST_F(Volumes, WrongOrDamagedVolumes) {
  const ThreeVolumes t = MakeThree();
  const std::string first = dir.Join("multi.vlr");
  struct Case {
    const char* name;
    Bytes second;  // what lies at multi.001
    ResultCode want;
  };
  Bytes noMain = t.files[1];
  noMain[2] = 0x00;  // the second volume's main block is no main block any more
  // The continuation is not the first entry of the next volume: the other entry's data
  // continues the split entry, and its CRC fails.
  Archive wrong = Volume(false);
  wrong.Stored("intruder.txt", SampleText(2000, 9));
  AddPart(wrong, t.split, 1);
  wrong.Add(EndBlock());
  const Case cases[] = {
      {"volume without a main block", noMain, kResultNotArchive},
      {"continuation after another entry", wrong.Serialize(), kResultCrcError},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(first, t.files[0]);
    WriteFile(dir.Join("multi.001"), c.second);
    WriteFile(dir.Join("multi.002"), t.files[2]);
    const std::string out = dir.Join("out");
    EXPECT_EQ(ExtractArchive(first, out).run, c.want);
    EXPECT_FALSE(Exists(out + "/sub/b.txt"));
    fs::remove_all(out);
  }

  // A last volume without the last-volume flag: the run looks for one more volume.
  Archive v3 = Volume(false);
  AddPart(v3, t.split, 2);
  v3.Stored("c.bin", t.c);
  v3.Add(EndBlock());
  WriteFile(dir.Join("multi.001"), t.files[1]);
  WriteFile(dir.Join("multi.002"), v3.Serialize());
  const std::string out = dir.Join("out4");
  EXPECT_EQ(ExtractArchive(first, out).run, kResultNoVolumePrompt);
  EXPECT_EQ(FilesBelow(out), Want(t));  // everything before the search was written
}

}  // namespace
}  // namespace vlr::conf
