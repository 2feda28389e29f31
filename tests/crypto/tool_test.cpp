// vlr's keys, encryption and signatures through the real program: keys and certificates,
// archives and self-extracting files encrypted and signed by vlr a, read back by vlr l, t
// and x, the password sources, and the exit codes of mismatches and wrong passwords.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "signing_fixture.h"
#include "support/run_program.h"
#include "support/temp_dir.h"
#include "terminal_run.h"

namespace vlr::test {
namespace {

// Drives the built vlr program as a user would and judges it by exit codes, output text and the
// files it leaves. ToolTest gives each test a temporary folder with a small source tree, a right
// and a wrong password file, and a signer key with its certificate. Runs without typed answers go
// through RunProgram, which Vlr wraps, and those with them through RunOnTerminal. A successful
// extraction is checked by comparing both files with the patterns they were written from.
std::vector<u8> Pattern(std::size_t n, u32 seed) {
  std::vector<u8> v(n);
  // Keeps bits 9 to 16 of the mixed index: for i = 1 and seed 1 the sum is 0x9E3779B2, which gives
  // 0xBC. The bytes depend on i and seed alone, so every run packs the same data.
  for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<u8>((i * 2654435761u + seed) >> 9);
  return v;
}

struct ToolTest : ::testing::Test {
  TempDir dir;
  std::string src = dir.Join("src");
  std::vector<u8> big = Pattern(200000, 1);
  std::vector<u8> small = Pattern(10, 2);

  void SetUp() override {
    // The signer below is certified by the development root, so its signatures verify only in a
    // build that embeds that root.
    if (DevRoot() == nullptr) GTEST_SKIP() << "the build embeds another root key";
    ASSERT_EQ(mkdir(src.c_str(), 0755), 0);
    ASSERT_EQ(mkdir((src + "/sub").c_str(), 0755), 0);
    WriteWholeFile(src + "/sub/big.bin", big);
    WriteWholeFile(src + "/small.txt", small);
    // The line end is not part of the password: the self-extractor test opens an archive made with
    // this file by typing the text alone.
    WriteText("pw", "s3cret pass\n");
    WriteText("wrong", "not it\n");
    // A signer certified by the development root key, which this build embeds.
    const ProgramRun made = Vlr({"key", "signer", "--root",
                                 std::string(VLR_SOURCE_DIR) + "/tests/fixtures/keys/dev-root.key",
                                 "--name", "Tool Signer", dir.Join("signer")});
    // From here on signer.key and signer.cert exist in the folder, and the tests rely on both.
    ASSERT_EQ(made.exitCode, 0) << made.err;
  }

  void WriteText(const std::string& name, const std::string& text) {
    WriteWholeFile(dir.Join(name), std::vector<u8>(text.begin(), text.end()));
  }
  static ProgramRun Vlr(const std::vector<std::string>& args) {
    return RunProgram(VLR_TOOL_BIN, args);
  }
  void ExpectExtracted(const std::string& out) {
    EXPECT_EQ(ReadWholeFile(out + "/sub/big.bin"), big);
    EXPECT_EQ(ReadWholeFile(out + "/small.txt"), small);
  }
};

TEST_F(ToolTest, KeysAndCertificates) {
  ProgramRun run = Vlr({"key", "root", dir.Join("myroot")});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(ReadWholeFile(dir.Join("myroot.pub")).size(), 258u);
  run = Vlr({"key", "signer", "--root", dir.Join("myroot.key"), "--name", "ACME", dir.Join("acme")});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(ReadWholeFile(dir.Join("acme.cert")).size(), 384u);
  // Private halves are readable by their owner alone; the public ones by everyone.
  for (const char* secret : {"myroot.key", "acme.key"}) {
    struct stat st {};
    ASSERT_EQ(stat(dir.Join(secret).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u) << secret;
  }

  run = Vlr({"key", "show", dir.Join("acme.cert"), "--root", dir.Join("myroot.pub")});
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_NE(run.out.find("signer: ACME"), std::string::npos) << run.out;
  // Without --root the certificate is checked against the built-in root. The one issued by myroot
  // fails there, while signer.cert below passes because the development root issued it.
  run = Vlr({"key", "show", dir.Join("acme.cert")});
  EXPECT_EQ(run.exitCode, 1) << "not issued by the built-in root key";
  run = Vlr({"key", "show", dir.Join("signer.cert")});
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_NE(run.out.find("signer: Tool Signer"), std::string::npos) << run.out;

  // One character more than the limit of 92.
  run = Vlr({"key", "signer", "--root", dir.Join("myroot.key"), "--name", std::string(93, 'n'),
             dir.Join("long")});
  EXPECT_EQ(run.exitCode, 2) << "names are limited to 92 characters";
  run = Vlr({"key", "signer", "--root", dir.Join("myroot.pub"), "--name", "X", dir.Join("x")});
  EXPECT_EQ(run.exitCode, 1) << "a public key record cannot issue certificates";

  // The bytes are kept so that the refused second run can be shown to have left the old key
  // untouched, not merely to have returned an error.
  const std::vector<u8> rootKey = ReadWholeFile(dir.Join("myroot.key"));
  run = Vlr({"key", "root", dir.Join("myroot")});
  EXPECT_EQ(run.exitCode, 1) << "an existing key is never replaced";
  EXPECT_EQ(ReadWholeFile(dir.Join("myroot.key")), rootKey);
}

TEST_F(ToolTest, EncryptedAndSignedArchivesRoundTrip) {
  struct Case {
    std::vector<std::string> options;
    const char* features;  // expected in the listing
  };
  const Case cases[] = {
      {{"--encrypt", "aes128"}, "AES-128 entries"},
      {{"--encrypt", "aes256", "--encrypt-headers"}, "encrypted headers, AES-256 entries"},
      {{"--encrypt-headers", "--sign", dir.Join("signer.key"), "--hash", "md5"},
       "encrypted headers"},
      {{"--sign", dir.Join("signer.key"), "--hash", "sha256", "--volume-size", "60k"}, "volumes"},
      {{"--encrypt", "aes256", "--sign", dir.Join("signer.key")}, "AES-256 entries"},
  };
  // Numbers the archive and output folder of each case, so files left by an earlier case cannot
  // make a later one pass.
  int n = 0;
  for (const Case& c : cases) {
    const std::string archive = dir.Join("a" + std::to_string(++n) + ".vlr");
    std::vector<std::string> args = {"a", "-q", "-C", src, "--password-file", dir.Join("pw")};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.insert(args.end(), {archive, "."});
    ProgramRun run = Vlr(args);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    // Both outcomes are checked below: a signed archive must name its signer, and an unsigned one
    // must not claim any.
    const bool isSigned = std::find(c.options.begin(), c.options.end(), "--sign") != c.options.end();

    run = Vlr({"l", "--password-file", dir.Join("pw"), archive});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_NE(run.out.find(c.features), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find("signed by Tool Signer, ") != std::string::npos, isSigned) << run.out;

    run = Vlr({"t", "--password-file", dir.Join("pw"), archive});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out.find("signed by Tool Signer, ") != std::string::npos, isSigned) << run.out;

    const std::string out = dir.Join("out" + std::to_string(n));
    run = Vlr({"x", "-q", "--password-file", dir.Join("pw"), "-o", out, archive});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    ExpectExtracted(out);
  }
}

TEST_F(ToolTest, ChangedBytesWrongPasswordsAndMissingTerminal) {
  const std::string archive = dir.Join("s.vlr");
  ProgramRun run = Vlr({"a", "-q", "-C", src, "--password-file", dir.Join("pw"), "--encrypt",
                        "aes128", "--sign", dir.Join("signer.key"), archive, "."});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  std::vector<u8> bytes = ReadWholeFile(archive);
  // Flipping one bit keeps the file length the same. The 200000 bytes of big.bin make up nearly
  // the whole archive, so its middle falls inside them.
  bytes[bytes.size() / 2] ^= 0x10;  // inside big.bin's packed data
  const std::string changed = dir.Join("changed.vlr");
  WriteWholeFile(changed, bytes);

  // The message is looked for in the error output. Exit code 8 covers both a signature mismatch
  // and a wrong password, 9 a password that cannot be asked for, and 2 a command line that is
  // refused.
  struct Case {
    std::vector<std::string> args;
    int exitCode;
    const char* message;
  };
  const Case cases[] = {
      {{"t", "--password-file", dir.Join("pw"), changed}, 8, "differs from what was signed"},
      {{"l", "--password-file", dir.Join("pw"), changed}, 8, "differs from what was signed"},
      {{"t", "--password-file", dir.Join("wrong"), archive}, 8, "password from the password file is wrong"},
      {{"x", "-o", dir.Join("o1"), "--password-file", dir.Join("wrong"), archive}, 8,
       "password from the password file is wrong"},
      {{"t", archive}, 9, "a terminal or --password-file is needed"},
      {{"t", "--password", "s3cret pass", archive}, 2, "unknown option --password"},
      {{"t", "--password=s3cret pass", archive}, 2, "unknown option --password"},
      {{"t", "--password-file", dir.Join("none"), archive}, 2, "cannot read the password file"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = c.args;
    run = Vlr(args);
    EXPECT_EQ(run.exitCode, c.exitCode) << args[0] << " " << args[1] << "\n" << run.err;
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    // Matters most for the two --password cases, where the password stands on the command line:
    // the complaint may name the option but must not repeat its value.
    EXPECT_EQ(run.err.find("s3cret"), std::string::npos) << "a password is never shown";
  }
  EXPECT_FALSE(std::ifstream(dir.Join("o1/sub/big.bin")).good()) << "wrong password: removed";

  // Without a terminal and without a password file vlr a cannot encrypt.
  run = Vlr({"a", "-q", "-C", src, "--encrypt", "aes256", dir.Join("n.vlr"), "."});
  // Here the missing password gives 2, unlike the 9 that reading an encrypted archive gives in the
  // table above.
  EXPECT_EQ(run.exitCode, 2);
  EXPECT_FALSE(std::ifstream(dir.Join("n.vlr")).good());
  // A certificate of another key than the one signing is refused.
  ASSERT_EQ(Vlr({"key", "root", dir.Join("r2")}).exitCode, 0);
  run = Vlr({"a", "-q", "-C", src, "--sign", dir.Join("r2.key"), "--cert", dir.Join("signer.cert"),
             dir.Join("m.vlr"), "."});
  EXPECT_EQ(run.exitCode, 2);
  EXPECT_NE(run.err.find("certifies another key"), std::string::npos) << run.err;
}

// vlr a asks for the password twice on the terminal; vlr x asks once and again after a
// wrong answer. Nothing typed is echoed.
TEST_F(ToolTest, PasswordsOnTheTerminal) {
  const std::string archive = dir.Join("t.vlr");
  TerminalRun run = RunOnTerminal(VLR_TOOL_BIN, {"a", "-q", "-C", src, "--encrypt", "aes256",
                                                 "--encrypt-headers", archive, "."},
                                  {{"Password: ", "typed pw"}, {"Password: ", "typed pw"}});
  ASSERT_EQ(run.exitCode, 0) << run.screen;
  run = RunOnTerminal(VLR_TOOL_BIN, {"x", "-q", "-o", dir.Join("out"), archive},
                      {{"Password: ", "typed pw"}, {"Password: ", "bad"},
                       {"Password: ", "typed pw"}});
  EXPECT_EQ(run.exitCode, 0) << run.screen;
  // The first answer opens the encrypted headers. The entries then ask for their own password, get
  // "bad", and ask once more, which makes three.
  EXPECT_EQ(run.answered, 3u) << run.screen;
  EXPECT_NE(run.screen.find("did not fit"), std::string::npos) << run.screen;
  // A terminal that echoes would send the typed text back to the master side, so it would show up
  // in the collected screen.
  EXPECT_EQ(run.screen.find("typed pw"), std::string::npos) << run.screen;
  ExpectExtracted(dir.Join("out"));
}

// A silent self-extracting file made by vlr a, encrypted and signed: it asks for both
// passwords in the password dialogs on the terminal and extracts; without a terminal the prompt answers stop.
TEST_F(ToolTest, SilentSelfExtractorAsksOnTheTerminal) {
  VLR_REQUIRE_SFX_MODULE();
  const std::string sfx = dir.Join("setup");
  const std::string out = dir.Join("target");
  // The options before -- set up the self-extractor, and those after it are the ones a plain vlr a
  // takes in the other tests. The target is given in its Windows-style form, while the checks
  // below use the native path.
  ProgramRun made = Vlr({"a", "-q", "-C", src, "--sfx", "--lang",
                         std::string(VLR_SOURCE_DIR) + "/lang/en.ini", "--silent", "--target",
                         Internal(out), "--", "--encrypt", "aes128", "--encrypt-headers",
                         "--password-file", dir.Join("pw"), "--sign", dir.Join("signer.key"),
                         sfx, "."});
  ASSERT_EQ(made.exitCode, 0) << made.err;
  ASSERT_EQ(chmod(sfx.c_str(), 0755), 0);
  // The tool reads the self-extracting file like an ordinary archive, signature included.
  made = Vlr({"t", "--password-file", dir.Join("pw"), sfx});
  EXPECT_EQ(made.exitCode, 0) << made.err;
  EXPECT_NE(made.out.find("signed by Tool Signer"), std::string::npos) << made.out;

  // This has to come before the run on the terminal, which fills the same target folder;
  // afterwards the check for a missing small.txt would prove nothing.
  const ProgramRun alone = RunProgram(sfx, {});
  EXPECT_EQ(alone.exitCode, 9) << "no terminal: the prompt answers stop (28001)";
  EXPECT_FALSE(std::ifstream(out + "/small.txt").good());

  // Two prompts with different texts: the directory password for the encrypted headers comes
  // first, then the password for the files.
  const TerminalRun run = RunOnTerminal(
      sfx, {}, {{"The directory of", "s3cret pass"}, {"The file ", "s3cret pass"}});
  EXPECT_EQ(run.exitCode, 0) << run.screen;
  EXPECT_EQ(run.answered, 2u) << run.screen;
  EXPECT_EQ(run.screen.find("s3cret"), std::string::npos) << run.screen;
  ExpectExtracted(out);
}

// A password is used exactly as given: one with characters the ANSI code page cannot hold
// (they would all become '?', and "пароль" would open what "??????" opens) and one cut by
// a NUL in its file are refused, by vlr a and by the readers alike; under a code page that
// holds it, the same password works, and a look-alike does not.
TEST_F(ToolTest, PasswordsThatWouldNotStayWhatTheyAreAreRefused) {
  // Six letters in twelve UTF-8 bytes. The file "marks" holds six question marks to match, which
  // is what a lossy conversion would make of them.
  const std::string russian = "\xD0\xBF\xD0\xB0\xD1\x80\xD0\xBE\xD0\xBB\xD1\x8C";  // пароль
  WriteText("ru", russian + "\n");
  WriteText("marks", "??????\n");
  // Read as a C string this would end after "abc", the password that abc.vlr is made with below.
  WriteWholeFile(dir.Join("nul"), std::vector<u8>{'a', 'b', 'c', 0, 'd', 'e', 'f', 'g', 'h', '\n'});
  WriteText("abc", "abc\n");
  const std::vector<std::string> latin = {"LC_ALL=en_US.UTF-8", "VLR_ANSI_CP=1252"};
  const std::vector<std::string> cyrillic = {"LC_ALL=ru_RU.UTF-8", "VLR_ANSI_CP="};
  const auto make = [&](const std::string& pw, const std::string& archive,
                        const std::vector<std::string>& env) {
    return RunProgram(VLR_TOOL_BIN, {"a", "-q", "-C", src, "--password-file", dir.Join(pw),
                                     "--encrypt", "aes128", dir.Join(archive), "."}, env);
  };
  ProgramRun run = make("ru", "latin.vlr", latin);
  EXPECT_EQ(run.exitCode, 2);
  EXPECT_NE(run.err.find("code page 1252"), std::string::npos) << run.err;
  EXPECT_FALSE(std::ifstream(dir.Join("latin.vlr")).good());
  run = make("nul", "nul.vlr", latin);
  EXPECT_EQ(run.exitCode, 2);
  EXPECT_NE(run.err.find("NUL"), std::string::npos) << run.err;

  // Made under a page that holds the password: only that password opens it.
  ASSERT_EQ(make("ru", "ru.vlr", cyrillic).exitCode, 0);
  // The counterpart for the NUL case: if the password in "nul" were cut at its zero byte, it would
  // open this archive.
  ASSERT_EQ(make("abc", "abc.vlr", latin).exitCode, 0);
  const auto extract = [&](const std::string& pw, const std::string& archive,
                           const std::vector<std::string>& env) {
    // The folder is named after password and archive, so a wrong password cannot appear to succeed
    // through files that another password extracted.
    const std::string out = dir.Join("out-" + pw + "-" + archive);
    return RunProgram(VLR_TOOL_BIN, {"x", "-q", "--password-file", dir.Join(pw), "-o", out,
                                     dir.Join(archive)}, env).exitCode;
  };
  EXPECT_EQ(extract("ru", "ru.vlr", cyrillic), 0);
  EXPECT_NE(extract("marks", "ru.vlr", cyrillic), 0);
  EXPECT_NE(extract("ru", "ru.vlr", latin), 0) << "refused, not turned into ??????";
  EXPECT_NE(extract("nul", "abc.vlr", latin), 0) << "abc\\0defgh is not abc";
  // The refused attempt under page 1252 used this same folder, so the check also shows that it
  // left the files extracted earlier intact.
  ExpectExtracted(dir.Join("out-ru-ru.vlr"));
}

}  // namespace
}  // namespace vlr::test
