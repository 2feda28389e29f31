// Building blocks for the shell's tests: language texts, settings records written byte by
// byte, self-extracting files assembled from them, and a recorder for message boxes.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "common/types.h"
#include "ui/shell_state.h"

namespace vlr::test {

// A complete language text: [description] 0 = Test, [data] i = "Text i" (message 34 with
// four "%s"). `replace` sets texts by index; an index mapped to nullptr is left out.
std::vector<u8> MakeLanguageText(const std::map<int, const char*>& replace = {});

// Little-endian writers for hand-made records.
void PutLe32(std::vector<u8>& out, u32 value);
void PutCounted(std::vector<u8>& out, const std::string& text);
void PutCounted(std::vector<u8>& out, u32 count, const std::string& bytes);

// "VL5SFX" header with the given fields.
std::vector<u8> MakeHeader(u32 magic, u32 version, u32 length);

// Converts a POSIX path of the test into the system's Windows-style form.
std::string Internal(const std::string& posixPath);

// Resets the shell state (freeing loaded messages) and records every box shown.
struct ShownBox {
  std::string text;
  std::string caption;  // "(null)" when no caption was given
  u32 flags;
};
class ShellFixture {
 public:
  ShellFixture();
  ~ShellFixture();
  // Clears the shell state and the recorded boxes again.
  static void Reset();
  static std::vector<ShownBox>& Boxes();
  // Answer the recorder gives (default OK); answers queued in Answers() come first.
  static int& Answer();
  static std::vector<int>& Answers();
};

// Fills Shell().messages with "Text i" for every index, and the given replacements.
void LoadTestMessages(const std::map<int, const char*>& replace = {});

}  // namespace vlr::test
