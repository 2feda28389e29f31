// Archives encrypted and signed by our writer (pack/) read back by our reader: byte for
// byte, with the signer shown, in one file and split into volumes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "common/text.h"
#include "engine/archive.h"
#include "pack/archive_writer.h"
#include "pack/encrypt.h"
#include "pack/sign.h"
#include "signing_fixture.h"
#include "support/scripted_answers.h"
#include "support/temp_dir.h"

namespace vlr::engine {
namespace {

using pack::MemorySource;

std::vector<u8> Pattern(std::size_t n, u32 seed) {
  std::vector<u8> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<u8>((i * 2654435761u + seed) >> 11);
  return v;
}

const char* gPassword = nullptr;
i32 GivePassword(u32, const char*, char* out, const char*) {
  CopyText(out, kPathSize, gPassword);
  return 1;
}

// Entry prompt answers, in order; each call records the previous input.
std::vector<std::string> gEntryAnswers, gEntryPrevious;
i32 NextEntryPassword(u32, const char* previous, char* out, const char*) {
  return test::NextScriptedAnswer(gEntryAnswers, &gEntryPrevious, previous, out);
}

// Extracts the entries the patterns select, with their paths, into the folder out.
ResultCode ExtractInto(VlrArchive& reader, ItemList* patterns, const std::string& out) {
  ExtractOptions options{};
  options.size = sizeof options;
  options.usePaths = 1;
  CopyText(options.targetFolder, kPathSize, test::Internal(out).c_str());
  reader.SetOptions(kOptionsExtract, &options);
  reader.Extract(patterns, nullptr, nullptr);
  return reader.LastResult();
}

struct WriterTest : ::testing::Test {
  test::TempDir dir;
  std::vector<std::pair<std::string, std::vector<u8>>> files = {
      {"a.txt", Pattern(5000, 1)}, {"sub\\b.bin", Pattern(100000, 2)}, {"c.bin", {}}};

  void SetUp() override {
    if (test::DevRoot() == nullptr) GTEST_SKIP() << "the build embeds another root key";
  }

  // Writes the archive; every entry encrypted with `kind`, headers when asked.
  // Every volume is signed unless signEveryVolume is false (then only the last one is).
  std::string Write(u32 kind, bool encryptHeaders, u32 hashKind, u64 volumeSize,
                    bool signEveryVolume = true) {
    const std::string path = test::Internal(dir.Join("set.exe"));
    pack::HeaderEncryptor headers;
    EXPECT_TRUE(headers.SetPassword("archive pw"));
    pack::EntryEncryptor entries;
    EXPECT_TRUE(entries.Setup(kind, "archive pw"));
    pack::ArchiveSettings settings;
    settings.signedArchive = true;
    settings.volumeSize = volumeSize;
    settings.prefix = Pattern(4000, 9);  // stands for the module and its data block
    settings.headerCipher = encryptHeaders ? &headers : nullptr;
    const pack::Signer signer{&test::Keys().signer, test::DevCertificate(), hashKind};
    pack::VolumeSigner volumeSigner(signer, 0x4142796A);
    if (signEveryVolume) settings.sealer = &volumeSigner;
    pack::ArchiveWriter writer;
    EXPECT_TRUE(writer.Create(path.c_str(), settings)) << writer.Error();
    pack::EntryInfo folder;
    folder.name = "sub";
    folder.attributes = 0x10;
    EXPECT_TRUE(writer.AddFolder(folder)) << writer.Error();
    for (const auto& [name, data] : files) {
      pack::EntryInfo e;
      e.name = name;
      e.attributes = 0x20;
      e.dosTime = 0x4142796A;
      e.size = data.size();
      e.cipher = &entries;
      MemorySource source(data);
      pack::StoredEncoder stored;
      EXPECT_TRUE(writer.AddFile(e, source, stored)) << writer.Error();
    }
    std::string error;
    EXPECT_TRUE(pack::SignArchive(writer, signer, 0x4142796A, &error)) << error;
    EXPECT_TRUE(writer.Finish()) << writer.Error();
    return path;
  }

  void ExpectReadBack(const std::string& path, bool multiVolume) {
    VlrArchive reader;
    EngineCallbacks callbacks{};
    callbacks.onFilePassword.fn = GivePassword;
    callbacks.onDirectoryPassword.fn = GivePassword;
    gPassword = "archive pw";
    reader.SetCallbacks(&callbacks);
    reader.Open(path.c_str());
    ASSERT_EQ(reader.LastResult(), kResultOk);
    ItemList* patterns = reader.NewList(kListPatterns);
    reader.AddPattern(patterns, "*.*");
    ItemList* listed = reader.NewList(kListEntries);
    ArchiveInfo info{};
    reader.List(patterns, nullptr, nullptr, listed, &info);
    EXPECT_EQ(reader.LastResult(), kResultOk);
    EXPECT_EQ(info.verified, 1u);
    EXPECT_STREQ(info.signer, "Test Signer");
    EXPECT_EQ(info.multiVolume, multiVolume ? 1u : 0u);
    reader.FreeList(listed);

    const std::string out = dir.Join("out");
    EXPECT_EQ(ExtractInto(reader, patterns, out), kResultOk);
    reader.FreeList(patterns);
    reader.Close();
    for (const auto& [name, data] : files) {
      std::string native = name;
      std::replace(native.begin(), native.end(), '\\', '/');
      EXPECT_EQ(test::ReadWholeFile(out + "/" + native), data) << name;
    }
  }
};

TEST_F(WriterTest, EncryptedSignedArchivesRoundTrip) {
  struct Case {
    u32 kind;
    bool headers;
    u32 hash;
  };
  for (const Case& c : {Case{1, false, 0}, Case{2, true, 1}, Case{1, true, 2}}) {
    SCOPED_TRACE(::testing::Message() << "kind " << c.kind << " headers " << c.headers);
    ExpectReadBack(Write(c.kind, c.headers, c.hash, 0), false);
  }
}

TEST_F(WriterTest, SplitArchiveIsSignedInEveryVolume) {
  ExpectReadBack(Write(2, true, 0, 40000), true);
}

// A volume's block covers that volume alone: a set whose volumes are not all verified (only
// the last one signed, as a forged first volume before a genuine signed one would be; or a
// changed byte in a signed first volume) is not authentic, and says so with 28118.
TEST_F(WriterTest, SplitArchiveWithAVolumeNotVerifiedIsNotAuthentic) {
  struct Case {
    const char* what;
    bool signEveryVolume;
    const char* volume;       // the file changed
    std::size_t changedByte;  // 0: none
    ResultCode listed;
  } cases[] = {
      {"only the last volume signed", false, "set.exe", 0, kResultAuthMismatch},
      {"a byte of the first volume changed", true, "set.exe", 100, kResultAuthMismatch},
      // The listing stops quietly at a volume it cannot find the archive in; what it did
      // not read is not verified either (found by the signed-volumes fuzz target).
      {"the second volume's main block damaged", true, "set.001", 0, kResultOk},
      // Each volume's block also covers its number: a signed volume of the set does not
      // pass in another's place.
      {"the first volume copied over the second", true, "copy", 0, kResultAuthMismatch},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = Write(1, false, 0, 40000, c.signEveryVolume);
    ASSERT_TRUE(std::ifstream(dir.Join("set.001")).good());
    if (std::strcmp(c.volume, "copy") == 0) {
      test::WriteWholeFile(dir.Join("set.001"), test::ReadWholeFile(dir.Join("set.exe")));
    } else if (c.changedByte != 0 || std::strcmp(c.volume, "set.001") == 0) {
      std::vector<u8> bytes = test::ReadWholeFile(dir.Join(c.volume));
      bytes[c.changedByte] ^= 1;  // the prefix of the first volume, a main block's CRC
      test::WriteWholeFile(dir.Join(c.volume), bytes);
    }
    VlrArchive reader;
    reader.Open(path.c_str());
    ASSERT_EQ(reader.LastResult(), kResultOk);
    ItemList* patterns = reader.NewList(kListPatterns);
    reader.AddPattern(patterns, "*.*");
    ItemList* listed = reader.NewList(kListEntries);
    ArchiveInfo info{};
    reader.List(patterns, nullptr, nullptr, listed, &info);
    EXPECT_EQ(reader.LastResult(), c.listed);
    EXPECT_EQ(info.verified, 0u);
    reader.FreeList(listed);
    reader.FreeList(patterns);
    reader.Close();
  }
}

// sub\b.bin runs through three volumes; with a wrong password it fails its CRC only at
// its end, and is decoded again from its first volume after the right one. Only it is
// selected, so it is the first entry that needs the password.
TEST_F(WriterTest, WrongPasswordForASplitEntryRetriesFromTheFirstVolume) {
  const std::string path = Write(1, false, 0, 40000);
  ASSERT_TRUE(std::ifstream(dir.Join("set.002")).good()) << "three volumes";
  VlrArchive reader;
  EngineCallbacks callbacks{};
  callbacks.onFilePassword.fn = NextEntryPassword;
  gEntryAnswers = {"wrong", "archive pw"};
  gEntryPrevious.clear();
  reader.SetCallbacks(&callbacks);
  reader.Open(path.c_str());
  ASSERT_EQ(reader.LastResult(), kResultOk);
  const std::string out = dir.Join("retry");
  ItemList* patterns = reader.NewList(kListPatterns);
  reader.AddPattern(patterns, "sub\\*.*");
  EXPECT_EQ(ExtractInto(reader, patterns, out), kResultOk);
  reader.FreeList(patterns);
  reader.Close();
  EXPECT_EQ(gEntryPrevious, (std::vector<std::string>{"", "wrong"}));
  EXPECT_EQ(test::ReadWholeFile(out + "/sub/b.bin"), files[1].second);
  EXPECT_FALSE(std::ifstream(out + "/a.txt").good());
}

}  // namespace
}  // namespace vlr::engine
