// Writing the self-extractor data block and assembling a self-extracting file: the module,
// zero padding up to the offset where the module starts looking for its block (50000), the
// block (header, language text, settings) and, later, the archive.
//
// The archive reader finds the archive only when its main block lies within the first
// 262,144 bytes of the file, so a module too large for that is refused.
#pragma once

#include <string>
#include <vector>

#include "common/types.h"

namespace vlr::pack {

// The settings record as written. Texts are ANSI bytes; reserved fields are written as
// zero or empty.
struct SfxSettingsSpec {
  u32 mode = 0;
  std::string introCaption;
  std::string introText;
  u32 introStyle = 0;
  std::string aboutText;
  std::string targetFolder;
  std::string runCommand;
  u32 overwriteOption = 0;
  u32 silent = 0;
  std::string mode2Command;
  std::string mode2Command2;
};

// Header, language text and settings record. false with a reason when the language text is
// empty or 65536 bytes or longer, or a text is longer than its field keeps.
bool BuildSfxBlock(const std::vector<u8>& languageText, const SfxSettingsSpec& settings,
                   std::vector<u8>* block, std::string* error);

// The file offset at which the archive starts when a module of moduleSize bytes is followed
// by a block of blockSize bytes.
u64 SfxArchiveOffset(u64 moduleSize, u64 blockSize);

// Module bytes, padding and block, ready for an archive to be appended. false with a
// reason when the archive could not start early enough.
bool AssembleSfx(const std::vector<u8>& module, const std::vector<u8>& block,
                 std::vector<u8>* out, std::string* error);

// Reads the module (Windows-style path), builds the block, assembles and writes outPath.
bool WriteSfxFile(const char* modulePath, const std::vector<u8>& languageText,
                  const SfxSettingsSpec& settings, const char* outPath, std::string* error);

// Whole-file helpers over common/file.h; false when the file cannot be read or written.
bool ReadFileBytes(const char* path, std::vector<u8>* bytes);
bool WriteFileBytes(const char* path, const std::vector<u8>& bytes);

}  // namespace vlr::pack
