// Message boxes and prompts: what they print and answer, without a terminal and on a
// pseudo-terminal standing in for the user.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <chrono>
#include <functional>
#include <string>

#include "platform/platform.h"
#include "support/temp_dir.h"
#include "tests/platform/scoped_env.h"

namespace vlr::plat {
namespace {

using test::ScopedCodePage;

// Points a standard stream at a file for the life of the object.
class Redirect {
 public:
  Redirect(int fd, const std::string& path) : fd_(fd), saved_(::dup(fd)) {
    const int file = ::open(path.c_str(), O_RDWR | O_CREAT | O_APPEND, 0644);
    ::dup2(file, fd);
    ::close(file);
  }
  ~Redirect() {
    ::dup2(saved_, fd_);
    ::close(saved_);
  }

 private:
  int fd_, saved_;
};

std::string Contents(const std::string& path) {
  const auto bytes = test::ReadWholeFile(path);
  return {bytes.begin(), bytes.end()};
}

TEST(MessageBoxTest, PrintsCaptionAndTextAndWithoutATerminalTakesTheSafeAnswer) {
  test::TempDir dir;
  ScopedCodePage codePage;
  const std::string err = dir.Join("err");
  const std::string out = dir.Join("out");
  struct Case {
    u32 flags;
    int answer;
  };
  // A question that cannot be asked is never answered with consent.
  const Case cases[] = {
      {kBoxOk | kBoxWarning, kAnswerOk},
      {kBoxOkCancel | kBoxInformation, kAnswerCancel},
      {kBoxYesNo | kBoxQuestion, kAnswerNo},
      {0x03, kAnswerCancel},  // Yes, No, Cancel
      {0x02, 3},              // Abort, Retry, Ignore: Abort
      {0x05, kAnswerCancel},  // Retry, Cancel
  };
  for (const Case& c : cases) {
    Redirect toErr(2, err);
    Redirect toOut(1, out);  // not a terminal: the box goes to standard error
    EXPECT_EQ(MessageBox("Zuwenig Speicher.\r\n\r\nInsufficient memory: \xE4", "Error", c.flags),
              c.answer);
  }
  EXPECT_EQ(Contents(out), "");
  const std::string one = "Error\nZuwenig Speicher.\n\nInsufficient memory: \xC3\xA4\n";
  EXPECT_EQ(Contents(err), one + one + one + one + one + one);
  ::truncate(err.c_str(), 0);
  {
    Redirect toErr(2, err);
    MessageBox("text", nullptr, kBoxOk);
  }
  EXPECT_EQ(Contents(err), "Error\ntext\n");  // the default caption
  ::truncate(err.c_str(), 0);
  {
    // A name in a message cannot command the terminal: its control characters are escaped.
    Redirect toErr(2, err);
    MessageBox("CRC error in \x1b[2J\x1b]0;t\x07x.txt\r\nnext line", "Error", kBoxOk);
  }
  EXPECT_EQ(Contents(err), "Error\nCRC error in \\x1b[2J\\x1b]0;t\\x07x.txt\nnext line\n");
}

TEST(PromptsWithoutTerminal, AnswerStopAtOnce) {
  test::TempDir dir;
  Redirect in(0, dir.Join("empty-input"));  // standard input is a plain file
  char password[16] = "unchanged";
  EXPECT_FALSE(PromptPassword("Kennwort-Abfrage", "Bitte", "Kennwort", password, sizeof password));
  EXPECT_STREQ(password, "unchanged");
  char folder[kPathSize] = "C:\\Volumes";
  EXPECT_FALSE(PromptFolder("Neues Medium einlegen", "Medium 2", folder, sizeof folder));
  EXPECT_STREQ(folder, "C:\\Volumes");
  EXPECT_EQ(PromptReplace("Ersetzen", "Datei", "a", "b", "OK", "Ja, &Alle", "Nein", "Abbrechen"),
            kAnswerCancel);
}

// Runs `prompt` in a child whose controlling terminal is a pseudo-terminal; the parent
// types each answer once the text before it has appeared on the terminal. Gives what the
// terminal showed and the text the child returned.
struct TerminalRun {
  std::string shown;
  std::string result;
};

TerminalRun RunOnTerminal(const std::function<std::string()>& prompt,
                          const std::vector<std::pair<std::string, std::string>>& script) {
  TerminalRun run;
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) return run;
  const std::string slaveName = ::ptsname(master);
  int results[2];
  if (::pipe(results) != 0) return run;
  const pid_t child = ::fork();
  if (child == 0) {
    ::setsid();
    const int slave = ::open(slaveName.c_str(), O_RDWR);  // becomes the controlling terminal
    ::dup2(slave, 0);
    ::dup2(slave, 1);
    ::dup2(slave, 2);
    ::close(master);
    ::close(results[0]);
    const std::string answer = prompt();
    (void)!::write(results[1], answer.data(), answer.size());
    ::_exit(0);
  }
  ::close(results[1]);
  std::size_t step = 0;
  bool reaped = false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  for (;;) {
    if (step < script.size() && run.shown.find(script[step].first) != std::string::npos) {
      (void)!::write(master, script[step].second.data(), script[step].second.size());
      ++step;
      continue;
    }
    pollfd p{master, POLLIN, 0};
    if (::poll(&p, 1, 100) > 0) {
      char buffer[512];
      const ssize_t n = ::read(master, buffer, sizeof buffer);
      if (n <= 0) break;  // the child closed the terminal
      run.shown.append(buffer, static_cast<std::size_t>(n));
    } else if (::waitpid(child, nullptr, WNOHANG) == child) {
      reaped = true;
      break;
    }
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(child, SIGKILL);
      break;
    }
  }
  if (!reaped) ::waitpid(child, nullptr, 0);
  char buffer[512];
  ssize_t n;
  while ((n = ::read(results[0], buffer, sizeof buffer)) > 0)
    run.result.append(buffer, static_cast<std::size_t>(n));
  ::close(results[0]);
  ::close(master);
  return run;
}

TEST(PromptsOnTerminal, MessageBoxGoesToTheTerminal) {
  const TerminalRun run = RunOnTerminal(
      [] {
        test::TempDir dir;
        Redirect err(2, dir.Join("err"));
        const int answer = MessageBox("Das Archiv ist besch\xE4\x64igt.", "Information",
                                      kBoxOkCancel | kBoxInformation);
        return std::to_string(answer) + "|" + Contents(dir.Join("err"));
      },
      {{"[2] Cancel: ", "\n"}});
  EXPECT_EQ(run.result, "1|");  // Enter presses the first button; nothing on standard error
  EXPECT_NE(run.shown.find("Information\r\nDas Archiv ist besch\xC3\xA4" "digt."),
            std::string::npos)
      << run.shown;
}

TEST(PromptsOnTerminal, MessageBoxAsksWhichButton) {
  struct Case {
    u32 flags;
    const char* typed;
    int answer;
  } cases[] = {
      {kBoxYesNo | kBoxInformation, "n\n", kAnswerNo},
      {kBoxYesNo, "2\n", kAnswerNo},
      {kBoxYesNo, "yes\n", kAnswerYes},
      {kBoxYesNo, "maybe\nno\n", kAnswerNo},  // an unknown answer asks again
      {kBoxYesNo, "\x04", kAnswerNo},           // end of input is the safe answer
      {kBoxOkCancel, "c\n", kAnswerCancel},
      {kBoxOk, "", kAnswerOk},                  // a lone button asks nothing
  };
  for (const Case& c : cases) {
    const TerminalRun run = RunOnTerminal(
        [&] { return std::to_string(MessageBox("Soll es trotzdem entpackt werden?", "Information", c.flags)); },
        {{"]", c.typed}});
    EXPECT_EQ(run.result, std::to_string(c.answer)) << c.typed << "\n" << run.shown;
  }
}

TEST(PromptsOnTerminal, PasswordIsReadWithoutEcho) {
  const TerminalRun run = RunOnTerminal(
      [] {
        ScopedCodePage codePage;
        char password[kPathSize] = "";
        const bool ok = PromptPassword("Kennwort-Abfrage", "Die Datei a.txt ist gesch\xFCtzt.",
                                       "&Kennwort", password, sizeof password);
        return std::string(ok ? "ok:" : "cancel:") + password;
      },
      {{"Kennwort: ", "geheim \xC3\xA4\n"}});
  EXPECT_EQ(run.result, "ok:geheim \xE4");
  EXPECT_NE(run.shown.find("Kennwort-Abfrage"), std::string::npos) << run.shown;
  EXPECT_NE(run.shown.find("gesch\xC3\xBCtzt"), std::string::npos) << run.shown;
  EXPECT_EQ(run.shown.find("geheim"), std::string::npos) << run.shown;  // never echoed
}

// A password the ANSI code page cannot hold as typed (here Cyrillic under 1252) is asked
// again instead of being turned into question marks.
TEST(PromptsOnTerminal, PasswordTheCodePageCannotHoldIsAskedAgain) {
  const TerminalRun run = RunOnTerminal(
      [] {
        ScopedCodePage codePage;
        char password[kPathSize] = "";
        const bool ok = PromptPassword("T", "X", "&Kennwort", password, sizeof password);
        return std::string(ok ? "ok:" : "cancel:") + password;
      },
      {{"Kennwort: ", "\xD0\xBF\xD0\xB0\xD1\x80\n"}, {"again.\r\nKennwort: ", "abc\n"}});
  EXPECT_EQ(run.result, "ok:abc") << run.shown;
}

TEST(PromptsOnTerminal, EndOfInputCancelsThePassword) {
  const TerminalRun run = RunOnTerminal(
      [] {
        char password[16] = "kept";
        const bool ok = PromptPassword("T", "X", "Kennwort", password, sizeof password);
        return std::string(ok ? "ok:" : "cancel:") + password;
      },
      {{"Kennwort: ", "\x04"}});
  EXPECT_EQ(run.result, "cancel:kept");
}

TEST(PromptsOnTerminal, FolderKeepsTheProposalOnAnEmptyLine) {
  auto prompt = [] {
    char folder[kPathSize] = "C:\\Temp";
    const bool ok = PromptFolder("Neues Medium einlegen", "Medium 2", folder, sizeof folder);
    return std::string(ok ? "ok:" : "cancel:") + folder;
  };
  EXPECT_EQ(RunOnTerminal(prompt, {{"[C:\\Temp]: ", "\n"}}).result, "ok:C:\\Temp");
  EXPECT_EQ(RunOnTerminal(prompt, {{"[C:\\Temp]: ", "D:\\Disk2\n"}}).result, "ok:D:\\Disk2");
  EXPECT_EQ(RunOnTerminal(prompt, {{"[C:\\Temp]: ", "\x1b\n"}}).result, "cancel:C:\\Temp");
}

TEST(PromptsOnTerminal, ReplaceTakesNumbersAcceleratorsAndNames) {
  struct Case {
    std::string typed;
    std::string answer;
  };
  const Case cases[] = {
      {"1\n", "1"}, {"2\n", "1108"}, {"a\n", "1108"}, {"nein\n", "7"}, {"4\n", "2"},
      {"\x04", "2"},
  };
  for (const Case& c : cases) {
    const TerminalRun run = RunOnTerminal(
        [] {
          return std::to_string(PromptReplace("Ersetzen von Dateien", "Datei 'a' ersetzen?",
                                              "10 Bytes", "20 Bytes", "OK", "Ja, &Alle", "Nein",
                                              "Abbrechen"));
        },
        {{"[4] Abbrechen: ", "x\n" + c.typed}});  // an unknown answer asks again
    EXPECT_EQ(run.result, c.answer) << c.typed;
    const std::string buttons = "[1] OK [2] Ja, Alle [3] Nein [4] Abbrechen: ";
    const std::size_t first = run.shown.find(buttons);
    ASSERT_NE(first, std::string::npos) << run.shown;
    EXPECT_NE(run.shown.find(buttons, first + 1), std::string::npos) << run.shown;
    EXPECT_NE(run.shown.find("20 Bytes"), std::string::npos) << run.shown;
  }
}

}  // namespace
}  // namespace vlr::plat
