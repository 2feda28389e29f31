// The archive writer: byte layouts against blocks built independently from the format,
// round trips through the reader, split volumes, the encrypted framing and its errors.
#include <gtest/gtest.h>

#include <filesystem>

#include "common/file.h"
#include "common/format.h"
#include "common/text.h"
#include "fixture.h"
#include "pack/archive_writer.h"

namespace vlr::test {
namespace {

namespace fs = std::filesystem;
using pack::ArchiveSettings;
using pack::ArchiveWriter;
using pack::CommentText;
using pack::EntryInfo;
using pack::MemorySource;
using pack::TextEncoding;

// The text goes in byte for byte. The encoding only labels it and converts nothing, so a caller
// passing Utf16 must supply the two-byte units itself.
CommentText Comment(const std::string& text, TextEncoding encoding = TextEncoding::Ansi) {
  CommentText c;
  c.bytes.assign(text.begin(), text.end());
  c.encoding = encoding;
  c.present = true;
  return c;
}

// The default attributes and time have to equal those of FileSpec, because the solid and the
// encrypted test leave both out of their expected blocks.
EntryInfo File(const std::string& name, u64 size, u32 attributes = 0x20, u32 time = 0x4142796A) {
  EntryInfo e;
  e.name = name;
  e.size = size;
  e.attributes = attributes;
  e.dosTime = time;
  return e;
}

// Source and encoder are new on each call, so an entry is read from its first byte. The length
// announced to the writer is e.size, not data.size(): a source that ends early makes AddFile
// return false, as the last refusal case shows with 100 announced and 50 given.
bool AddStored(ArchiveWriter& w, const EntryInfo& e, const Bytes& data) {
  MemorySource source(data);
  pack::StoredEncoder stored;
  return w.AddFile(e, source, stored);
}

TEST(Writer, WritesTheBlocksOfTheFormat) {
  TempDir dir;
  const Bytes data = Pattern(300);
  ArchiveWriter w;
  ASSERT_TRUE(w.Create(Internal(dir.Join("a.vlr")).c_str(), ArchiveSettings{}));
  EntryInfo e = File("sub\\f.txt", data.size(), 0x21, 0x3C8A5A10);
  // The exponent lands in the file flags from bit 8 up: 7 << 8 gives the 0x0700 expected below,
  // even though the entry is stored.
  e.dictionaryExponent = 7;
  ASSERT_TRUE(AddStored(w, e, data));
  EntryInfo folder;
  folder.name = "sub";
  folder.attributes = 0x10;
  ASSERT_TRUE(w.AddFolder(folder));
  ASSERT_TRUE(w.Finish()) << w.Error();
  FileSpec f{.name = "sub\\f.txt", .flags = 0x0700, .crc = CrcOf(data), .attributes = 0x21,
             .time = 0x3C8A5A10, .packed = 300, .unpacked = 300};
  // Blocks follow in call order, the data directly after its file block, and Finish adds the end
  // block. Comparing the whole file also catches a stray byte between them.
  EXPECT_EQ(ReadWholeFile(dir.Join("a.vlr")),
            Concat({MainBlock(), FileBlock(f), data, FolderBlock("sub"), EndBlock()}));
}

TEST(Writer, WritesTimesCommentsAndSolidFlags) {
  TempDir dir;
  ArchiveSettings s;
  s.solid = true;
  s.comment = Comment("archive");
  ArchiveWriter w;
  ASSERT_TRUE(w.Create(Internal(dir.Join("a.vlr")).c_str(), s));
  EntryInfo first = File("a", 2);
  first.hasTimes = true;
  first.creationTime = 1;
  first.accessTime = 2;
  first.writeTime = 3;
  first.comment = Comment("\x84", TextEncoding::Oem);
  ASSERT_TRUE(AddStored(w, first, {1, 2}));
  EntryInfo second = File("b", 1);
  // The explicit length 4 is needed because the text contains zero bytes; without it the string
  // would end after the h.
  second.comment = Comment(std::string("h\0i\0", 4), TextEncoding::Utf16);
  ASSERT_TRUE(AddStored(w, second, {3}));
  ASSERT_TRUE(w.Finish());
  // 0x8000 announces the times block and 0x20 the comment. Only b carries 0x04, the solid
  // continuation, since the first entry has no earlier data to continue from.
  FileSpec a{.name = "a", .flags = 0x8000 | 0x20, .crc = CrcOf({1, 2}), .packed = 2, .unpacked = 2};
  FileSpec b{.name = "b", .flags = 0x20 | 0x04, .crc = CrcOf({3}), .packed = 1, .unpacked = 1};
  // The times come before the comment, and both sit between the file block and its packed bytes.
  // The encoding shows in the flags of the comment block: none for Ansi, 0x40 for Oem, 0x4000 for
  // Utf16.
  EXPECT_EQ(ReadWholeFile(dir.Join("a.vlr")),
            Concat({MainBlock(0x04 | 0x20), CommentBlock({'a', 'r', 'c', 'h', 'i', 'v', 'e'}),
                    FileBlock(a), TimesBlock(1, 2, 3), CommentBlock({0x84}, 0x40), Bytes{1, 2},
                    FileBlock(b), CommentBlock({'h', 0, 'i', 0}, 0x4000), Bytes{3}, EndBlock()}));
}

TEST(Writer, RoundTripsThroughTheReader) {
  // The archive comment contains the byte 0xE4, whose meaning depends on the code page, so the
  // pages are fixed here instead of being left to whatever was set before.
  ASSERT_TRUE(plat::SetCodePages(1252, 850));
  TempDir dir, out;
  const std::string path = dir.Join("r.vlr");
  const Bytes big = Pattern(300000), small = Pattern(5, 3), empty;
  ArchiveSettings s;
  s.comment = Comment("Umlaut \xe4");
  ArchiveWriter w;
  ASSERT_TRUE(w.Create(Internal(path).c_str(), s));
  EntryInfo docs;
  docs.name = "docs";
  docs.attributes = 0x10;
  ASSERT_TRUE(w.AddFolder(docs));
  EntryInfo b = File("docs\\big.bin", big.size(), 0x21);
  b.hasTimes = true;
  b.writeTime = 132000000000000000ull;
  b.accessTime = b.creationTime = b.writeTime;
  b.comment = Comment("entry comment");
  ASSERT_TRUE(AddStored(w, b, big));
  ASSERT_TRUE(AddStored(w, File("small", small.size()), small));
  // An empty entry has no data to write, yet it must still be listed and leave a file of length 0
  // after extraction.
  ASSERT_TRUE(AddStored(w, File("empty", 0), empty));
  ASSERT_TRUE(w.Finish());

  Harness h;
  std::vector<engine::EntryRecord> r;
  engine::ArchiveInfo info{};
  ASSERT_EQ(h.List(path, &r, &info), kResultOk);
  ASSERT_EQ(r.size(), 4u);
  EXPECT_EQ(h.archiveComment, "Umlaut \xe4");
  // Index 1 is big.bin, because the folder was added first. The folder is a listed record but not
  // a counted file: four records, three files.
  EXPECT_EQ(h.listedComments[1], "entry comment");
  EXPECT_EQ(info.fileCount, 3u);
  EXPECT_EQ(info.unpackedTotal, big.size() + small.size());
  ASSERT_EQ(h.Extract(path, out.path(), [](engine::ExtractOptions& o) { o.restoreTimes = 1; }),
            kResultOk);
  EXPECT_EQ(ReadWholeFile(out.Join("docs/big.bin")), big);
  EXPECT_EQ(ReadWholeFile(out.Join("small")), small);
  EXPECT_TRUE(fs::exists(out.Join("empty")));
  EXPECT_EQ(fs::file_size(out.Join("empty")), 0u);
  FindRecord found{};
  ASSERT_TRUE(FindEntry(Internal(out.Join("docs/big.bin")).c_str(), &found));
  EXPECT_EQ(found.writeTime, b.writeTime);
  EXPECT_EQ(found.attributes & kAttrReadOnly, kAttrReadOnly);
}

TEST(Writer, SplitsIntoVolumesTheReaderFollows) {
  TempDir dir, out;
  const std::string path = dir.Join("v.exe");
  const Bytes prefix = Pattern(5000, 11);
  const Bytes a = Pattern(100000), b = Pattern(3000, 2), c = Pattern(70000, 5);
  ArchiveSettings s;
  // The limit covers the whole file, prefix included, so the first volume has 25,000 bytes left
  // for blocks and data. In total 5,000 + 173,000 = 178,000 bytes go into six volumes of 180,000,
  // which leaves 2,000 for all the headers.
  s.volumeSize = 30000;
  s.prefix = prefix;
  s.comment = Comment("first volume only");
  ArchiveWriter w;
  ASSERT_TRUE(w.Create(Internal(path).c_str(), s));
  ASSERT_TRUE(AddStored(w, File("a", a.size()), a)) << w.Error();
  ASSERT_TRUE(AddStored(w, File("b", b.size()), b)) << w.Error();
  ASSERT_TRUE(AddStored(w, File("c", c.size()), c)) << w.Error();
  ASSERT_TRUE(w.Finish()) << w.Error();
  const u32 volumes = w.VolumeCount();
  EXPECT_EQ(volumes, 6u);  // 173,000 bytes after a 5,000-byte prefix in 30,000-byte volumes
  // Roughly, volume 0 takes 25,000 bytes of a, volumes 1 and 2 take 30,000 each, and volume 3
  // takes the last 15,000, all of b and the start of c. Volumes 4 and 5 hold the rest of c, so
  // each later volume opens in the middle of a or c.
  for (u32 k = 0; k < volumes; ++k) {
    char name[16];
    // For k == 0 the format has no conversion; printf functions ignore the surplus argument.
    std::snprintf(name, sizeof name, k == 0 ? "v.exe" : "v.%03u", k);
    const Bytes volume = ReadWholeFile(dir.Join(name));
    EXPECT_LE(volume.size(), 30000u) << name;
    // The main block of each volume: split archive, last-volume flag only on the last.
    const std::size_t at = k == 0 ? prefix.size() : 0;
    // The flags are two bytes, low byte first, behind the two CRC bytes and the type byte.
    const u32 flags = volume[at + 3] | (volume[at + 4] << 8);
    EXPECT_EQ(flags & 0x08, 0x08u) << name;
    EXPECT_EQ((flags & 0x10) != 0, k + 1 == volumes) << name;
    EXPECT_EQ((flags & 0x20) != 0, k == 0) << name;
    if (k > 0) {
      // Every later volume starts with a continuation of an entry cut before it.
      EXPECT_EQ(volume[25 + 2], 0x44) << name;
      EXPECT_EQ(volume[25 + 3] & 0x08, 0x08) << name;
    }
  }
  Harness h;
  std::vector<engine::EntryRecord> r;
  engine::ArchiveInfo info{};
  ASSERT_EQ(h.List(path, &r, &info), kResultOk);
  ASSERT_EQ(r.size(), 3u);
  // The reader joins the parts: a is spread over several volumes but listed once, with the full
  // 100,000 bytes.
  EXPECT_EQ(r[0].packedSize, a.size());
  EXPECT_EQ(r[2].packedSize, c.size());
  EXPECT_EQ(info.multiVolume, 1u);
  ASSERT_EQ(h.Extract(path, out.path()), kResultOk);
  EXPECT_EQ(ReadWholeFile(out.Join("a")), a);
  EXPECT_EQ(ReadWholeFile(out.Join("b")), b);
  EXPECT_EQ(ReadWholeFile(out.Join("c")), c);
}

// A packer whose output is twice its input (each byte doubled), or half of it.
struct ToyPacker final : pack::EntryEncoder {
  bool expand = true;
  u8 Version() const override { return 20; }
  u8 Method() const override { return 3; }
  bool FilterHeader() const override { return true; }
  // Reads the whole entry in one call and fails if fewer bytes arrive. With expand set, 3,000
  // bytes become 6,000; otherwise only bytes at even positions are kept, giving 1,500. That half
  // cannot be turned back into the input, so such archives are listed but not extracted.
  bool Encode(pack::ByteSource& input, u64 size, bool, pack::ByteSink& output) override {
    Bytes in(size), out;
    if (size > 0 && input.Read(in.data(), in.size()) != static_cast<i64>(size)) return false;
    for (std::size_t i = 0; i < in.size(); ++i)
      if (expand) out.insert(out.end(), {in[i], in[i]});
      else if (i % 2 == 0) out.push_back(in[i]);
    return output.Write(out.data(), out.size());
  }
};

// A source that cannot go back to its start.
struct OnceSource final : pack::ByteSource {
  explicit OnceSource(const Bytes& data) : inner(data) {}
  // Only Read is passed on to inner. Its ability to start over is not, so the writer meets the
  // default behaviour of ByteSource there.
  i64 Read(u8* buffer, std::size_t count) override { return inner.Read(buffer, count); }
  MemorySource inner;
};

TEST(Writer, PackedDataLongerThanTheBytesIsStoredInstead) {
  const Bytes a = Pattern(3000, 3), b = Pattern(500, 4);
  // Times, comment and exponent are set so that the stored replacement has to reproduce every
  // block and flag around the data, not just the data.
  EntryInfo first = File("a", a.size());
  first.hasTimes = true;
  first.writeTime = 5;
  first.comment = Comment("about a");
  first.dictionaryExponent = 3;
  // Writes the same two entries each time. The last two arguments matter only when pack is true,
  // because AddStored brings its own source and encoder.
  const auto write = [&](const std::string& path, const ArchiveSettings& s, bool pack,
                         bool rewindable, bool expand) {
    ArchiveWriter w;
    EXPECT_TRUE(w.Create(Internal(path).c_str(), s));
    ToyPacker packer;
    packer.expand = expand;
    MemorySource source(a);
    OnceSource once(a);
    // The two sources are unrelated types, so one branch needs the cast to give the conditional a
    // common type.
    pack::ByteSource& input = rewindable ? static_cast<pack::ByteSource&>(source) : once;
    if (pack) EXPECT_TRUE(w.AddFile(first, input, packer)) << w.Error();
    else EXPECT_TRUE(AddStored(w, first, a)) << w.Error();
    EXPECT_TRUE(AddStored(w, File("b", b.size()), b)) << w.Error();
    EXPECT_TRUE(w.Finish()) << w.Error();
  };
  TempDir dir;
  // Stored instead: byte for byte the archive a stored write makes, and it extracts.
  const ArchiveSettings plain;
  write(dir.Join("stored.vlr"), plain, false, true, true);
  write(dir.Join("packed.vlr"), plain, true, true, true);
  // Doubling 3,000 bytes to 6,000 makes packing a loss, so the writer has to go back, read the
  // source again and leave no trace of the first attempt.
  EXPECT_EQ(ReadWholeFile(dir.Join("packed.vlr")), ReadWholeFile(dir.Join("stored.vlr")));
  TempDir out;
  Harness h;
  ASSERT_EQ(h.Extract(dir.Join("packed.vlr"), out.path()), kResultOk);
  EXPECT_EQ(ReadWholeFile(out.Join("a")), a);
  EXPECT_EQ(ReadWholeFile(out.Join("b")), b);

  // Kept packed: shorter data, a solid archive, a source that cannot be read again, and
  // data that ran into the next volume.
  ArchiveSettings solid;
  solid.solid = true;
  ArchiveSettings split;
  split.volumeSize = 2000;
  struct Case {
    const char* what;
    // A reference, so the settings objects must outlive the table.
    const ArchiveSettings& settings;
    bool rewindable, expand;
    u64 packed;  // of the entry's part in the first volume
  };
  // The first row shrinks the data, so storing would gain nothing; the other three double it and
  // still stay packed. The volume row has 0 because the share of the 6,000 bytes that fits into
  // the first volume depends on the header lengths, and that check is skipped.
  const Case kept[] = {{"shorter", plain, true, false, 1500},
                       {"solid", solid, true, true, 6000},
                       {"not rewindable", plain, false, true, 6000},
                       {"volumes", split, true, true, 0}};
  for (const Case& c : kept) {
    const std::string path = dir.Join(std::string(c.what) + ".vlr");
    write(path, c.settings, true, c.rewindable, c.expand);
    const Bytes archive = ReadWholeFile(path);
    const std::size_t header = MainBlock().size();
    // Guards the indexed reads below, which would run past the end of a truncated archive.
    ASSERT_GT(archive.size(), header + 32) << c.what;
    EXPECT_EQ(archive[header + format::kOffFileMethod], 3) << c.what;
    EXPECT_EQ(archive[header + format::kOffFileFilterHeader], 1) << c.what;
    if (c.packed != 0) {
      EXPECT_EQ(format::Get32(archive.data() + header + format::kOffFilePackedLow), c.packed)
          << c.what;
    }
    // Every volume still reads as written: the packed entry, then b.
    Harness reader;
    std::vector<engine::EntryRecord> r;
    ASSERT_EQ(reader.List(path, &r), kResultOk) << c.what;
    ASSERT_EQ(r.size(), 2u) << c.what;
    EXPECT_EQ(r[0].method, 3u) << c.what;
    EXPECT_EQ(r[0].packedSize, c.expand ? 6000u : 1500u) << c.what;
    EXPECT_STREQ(r[1].name, "b") << c.what;
  }
}

// A reversible toy cipher: enough to see what the writer hands to a cipher and where.
struct XorCipher final : pack::HeaderCipher, pack::PackedCipher {
  std::vector<std::size_t> lengths;
  // XOR with a constant is its own inverse and keeps no state between calls, so the test can
  // decrypt any range by applying 0x5A again, however the writer divided the data.
  void Encrypt(u8* data, std::size_t length) override {
    lengths.push_back(length);
    for (std::size_t i = 0; i < length; ++i) data[i] ^= 0x5A;
  }
  u32 Kind() const override { return 2; }
};

TEST(Writer, EncryptedFramingAndPaddedPackedData) {
  TempDir dir;
  const std::string path = dir.Join("e.vlr");
  // Two separate objects keep the recorded lengths of headers and packed data apart.
  XorCipher headers, packed;
  ArchiveSettings s;
  s.headerCipher = &headers;
  ArchiveWriter w;
  ASSERT_TRUE(w.Create(Internal(path).c_str(), s));
  EntryInfo e = File("secret.txt", 20);
  e.cipher = &packed;
  const Bytes data = Pattern(20);
  ASSERT_TRUE(AddStored(w, e, data));
  ASSERT_TRUE(w.Finish());
  const Bytes file = ReadWholeFile(path);
  // Main block in plain framing with the encrypted-headers flag.
  EXPECT_EQ(Bytes(file.begin(), file.begin() + 25), MainBlock(0x02));
  // Then L, then L bytes, L a multiple of 8, decrypting to the file block.
  std::size_t at = 25;
  // The length field itself is not encrypted. It counts the padded header without its own two
  // bytes.
  const u32 length = file[at] | (file[at + 1] << 8);
  EXPECT_EQ(length % 8, 0u);
  Bytes header(file.begin() + at + 2, file.begin() + at + 2 + length);
  for (u8& x : header) x ^= 0x5A;
  // The packed size is the padded one: 20 rounded up to a multiple of 16 is 32. The unpacked size
  // and the CRC still describe the 20 plain bytes.
  FileSpec f{.name = "secret.txt", .flags = 0x1000, .crc = CrcOf(data), .packed = 32, .unpacked = 20};
  const Bytes plain = FileBlock(f);
  ASSERT_GE(header.size(), plain.size());
  // Only the front is compared, since padding up to the multiple of 8 may follow the block.
  EXPECT_EQ(Bytes(header.begin(), header.begin() + static_cast<std::ptrdiff_t>(plain.size())), plain);
  // The packed data: 20 bytes padded to 32, encrypted as whole blocks.
  at += 2 + length;
  Bytes body(file.begin() + at, file.begin() + at + 32);
  for (u8& x : body) x ^= 0x5A;
  Bytes padded = data;
  padded.resize(32, 0);
  EXPECT_EQ(body, padded);
  for (std::size_t n : packed.lengths) EXPECT_EQ(n % 16, 0u);
  // And the end block, framed.
  at += 32;
  // The end block takes a two-byte length and a single unit of 8 bytes, and nothing comes after
  // it.
  EXPECT_EQ(file.size(), at + 2 + 8);
}

// An encoder that reads nothing and writes a few bytes, for sizes no test could store.
struct TinyEncoder final : pack::EntryEncoder {
  u8 Version() const override { return 20; }
  u8 Method() const override { return 3; }
  // Reports success without touching the source, so the announced size is never checked against
  // real input.
  bool Encode(pack::ByteSource&, u64, bool, pack::ByteSink& out) override {
    const u8 bytes[10] = {};
    return out.Write(bytes, sizeof bytes);
  }
};

TEST(Writer, EntriesNear4GiBCarryTheHighSizeWords) {
  TempDir dir;
  const std::string path = dir.Join("l.vlr");
  ArchiveWriter w;
  ASSERT_TRUE(w.Create(Internal(path).c_str(), ArchiveSettings{}));
  TinyEncoder tiny;
  Bytes none;
  MemorySource source(none);
  // 5 << 30 is 0x140000000, so the high word is 1 and the low word 0x40000000. The 10 packed bytes
  // are fewer than either announced size, so the writer has no cause to store instead, which would
  // need input the empty source lacks.
  ASSERT_TRUE(w.AddFile(File("huge", 5ull << 30), source, tiny));
  ASSERT_TRUE(w.AddFile(File("small", 1000), source, tiny));
  ASSERT_TRUE(w.Finish());
  Harness h;
  std::vector<engine::EntryRecord> r;
  ASSERT_EQ(h.List(path, &r), kResultOk);
  ASSERT_EQ(r.size(), 2u);
  // 0x80 marks the presence of the high words. The small entry after it must not inherit the flag.
  EXPECT_EQ(r[0].flags & 0x80, 0x80u);
  EXPECT_EQ(r[0].unpackedSize, 5ull << 30);
  EXPECT_EQ(r[0].packedSize, 10u);
  EXPECT_EQ(r[0].method, 3u);
  EXPECT_EQ(r[1].flags & 0x80, 0u);
}

TEST(Writer, RefusesWhatTheReaderCouldNotRead) {
  TempDir dir;
  const std::string path = Internal(dir.Join("x.vlr"));
  {
    // Each case has its own scope, so a writer is gone before the next one uses the same path.
    ArchiveWriter w;
    ASSERT_TRUE(w.Create(path.c_str(), ArchiveSettings{}));
    // One character over the limit of 270, which the error text has to mention.
    EXPECT_FALSE(AddStored(w, File(std::string(271, 'n'), 0), {}));
    EXPECT_NE(std::string(w.Error()).find("270"), std::string::npos);
    // Abort must also delete the file that Create had already made.
    w.Abort();
    EXPECT_FALSE(fs::exists(dir.Join("x.vlr")));
  }
  {
    ArchiveSettings s;
    // A main block of 25 bytes after this prefix would end at 262,145, one byte past 262,144.
    s.prefix.resize(262144 - 24);
    ArchiveWriter w;
    EXPECT_FALSE(w.Create(path.c_str(), s));
  }
  {
    ArchiveSettings s;
    s.volumeSize = 100;
    ArchiveWriter w;
    EXPECT_FALSE(w.Create(path.c_str(), s));
  }
  {
    ArchiveWriter w;
    ASSERT_TRUE(w.Create(path.c_str(), ArchiveSettings{}));
    EntryInfo e = File("c", 0);
    // The comment belongs to the entry, so the refusal comes from AddFile, after Create has
    // succeeded.
    e.comment = Comment(std::string(8180, 'c'));
    EXPECT_FALSE(AddStored(w, e, {}));
    w.Abort();
  }
  {
    // Input shorter than announced.
    ArchiveWriter w;
    ASSERT_TRUE(w.Create(path.c_str(), ArchiveSettings{}));
    EXPECT_FALSE(AddStored(w, File("short", 100), Pattern(50)));
    w.Abort();
  }
}

}  // namespace
}  // namespace vlr::test
