// The self-extractor data block and self-extracting files (see sfx_block.h).
#include "pack/sfx_block.h"

#include "platform/platform.h"

#include "common/file.h"
#include "common/sfx_format.h"

namespace vlr::pack {
namespace {

void PutLe32(std::vector<u8>* out, u32 value) {
  for (int i = 0; i < 4; ++i) out->push_back(static_cast<u8>(value >> (8 * i)));
}

bool PutText(std::vector<u8>* out, const char* field, const std::string& text, u32 max,
             std::string* error) {
  if (text.size() > max) {
    *error = std::string(field) + " is " + std::to_string(text.size()) +
             " bytes long; at most " + std::to_string(max) + " are kept";
    return false;
  }
  PutLe32(out, static_cast<u32>(text.size()));
  out->insert(out->end(), text.begin(), text.end());
  return true;
}

}  // namespace

bool BuildSfxBlock(const std::vector<u8>& languageText, const SfxSettingsSpec& s,
                   std::vector<u8>* block, std::string* error) {
  if (languageText.empty() || languageText.size() >= sfx::kLanguageTextLimit) {
    *error = "the language text must hold 1 to " + std::to_string(sfx::kLanguageTextLimit - 1) +
             " bytes, not " + std::to_string(languageText.size());
    return false;
  }
  std::vector<u8> out(sfx::kSignature, sfx::kSignature + sizeof sfx::kSignature);
  PutLe32(&out, sfx::kMagic);
  PutLe32(&out, sfx::kVersion);
  PutLe32(&out, static_cast<u32>(languageText.size()));
  out.insert(out.end(), languageText.begin(), languageText.end());

  constexpr u32 kShort = sfx::kShortTextMax;
  PutLe32(&out, s.mode);
  PutLe32(&out, 0);  // reserved1
  PutLe32(&out, 0);  // reserved2
  bool ok = PutText(&out, "the intro caption", s.introCaption, kShort, error) &&
            PutText(&out, "the intro text", s.introText, sfx::kIntroTextMax, error);
  if (!ok) return false;
  PutLe32(&out, s.introStyle);
  ok = PutText(&out, "the about text", s.aboutText, kShort, error) &&
       PutText(&out, "the target folder", s.targetFolder, kShort, error) &&
       PutText(&out, "the run command", s.runCommand, kShort, error);
  if (!ok) return false;
  PutLe32(&out, s.overwriteOption);
  PutLe32(&out, s.silent);
  ok = PutText(&out, "reserved3", std::string(), kShort, error) &&
       PutText(&out, "the mode-2 command", s.mode2Command, kShort, error) &&
       PutText(&out, "the second mode-2 command", s.mode2Command2, kShort, error) &&
       PutText(&out, "reserved4", std::string(), kShort, error);
  if (!ok) return false;
  PutLe32(&out, 0);  // reserved5
  PutLe32(&out, 0);  // reserved6
  *block = std::move(out);
  return true;
}

u64 SfxArchiveOffset(u64 moduleSize, u64 blockSize) {
  return (moduleSize < sfx::kSearchStart ? sfx::kSearchStart : moduleSize) + blockSize;
}

bool AssembleSfx(const std::vector<u8>& module, const std::vector<u8>& block,
                 std::vector<u8>* out, std::string* error) {
  u64 archiveAt = SfxArchiveOffset(module.size(), block.size());
  if (archiveAt + sfx::kMainBlockSize > sfx::kArchiveWindow) {
    *error = "the module (" + std::to_string(module.size()) + " bytes) and its data block (" +
             std::to_string(block.size()) + " bytes) are too large: the archive would start at byte " +
             std::to_string(archiveAt) + ", but its main block must lie within the first " +
             std::to_string(sfx::kArchiveWindow) + " bytes";
    return false;
  }
  out->assign(module.begin(), module.end());
  if (out->size() < sfx::kSearchStart) out->resize(sfx::kSearchStart, 0);
  out->insert(out->end(), block.begin(), block.end());
  return true;
}

bool ReadFileBytes(const char* path, std::vector<u8>* bytes) {
  FileHandle file = OpenFile(path, "r");
  if (file == kNoFile) return false;
  i64 size = FileSize(file);
  bool ok = size >= 0;
  if (ok) {
    bytes->resize(static_cast<std::size_t>(size));
    std::size_t done = 0;
    while (ok && done < bytes->size()) {
      i64 got = ReadBytes(file, bytes->data() + done, bytes->size() - done);
      if (got <= 0) ok = false;
      else done += static_cast<std::size_t>(got);
    }
  }
  CloseFile(file);
  return ok;
}

bool WriteFileBytes(const char* path, const std::vector<u8>& bytes) {
  FileHandle file = OpenFile(path, "w");
  if (file == kNoFile) return false;
  bool ok = bytes.empty() ||
            WriteBytes(file, bytes.data(), bytes.size()) == static_cast<i64>(bytes.size());
  return CloseFile(file) == 1 && ok;
}

bool WriteSfxFile(const char* modulePath, const std::vector<u8>& languageText,
                  const SfxSettingsSpec& settings, const char* outPath, std::string* error) {
  std::vector<u8> module;
  if (!ReadFileBytes(modulePath, &module)) {
    *error = std::string("cannot read the module ") + modulePath;
    return false;
  }
  std::vector<u8> block;
  std::vector<u8> file;
  if (!BuildSfxBlock(languageText, settings, &block, error) ||
      !AssembleSfx(module, block, &file, error)) {
    return false;
  }
  if (!WriteFileBytes(outPath, file) || !plat::MarkExecutable(outPath)) {
    *error = std::string("cannot write ") + outPath;
    return false;
  }
  return true;
}

}  // namespace vlr::pack
