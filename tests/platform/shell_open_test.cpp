// The "open" verb: scripts and ELF programs without the execute permission, the argument
// splitting, documents without a desktop, and failures reported as 32 or below.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "platform/platform.h"
#include "support/temp_dir.h"
#include "tests/platform/scoped_env.h"

namespace vlr::plat {
namespace {

using test::Internal;
using test::ScopedEnv;
using test::TempDir;

// Waits up to five seconds for a file the started program writes.
std::string WaitForFile(const std::string& path) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (std::chrono::steady_clock::now() < deadline) {
    struct stat st;
    if (::stat(path.c_str(), &st) == 0) {
      const auto bytes = test::ReadWholeFile(path);
      return {bytes.begin(), bytes.end()};
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return "<timeout>";
}

class ShellOpenTest : public ::testing::Test {
 protected:
  void WriteScript(const std::string& name, const std::string& text) {
    test::WriteWholeFile(dir.Join(name), {text.begin(), text.end()});
    ::chmod(dir.Join(name).c_str(), 0644);  // extracted files carry no execute permission
  }
  TempDir dir;
};

TEST_F(ShellOpenTest, ScriptGetsItsArgumentsSplitLikeWindows) {
  // Writes one argument per line, then renames, so the marker appears complete.
  WriteScript("args.sh",
              "#!/bin/sh\nout=$1\nshift\nfor a in \"$@\"; do printf '[%s]\\n' \"$a\"; done"
              " > \"$out.tmp\"\nmv \"$out.tmp\" \"$out\"\n");
  const std::string marker = dir.Join("marker");
  const std::string parameters = "\"" + marker +
                                 "\" plain \"two words\" d\\\"e \"f\"\"g\" x\\\\y "
                                 "e\\\\\\\\\"z w\" \"\" tail";
  const std::intptr_t result = ShellOpen(Internal(dir.Join("args.sh")).c_str(),
                                         parameters.c_str());
  EXPECT_GT(result, 32);
  EXPECT_EQ(WaitForFile(marker),
            "[plain]\n[two words]\n[d\"e]\n[f\"g]\n[x\\\\y]\n[e\\\\z w]\n[]\n[tail]\n");
  // The owner's execute permission was added, nobody else's.
  struct stat st;
  ASSERT_EQ(::stat(dir.Join("args.sh").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0744u);
}

TEST_F(ShellOpenTest, ElfProgramWithoutExecutePermission) {
  const auto shell = test::ReadWholeFile("/bin/sh");
  ASSERT_FALSE(shell.empty());
  test::WriteWholeFile(dir.Join("prog"), shell);
  ::chmod(dir.Join("prog").c_str(), 0600);
  const std::string marker = dir.Join("elf-marker");
  const std::string parameters = "-c \"echo started > '" + marker + "'\"";
  EXPECT_GT(ShellOpen(Internal(dir.Join("prog")).c_str(), parameters.c_str()), 32);
  EXPECT_EQ(WaitForFile(marker), "started\n");
}

TEST_F(ShellOpenTest, RunsInTheCurrentFolderWithoutParameters) {
  WriteScript("here.sh", "#!/bin/sh\npwd > here.tmp\nmv here.tmp here.txt\n");
  char saved[kPathSize];
  ASSERT_TRUE(CurrentFolder(saved, sizeof saved));
  ASSERT_TRUE(SetCurrentFolder(Internal(dir.path()).c_str()));
  EXPECT_GT(ShellOpen(Internal(dir.Join("here.sh")).c_str(), nullptr), 32);
  ASSERT_TRUE(SetCurrentFolder(saved));
  char real[4096];
  ASSERT_NE(::realpath(dir.path().c_str(), real), nullptr);
  EXPECT_EQ(WaitForFile(dir.Join("here.txt")), std::string(real) + "\n");
}

TEST_F(ShellOpenTest, FailuresAreThirtyTwoOrBelow) {
  EXPECT_EQ(ShellOpen(Internal(dir.Join("missing.exe")).c_str(), ""), 2);
  WriteScript("broken.sh", "#!/no/such/interpreter\n");
  EXPECT_EQ(ShellOpen(Internal(dir.Join("broken.sh")).c_str(), ""), 2);
  // A document with no xdg-open on the PATH has no association.
  WriteScript("readme.txt", "text\n");
  ScopedEnv path("PATH", dir.path().c_str());
  EXPECT_EQ(ShellOpen(Internal(dir.Join("readme.txt")).c_str(), ""), 31);
}

TEST_F(ShellOpenTest, AnOpenerThatFailsIsReportedAndOneThatRunsOnIsNotAwaited) {
  // Stand-ins for xdg-open: failing at once as it does without an application, or staying
  // (as when it runs the application itself).
  ASSERT_EQ(::mkdir(dir.Join("bin").c_str(), 0777), 0);
  WriteScript("readme.txt", "text\n");
  ScopedEnv path("PATH", dir.Join("bin").c_str());
  const struct {
    const char* opener;
    std::intptr_t expected;  // 0: started
  } cases[] = {
      {"#!/bin/sh\nexit 3\n", 31},          // no tool to open it with
      {"#!/bin/sh\nexit 4\n", 31},          // the application could not be started
      {"#!/bin/sh\nexit 2\n", 2},           // the document is not there
      {"#!/bin/sh\nkill -9 $$\n", 31},
      {"#!/no/such/interpreter\n", 2},      // the opener itself cannot start
      {"#!/bin/sh\nexec /bin/sleep 3\n", 0},
  };
  for (const auto& c : cases) {
    const std::string opener = dir.Join("bin/xdg-open");
    test::WriteWholeFile(opener, {c.opener, c.opener + std::strlen(c.opener)});
    ::chmod(opener.c_str(), 0755);
    const auto start = std::chrono::steady_clock::now();
    const std::intptr_t result = ShellOpen(Internal(dir.Join("readme.txt")).c_str(), "");
    if (c.expected == 0) EXPECT_GT(result, 32) << c.opener;
    else EXPECT_EQ(result, c.expected) << c.opener;
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5)) << c.opener;
  }
}

TEST_F(ShellOpenTest, DocumentsGoToXdgOpen) {
  // A stand-in xdg-open on the PATH records what it was asked to open.
  ASSERT_EQ(::mkdir(dir.Join("bin").c_str(), 0777), 0);
  const std::string marker = dir.Join("opened");
  const std::string tool = "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + marker + ".tmp'\n/bin/mv '" +
                           marker + ".tmp' '" + marker + "'\n";
  test::WriteWholeFile(dir.Join("bin/xdg-open"), {tool.begin(), tool.end()});
  ::chmod(dir.Join("bin/xdg-open").c_str(), 0755);
  WriteScript("readme.txt", "text\n");
  ScopedEnv path("PATH", dir.Join("bin").c_str());
  EXPECT_GT(ShellOpen(Internal(dir.Join("readme.txt")).c_str(), "ignored"), 32);
  EXPECT_EQ(WaitForFile(marker), dir.Join("readme.txt") + "\n");
}

}  // namespace
}  // namespace vlr::plat
