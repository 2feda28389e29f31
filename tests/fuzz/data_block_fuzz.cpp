// Fuzz target: the self-extractor's data block loaded from a module file. The input is
// placed at offset 50000 of the file, where the block search starts (the loader scans the
// next MiB), and loaded as at start-up: header, language text through the temporary file,
// settings record and the derived start-up state. Boxes are answered with OK silently.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "common/text.h"
#include "fuzz/fuzz_support.h"
#include "platform/platform.h"
#include "shell/data_block.h"
#include "ui/box.h"
#include "ui/shell_state.h"

using namespace vlr;

namespace {
int SilentBox(const char*, const char*, u32) { return plat::kAnswerOk; }
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string path = fuzz::Scratch() + "/module.exe";
  std::vector<std::uint8_t> file(50000, 0);
  file.insert(file.end(), data, data + size);
  fuzz::WriteBytes(path, file.data(), file.size());

  ui::SetBoxHandler(SilentBox);
  shell::FreeLanguageTable(&shell::Shell().messages);
  shell::Shell() = shell::ShellState{};
  CopyText(shell::Shell().ownPath, kPathSize, fuzz::Internal(path).c_str());
  shell::LoadDataBlock();
  shell::FreeLanguageTable(&shell::Shell().messages);
  shell::Shell() = shell::ShellState{};
  return 0;
}
