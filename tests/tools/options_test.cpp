// vlr's command-line conventions through the real program: every spelling of an option
// that a Unix user expects, the end of the options, per-command help, the version, the
// refusal to replace an archive, exit codes of runs that match nothing, the JSON listing,
// native target folders of self-extracting files and the man page.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "../engine/fixture.h"
#include "support/run_program.h"

namespace vlr::test {
namespace {

namespace fs = std::filesystem;

ProgramRun Vlr(const std::vector<std::string>& args) { return RunProgram(VLR_TOOL_BIN, args); }

void WriteText(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

std::string Contents(const std::string& path) {
  const Bytes b = ReadWholeFile(path);
  return std::string(b.begin(), b.end());
}

struct Tree {
  TempDir dir;
  std::string src = dir.Join("src");
  Tree() {
    fs::create_directories(src + "/d");
    WriteText(src + "/a.txt", "alpha\n");
    WriteText(src + "/-dash.txt", "dash\n");
    WriteText(src + "/d/b.txt", std::string(5000, 'b'));
  }
};

// The same archive written with every spelling of the options: long with = or with a
// separate value, short with an attached or a separate value, short options combined,
// options after the operands, and -- before an operand that starts with a dash.
TEST(VlrOptions, EverySpellingGivesTheSameArchive) {
  Tree t;
  const std::vector<std::vector<std::string>> spellings = {
      {"a", "-q", "-m1", "--method=lz", "--directory", t.src, "--comment", "c", "ARCH", "a.txt", "d"},
      {"a", "--quiet", "-m", "1", "--method", "lz", "--directory=" + t.src, "--comment=c", "ARCH", "a.txt", "d"},
      {"a", "-qm1", "-C" + t.src, "--method=lz", "--comment", "c", "ARCH", "a.txt", "d"},
      {"a", "ARCH", "a.txt", "-q", "d", "-C", t.src, "-m1", "--comment=c", "--method=lz"},
      {"a", "-qm1", "--method=lz", "-C", t.src, "--comment", "c", "--", "ARCH", "a.txt", "d"},
  };
  Bytes first;
  for (std::size_t k = 0; k < spellings.size(); ++k) {
    std::vector<std::string> args = spellings[k];
    const std::string archive = t.dir.Join("s" + std::to_string(k) + ".vlr");
    for (auto& a : args)
      if (a == "ARCH") a = archive;
    const ProgramRun run = Vlr(args);
    ASSERT_EQ(run.exitCode, 0) << k << "\n" << run.err;
    Bytes bytes = ReadWholeFile(archive);
    ASSERT_FALSE(bytes.empty());
    if (k == 0) first = bytes;
    // The archives differ only where time stamps may; same size, same listing.
    EXPECT_EQ(bytes.size(), first.size()) << k;
    const ProgramRun listed = Vlr({"l", archive});
    EXPECT_NE(listed.out.find("d/b.txt"), std::string::npos) << listed.out;
    EXPECT_NE(listed.out.find("LZ fastest"), std::string::npos) << listed.out;
  }
  // After --, a name starting with a dash is a path to add, not an option.
  const std::string dash = t.dir.Join("dash.vlr");
  ASSERT_EQ(Vlr({"a", "-q", "-C", t.src, "--", dash, "-dash.txt"}).exitCode, 0);
  EXPECT_NE(Vlr({"l", dash}).out.find("-dash.txt"), std::string::npos);
  ASSERT_EQ(Vlr({"x", "-q", "-o", t.dir.Join("out"), "--", dash, "-dash.txt"}).exitCode, 0);
  EXPECT_EQ(Contents(t.dir.Join("out/-dash.txt")), "dash\n");
}

TEST(VlrOptions, UsageErrorsHelpAndVersion) {
  Tree t;
  const std::string archive = t.dir.Join("u.vlr");
  ASSERT_EQ(Vlr({"a", "-q", "-C", t.src, archive, "."}).exitCode, 0);
  struct Case {
    std::vector<std::string> args;
    int exitCode;
    const char* out;  // on stdout, "" for none
    const char* err;  // on stderr, "" for none
  } cases[] = {
      {{"--version"}, 0, "vlr ", ""},
      {{"a", "--help"}, 0, "vlr a [options] ARCHIVE PATH...", ""},
      {{"x", "-h"}, 0, "--keep-going", ""},
      {{"help", "sfx"}, 0, "--lang FILE", ""},
      {{"l", "--help", archive}, 0, "--json", ""},
      {{"--help"}, 0, "Exit codes:", ""},
      {{"x", "--out", "o", archive}, 2, "", "unknown option --out"},
      {{"x", "--keep-going=yes", archive}, 2, "", "--keep-going"},
      {{"x", "-Z", archive}, 2, "", "unknown option -Z"},
      {{"x", archive, "-o"}, 2, "", "-o needs a value"},
      {{"a", "-q", "-m", "12", t.dir.Join("m.vlr"), "."}, 2, "", ""},
      {{"a", "-q", "-", "a.txt"}, 2, "", "standard output"},
      {{"a", "--sfx", "--lang", "en", t.dir.Join("g.vlr"), "a.txt"}, 2, "", "lone --"},
  };
  for (const Case& c : cases) {
    const ProgramRun run = Vlr(c.args);
    EXPECT_EQ(run.exitCode, c.exitCode) << c.args[0] << " " << c.args.size() << "\n" << run.err;
    if (*c.out != '\0') {
      EXPECT_NE(run.out.find(c.out), std::string::npos) << run.out;
    }
    if (*c.err != '\0') {
      EXPECT_NE(run.err.find(c.err), std::string::npos) << run.err;
    }
  }
  EXPECT_FALSE(fs::exists(t.dir.Join("m.vlr")));
  EXPECT_FALSE(fs::exists(t.dir.Join("g.vlr")));
}

// An existing archive is replaced only with -f; the archive stays as it was otherwise.
TEST(VlrOptions, ExistingArchiveNeedsForce) {
  Tree t;
  const std::string archive = t.dir.Join("f.vlr");
  WriteText(archive, "precious");
  ProgramRun run = Vlr({"a", "-q", "-C", t.src, archive, "a.txt"});
  EXPECT_EQ(run.exitCode, 2);
  EXPECT_NE(run.err.find("-f, --force"), std::string::npos) << run.err;
  EXPECT_EQ(Contents(archive), "precious");
  run = Vlr({"a", "-q", "--force", "-C", t.src, archive, "a.txt"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(Vlr({"t", "-q", archive}).exitCode, 0);
}

// Runs that read an archive: a pattern matching nothing is exit 1 and says so; a missing
// archive is named in its message without an empty listing; internal codes only with -v.
TEST(VlrOptions, MessagesAndExitCodesOfReadingRuns) {
  Tree t;
  const std::string archive = t.dir.Join("r.vlr");
  ASSERT_EQ(Vlr({"a", "-q", "-C", t.src, archive, "."}).exitCode, 0);
  ProgramRun run = Vlr({"x", "-q", "-o", t.dir.Join("o"), archive, "*.none"});
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_NE(run.err.find("no entry matches"), std::string::npos) << run.err;
  run = Vlr({"l", archive, "nothing*"});
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_NE(run.err.find("no entry matches"), std::string::npos) << run.err;
  EXPECT_EQ(Vlr({"x", "-q", "-o", t.dir.Join("o"), archive, "*.txt"}).exitCode, 0);

  const std::string missing = t.dir.Join("missing.vlr");
  run = Vlr({"l", missing});
  EXPECT_EQ(run.exitCode, 5);
  EXPECT_EQ(run.out, "");
  EXPECT_NE(run.err.find("missing.vlr"), std::string::npos) << run.err;
  EXPECT_EQ(run.err.find("(280"), std::string::npos) << run.err;
  run = Vlr({"t", "-v", missing});
  EXPECT_NE(run.err.find("(28002)"), std::string::npos) << run.err;
}

// The JSON listing parses, and says what the table says.
TEST(VlrOptions, JsonListingParses) {
  if (std::system("python3 -c 'import json' 2>/dev/null") != 0) GTEST_SKIP() << "no python3";
  Tree t;
  const std::string archive = t.dir.Join("j.vlr");
  ASSERT_EQ(Vlr({"a", "-q", "--times", "-C", t.src, "--comment", "say \"hi\"\n\x1b[2J",
                 "--entry-comment", "a.txt=note", archive, "."})
                .exitCode,
            0);
  const std::string json = t.dir.Join("list.json");
  ASSERT_EQ(std::system(("'" + std::string(VLR_TOOL_BIN) + "' l --json '" + archive + "' > '" +
                         json + "'").c_str()),
            0);
  const std::string check =
      "import json,sys\n"
      "d=json.load(open(sys.argv[1]))\n"
      "e={x['name']:x for x in d['entries']}\n"
      "assert d['comment']=='say \"hi\"\\n\\x1b[2J', d['comment']\n"
      "assert e['d']['type']=='folder'\n"
      "assert e['d/b.txt']['size']==5000 and e['d/b.txt']['method']!='stored'\n"
      "assert e['a.txt']['comment']=='note' and len(e['a.txt']['crc'])==8\n"
      "assert 'written' in e['a.txt']['times']\n"
      "assert d['files']==3 and d['solid'] is False\n";
  const std::string script = t.dir.Join("check.py");
  WriteText(script, check);
  EXPECT_EQ(std::system(("python3 '" + script + "' '" + json + "'").c_str()), 0) << Contents(json);
}

// vlr sfx --target takes a native path: the module extracts there, not below its folder.
TEST(VlrOptions, NativeTargetFolderOfASelfExtractingFile) {
  VLR_REQUIRE_SFX_MODULE();
  Tree t;
  const std::string sfx = t.dir.Join("setup");
  const std::string target = t.dir.Join("deep/er/target");
  ProgramRun run = Vlr({"a", "-q", "--sfx", "--lang", "en", "--silent", "--target", target, "--",
                        "-C", t.src, sfx, "."});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  run = RunProgram(sfx, {});
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(Contents(target + "/a.txt"), "alpha\n");
}

// cmake --install puts the tool, the module, the language files, the manual page and the
// completion where the installed tool finds what it needs without the source tree.
TEST(VlrOptions, InstalledToolFindsModuleAndLanguageFiles) {
  VLR_REQUIRE_SFX_MODULE();
  if (std::system("cmake --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "no cmake";
  Tree t;
  const std::string build = fs::path(VLR_TOOL_BIN).parent_path().string();
  const std::string prefix = t.dir.Join("prefix");
  ASSERT_EQ(std::system(("cmake --install '" + build + "' --prefix '" + prefix + "' >/dev/null").c_str()), 0);
  for (const char* f : {"bin/vlr", "bin/vlrsfx", "share/vlr/lang/en.ini", "share/man/man1/vlr.1",
                        "share/bash-completion/completions/vlr"})
    EXPECT_TRUE(fs::exists(prefix + "/" + f)) << f;
  const std::string sfx = t.dir.Join("inst-setup");
  const ProgramRun run = RunProgram(prefix + "/bin/vlr", {"a", "-q", "--sfx", "--lang", "de", "--silent",
                                                          "--target", t.dir.Join("t"), "--", "-C", t.src, sfx, "."});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(RunProgram(sfx, {}).exitCode, 0);
  EXPECT_EQ(Contents(t.dir.Join("t/a.txt")), "alpha\n");
}

// On a terminal vlr a, x and t draw a progress line with the bytes done of the total;
// with -q, or without a terminal, they draw none.
TEST(VlrOptions, ProgressLineOnATerminalOnly) {
  if (std::system("command -v script >/dev/null 2>&1") != 0) GTEST_SKIP() << "no script(1)";
  Tree t;
  WriteWholeFile(t.src + "/big.bin", Pattern(3 << 20));
  const std::string archive = t.dir.Join("p.vlr");
  const std::string tool = std::string(VLR_TOOL_BIN);
  struct Case {
    std::string command;
    bool bar;
  } cases[] = {
      {"'" + tool + "' a -C '" + t.src + "' '" + archive + "' .", true},
      {"'" + tool + "' t '" + archive + "'", true},
      {"'" + tool + "' x -o '" + t.dir.Join("o") + "' '" + archive + "'", true},
      {"'" + tool + "' t -q '" + archive + "'", false},
  };
  for (const Case& c : cases) {
    // script(1) gives the command a terminal and records what it wrote there.
    const std::string log = t.dir.Join("typescript");
    ASSERT_EQ(std::system(("script -qec \"" + c.command + "\" '" + log + "' >/dev/null").c_str()), 0)
        << c.command;
    const std::string screen = Contents(log);
    EXPECT_EQ(screen.find("100% ") != std::string::npos && screen.find("B/") != std::string::npos,
              c.bar)
        << c.command << "\n" << screen;
  }
  // Without a terminal: no line at all.
  const ProgramRun plain = Vlr({"t", archive});
  EXPECT_EQ(plain.err.find("%"), std::string::npos) << plain.err;
}

}  // namespace
}  // namespace vlr::test
