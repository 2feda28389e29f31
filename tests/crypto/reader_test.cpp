// Encrypted and signed archives through the whole reader (Open, List, Extract, Test),
// written by the tests' independent writer: password prompts and their answers, wrong and
// cancelled passwords, signatures and their mismatches, damaged encrypted archives.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "common/text.h"
#include "engine/archive.h"
#include "engine/authenticity.h"
#include "independent_archive.h"
#include "pack/keys.h"
#include "signing_fixture.h"
#include "support/scripted_answers.h"
#include "support/temp_dir.h"

namespace vlr::engine {
namespace {

using test::IndependentArchive;
using test::IndependentEntry;
using test::DevRoot;

// Password prompts scripted per test: each call is recorded, answers come from a queue
// (an empty queue cancels).
struct Prompts {
  std::vector<std::string> headerAnswers, entryAnswers;
  std::vector<std::string> headerPrevious, entryPrevious;  // the previous input per call
  std::vector<std::string> doneNames;
  std::vector<ResultCode> doneResults;
};
Prompts* gPrompts = nullptr;

struct ReaderTest : ::testing::Test {
  test::TempDir dir;
  Prompts prompts;
  VlrArchive reader;
  ArchiveInfo info{};

  void SetUp() override {
    if (DevRoot() == nullptr) GTEST_SKIP() << "the build embeds another root key";
    gPrompts = &prompts;
  }

  IndependentArchive Sample(bool encryptedHeaders) const {
    IndependentArchive a;
    a.prefix.assign(3000, 0xCC);  // stands for the self-extracting program
    a.entries = {IndependentEntry{"docs", {}, 0, true},
                 IndependentEntry{"docs\\plain.txt", std::vector<u8>(1000, 'p'), 0, false},
                 IndependentEntry{"docs\\one.bin", Bytes(33, 1), 1, false},
                 IndependentEntry{"two.bin", Bytes(70000, 2), 2, false}};
    a.entryPassword = "entry pw";
    a.headerPassword = encryptedHeaders ? "header pw" : "";
    a.sign = true;
    a.root = DevRoot();
    a.signer = &test::Keys().signer;
    return a;
  }
  static std::vector<u8> Bytes(std::size_t n, u8 seed) {
    std::vector<u8> v(n);
    for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<u8>(i * seed + seed);
    return v;
  }

  std::string Write(const std::vector<u8>& bytes) {
    const std::string path = dir.Join("setup.exe");
    test::WriteWholeFile(path, bytes);
    return test::Internal(path);
  }

  void Install() {
    EngineCallbacks c{};
    c.onFilePassword.fn = [](u32, const char* previous, char* out, const char*) {
      return test::NextScriptedAnswer(gPrompts->entryAnswers, &gPrompts->entryPrevious,
                                      previous, out);
    };
    c.onDirectoryPassword.fn = [](u32, const char* previous, char* out, const char*) {
      return test::NextScriptedAnswer(gPrompts->headerAnswers, &gPrompts->headerPrevious,
                                      previous, out);
    };
    c.onEntryDone.fn = [](u32, const char* name, const char*, u32, u32, u32, u32, u32,
                          u32 result) -> i32 {
      gPrompts->doneNames.emplace_back(name);
      gPrompts->doneResults.push_back(result);
      return 1;
    };
    reader.SetCallbacks(&c);
  }

  ResultCode List(const std::string& path) {
    Install();
    reader.Open(path.c_str());
    if (reader.LastResult() == kResultOk) {
      ItemList* patterns = reader.NewList(kListPatterns);
      reader.AddPattern(patterns, "*.*");
      ItemList* entries = reader.NewList(kListEntries);
      info = {};
      reader.List(patterns, nullptr, nullptr, entries, &info);
      reader.FreeList(entries);
      reader.FreeList(patterns);
    }
    const ResultCode r = reader.LastResult();
    reader.Close();
    return r;
  }

  ResultCode Extract(const std::string& path, const std::string& target) {
    Install();
    reader.Open(path.c_str());
    if (reader.LastResult() == kResultOk) {
      ExtractOptions options{};
      options.size = sizeof options;
      options.usePaths = 1;
      CopyText(options.targetFolder, kPathSize, test::Internal(target).c_str());
      reader.SetOptions(kOptionsExtract, &options);
      ItemList* patterns = reader.NewList(kListPatterns);
      reader.AddPattern(patterns, "*.*");
      reader.Extract(patterns, nullptr, nullptr);
      reader.FreeList(patterns);
    }
    const ResultCode r = reader.LastResult();
    reader.Close();
    return r;
  }

  ResultCode Test(const std::string& path) {
    Install();
    reader.Open(path.c_str());
    if (reader.LastResult() == kResultOk) reader.Test();
    const ResultCode r = reader.LastResult();
    reader.Close();
    return r;
  }
};

TEST_F(ReaderTest, SignedEncryptedArchiveListsVerifiesAndExtracts) {
  for (bool encryptedHeaders : {false, true}) {
    prompts = {};
    const IndependentArchive a = Sample(encryptedHeaders);
    const std::string path = Write(a.Build());
    prompts.headerAnswers = {"header pw"};
    ASSERT_EQ(List(path), kResultOk) << encryptedHeaders;
    EXPECT_EQ(info.verified, 1u);
    EXPECT_STREQ(info.signer, "Independent Signer");
    EXPECT_EQ(info.encryptedHeaders, encryptedHeaders ? 1u : 0u);
    EXPECT_EQ(info.encryption, 4u) << "the last encrypted file is of kind 2";
    EXPECT_EQ(prompts.headerPrevious.size(), encryptedHeaders ? 1u : 0u);
    EXPECT_TRUE(prompts.entryPrevious.empty()) << "listing needs no entry password";

    prompts = {};
    prompts.headerAnswers = {"header pw"};
    prompts.entryAnswers = {"entry pw"};
    const std::string out = dir.Join(encryptedHeaders ? "out2" : "out1");
    ASSERT_EQ(Extract(path, out), kResultOk) << encryptedHeaders;
    EXPECT_EQ(prompts.entryPrevious.size(), 1u) << "one entry password for both kinds";
    for (const IndependentEntry& e : a.entries) {
      if (e.folder) continue;
      std::string native = e.name;
      for (char& ch : native) ch = ch == '\\' ? '/' : ch;
      EXPECT_EQ(test::ReadWholeFile(out + "/" + native), e.data) << e.name;
    }
  }
}

// A wrong header password shows as a CRC mismatch: the same header is read again with
// the password asked again, and no 28080 is reported.
TEST_F(ReaderTest, WrongHeaderPasswordIsAskedAgain) {
  const std::string path = Write(Sample(true).Build());
  // The same wrong text typed twice is asked for again like any other.
  prompts.headerAnswers = {"wrong", "wrong", "also wrong", "header pw"};
  prompts.entryAnswers = {"entry pw"};
  ASSERT_EQ(Extract(path, dir.Join("out")), kResultOk);
  EXPECT_EQ(prompts.headerPrevious,
            (std::vector<std::string>{"", "wrong", "wrong", "also wrong"}));
  EXPECT_EQ(test::ReadWholeFile(dir.Join("out/two.bin")), Bytes(70000, 2));

  prompts = {};
  prompts.headerAnswers = {"wrong"};  // then cancelled
  EXPECT_EQ(Extract(path, dir.Join("out3")), kResultUserAbort);
  EXPECT_EQ(prompts.headerPrevious.size(), 2u);
}

TEST_F(ReaderTest, CancelledPromptsStopWithUserAbort) {
  const std::string headers = Write(Sample(true).Build());
  EXPECT_EQ(List(headers), kResultUserAbort) << "the header password is asked by Open";
  EXPECT_EQ(prompts.headerPrevious.size(), 1u);
  EXPECT_TRUE(prompts.doneNames.empty());

  prompts = {};
  const std::string entries = Write(Sample(false).Build());
  EXPECT_EQ(Extract(entries, dir.Join("out")), kResultUserAbort);
  EXPECT_EQ(prompts.entryPrevious.size(), 1u);
  EXPECT_EQ(test::ReadWholeFile(dir.Join("out/docs/plain.txt")), std::vector<u8>(1000, 'p'));
  EXPECT_FALSE(std::ifstream(dir.Join("out/docs/one.bin")).good())
      << "the target of the cancelled entry is removed";
}

// A wrong entry password fails the entry's CRC (28062): its output is removed, the
// password is asked again with the wrong one as the previous input, and the entry is
// decoded again and finished once.
TEST_F(ReaderTest, WrongEntryPasswordIsAskedAgainAndTheEntryWrittenOnce) {
  const std::string path = Write(Sample(false).Build());
  prompts.entryAnswers = {"bad", "entry pw"};
  ASSERT_EQ(Extract(path, dir.Join("out")), kResultOk);
  EXPECT_EQ(prompts.entryPrevious, (std::vector<std::string>{"", "bad"}));
  EXPECT_EQ(test::ReadWholeFile(dir.Join("out/docs/one.bin")), Bytes(33, 1));
  int finished = 0;
  for (std::size_t i = 0; i < prompts.doneNames.size(); ++i) {
    if (prompts.doneNames[i] == "docs\\one.bin") {
      ++finished;
      EXPECT_EQ(prompts.doneResults[i], kResultOk);
    }
  }
  EXPECT_EQ(finished, 1);

  prompts = {};
  prompts.entryAnswers = {"bad"};  // then cancelled at the second question
  EXPECT_EQ(Extract(path, dir.Join("out2")), kResultUserAbort);
  EXPECT_FALSE(std::ifstream(dir.Join("out2/docs/one.bin")).good());
}

// One byte changed in the program part or in the archive part (here the packed data of
// the last entry, which listing does not read) fails the signature with 28118.
TEST_F(ReaderTest, ChangedProgramOrArchiveByteIsAMismatch) {
  for (bool encryptedHeaders : {false, true}) {
    u64 position = 0;
    const std::vector<u8> good = Sample(encryptedHeaders).Build(&position);
    for (std::size_t at : {std::size_t{10}, static_cast<std::size_t>(position - 5)}) {
      std::vector<u8> bytes = good;
      bytes[at] ^= 0x01;
      prompts = {};
      prompts.headerAnswers = {"header pw"};
      EXPECT_EQ(List(Write(bytes)), kResultAuthMismatch) << "byte " << at;
      EXPECT_EQ(info.verified, 0u);
    }
  }
}

// Cut and bit-flipped encrypted archives end with one of the documented codes, never a
// crash or a hang (the prompts answer the right password a few times, then cancel), and
// nothing damaged before the end of the signature block verifies.
TEST_F(ReaderTest, DamagedEncryptedArchivesFailCleanly) {
  u64 position = 0;
  const std::vector<u8> good = Sample(true).Build(&position);
  const std::size_t signatureEnd = position + 2 + 520;
  std::vector<std::vector<u8>> damaged;
  for (std::size_t cut = 3000; cut < signatureEnd; cut += 97) {
    damaged.emplace_back(good.begin(), good.begin() + cut);
  }
  for (std::size_t at = 3000; at < signatureEnd; at += 331) {
    std::vector<u8> bytes = good;
    bytes[at] ^= static_cast<u8>(1u << (at % 8));
    damaged.push_back(bytes);
  }
  const std::vector<ResultCode> documented = {
      kResultOk, kResultUserAbort, kResultFileAccess, kResultWrongPassword, kResultCrcError,
      kResultBadData, kResultNotArchive, kResultAuthMalformed, kResultAuthMismatch,
      kResultAuthKeyFailed};
  for (const std::vector<u8>& bytes : damaged) {
    const std::string path = Write(bytes);
    for (int pass = 0; pass < 2; ++pass) {
      prompts = {};
      prompts.headerAnswers.assign(3, "header pw");
      prompts.entryAnswers.assign(3, "entry pw");
      info = {};
      const ResultCode r = pass == 0 ? List(path) : Test(path);
      EXPECT_NE(std::find(documented.begin(), documented.end(), r), documented.end())
          << "code " << r << " for a copy of " << bytes.size() << " bytes";
      if (pass == 0) {
        EXPECT_EQ(info.verified, 0u);
      }
    }
  }
}

}  // namespace
}  // namespace vlr::engine
