// Building blocks of the shell tests (see shell_fixture.h).
#include "support/shell_fixture.h"

#include "common/text.h"
#include "platform/platform.h"
#include "shell/data_block.h"
#include "ui/box.h"

namespace vlr::test {

// Builds the byte-level inputs of the shell tests and puts the shell's global state into a known
// condition. ShellFixture installs RecordBox as the box handler, so a message box is noted and
// answered from a queue instead of being shown. The handler is a plain function, so the record and
// the answers live in statics that Reset clears between tests.
std::vector<u8> MakeLanguageText(const std::map<int, const char*>& replace) {
  std::string text = "[description]\r\n0 = Test\r\n\r\n[data]\r\n";
  for (int i = 0; i < sfx::kMessageCount; ++i) {
    std::string value = i == shell::msg::kSignatureInfo ? "%s %s %s %s" : "Text " + std::to_string(i);
    auto it = replace.find(i);
    if (it != replace.end()) {
      // Leaving a text out makes a gap and does not renumber: without 5, "4 = Text 4" is followed
      // by "6 = Text 6".
      if (it->second == nullptr) continue;
      value = it->second;
    }
    text += std::to_string(i) + " = " + value + "\r\n";
  }
  return {text.begin(), text.end()};
}

void PutLe32(std::vector<u8>& out, u32 value) {
  // Lowest byte first: 0x12345678 is written as 78 56 34 12.
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<u8>(value >> (8 * i)));
}

void PutCounted(std::vector<u8>& out, const std::string& text) {
  PutCounted(out, static_cast<u32>(text.size()), text);
}

void PutCounted(std::vector<u8>& out, u32 count, const std::string& bytes) {
  // The count is written as given and not compared with the bytes, so a test can make a record
  // that claims 10 bytes and holds 3.
  PutLe32(out, count);
  out.insert(out.end(), bytes.begin(), bytes.end());
}

std::vector<u8> MakeHeader(u32 magic, u32 version, u32 length) {
  std::vector<u8> h = {'V', 'L', '5', 'S', 'F', 'X'};
  PutLe32(h, magic);
  PutLe32(h, version);
  PutLe32(h, length);
  return h;
}

std::string Internal(const std::string& posixPath) {
  char out[kPathSize];
  plat::FromNativePath(posixPath.c_str(), out, sizeof out);
  return out;
}

namespace {
int RecordBox(const char* text, const char* caption, u32 flags) {
  ShellFixture::Boxes().push_back({text ? text : "", caption ? caption : "(null)", flags});
  std::vector<int>& queued = ShellFixture::Answers();
  // Queued answers are used up from the front; after that each box gets the standing Answer().
  if (!queued.empty()) {
    const int answer = queued.front();
    queued.erase(queued.begin());
    return answer;
  }
  return ShellFixture::Answer();
}

void ResetShell() {
  // The texts are freed first, because the assignment below overwrites the table that points to
  // them.
  shell::FreeLanguageTable(&shell::Shell().messages);
  shell::Shell() = shell::ShellState{};
}
}  // namespace

ShellFixture::ShellFixture() {
  Reset();
  ui::SetBoxHandler(RecordBox);
}

void ShellFixture::Reset() {
  ResetShell();
  Boxes().clear();
  Answers().clear();
  Answer() = plat::kAnswerOk;
}

ShellFixture::~ShellFixture() {
  ui::SetBoxHandler(nullptr);
  ResetShell();
}

std::vector<ShownBox>& ShellFixture::Boxes() {
  static std::vector<ShownBox> boxes;
  return boxes;
}

std::vector<int>& ShellFixture::Answers() {
  static std::vector<int> answers;
  return answers;
}

int& ShellFixture::Answer() {
  static int answer = plat::kAnswerOk;
  return answer;
}

void LoadTestMessages(const std::map<int, const char*>& replace) {
  shell::LanguageTable& table = shell::Shell().messages;
  shell::FreeLanguageTable(&table);
  for (int i = 0; i < sfx::kMessageCount; ++i) {
    std::string value = "Text " + std::to_string(i);
    auto it = replace.find(i);
    // A replacement must be a real string here; nullptr leaves a text out only in
    // MakeLanguageText.
    if (it != replace.end()) value = it->second;
    table.text[i] = DuplicateText(value.c_str());
  }
}

}  // namespace vlr::test
