// The self-extractor data block and self-extracting files (see sfx_block.h).
#include "pack/sfx_block.h"

#include "platform/platform.h"

#include "common/file.h"
#include "common/sfx_format.h"

namespace vlr::pack {
namespace {

// Writes the least significant byte first whatever the host's byte order: 50000 (0xC350) goes out
// as 50 C3 00 00.
void PutLe32(std::vector<u8>* out, u32 value) {
  for (int i = 0; i < 4; ++i) out->push_back(static_cast<u8>(value >> (8 * i)));
}

// Stores a text as a four-byte length followed by its bytes, with no terminator. A text of exactly
// max bytes still passes, and because the check comes before the first append, a refused text
// leaves out unchanged.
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

// A field of the settings record as written: its value and, for texts, how a message names it.
// Reserved fields are written as zero or empty.
struct FieldValue {
  // Used only in PutText's message about a text that is too long; numbers have no such check.
  const char* what;
  // Null for a number. For a text it points into the settings given to ValueOf or at its static
  // empty string, so the settings must outlive the FieldValue.
  const std::string* text;
  u32 number;
};

FieldValue ValueOf(const SfxSettingsSpec& s, sfx::SfxField field) {
  using sfx::SfxField;
  // Static because the returned FieldValue keeps a pointer to it after the call ends.
  static const std::string kEmpty;
  switch (field) {
    case SfxField::mode: return {"the mode", nullptr, s.mode};
    case SfxField::introCaption: return {"the intro caption", &s.introCaption, 0};
    case SfxField::introText: return {"the intro text", &s.introText, 0};
    case SfxField::introStyle: return {"the intro style", nullptr, s.introStyle};
    case SfxField::aboutText: return {"the about text", &s.aboutText, 0};
    case SfxField::targetFolder: return {"the target folder", &s.targetFolder, 0};
    case SfxField::runCommand: return {"the run command", &s.runCommand, 0};
    case SfxField::overwriteOption: return {"the overwrite option", nullptr, s.overwriteOption};
    case SfxField::silent: return {"the silent flag", nullptr, s.silent};
    case SfxField::reserved3: return {"reserved3", &kEmpty, 0};
    case SfxField::mode2Command: return {"the mode-2 command", &s.mode2Command, 0};
    case SfxField::mode2Command2: return {"the second mode-2 command", &s.mode2Command2, 0};
    case SfxField::reserved4: return {"reserved4", &kEmpty, 0};
    // A text field added to the enum needs its own case above: this branch returns a null text,
    // which BuildSfxBlock would dereference.
    default: return {"a reserved number", nullptr, 0};  // reserved1, 2, 5, 6
  }
}

}  // namespace

// Collects everything in a local buffer and moves it to *block only after the last field fitted,
// so a failure leaves the caller's block as it was.
bool BuildSfxBlock(const std::vector<u8>& languageText, const SfxSettingsSpec& s,
                   std::vector<u8>* block, std::string* error) {
  // The limit itself is already too long: with 65536, the longest text accepted has 65535 bytes.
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

  // The enum's numeric order is the order in the file. The fields are written without tags, so
  // renumbering them changes the layout.
  for (int i = 0; i < sfx::kFieldCount; ++i) {
    const auto field = static_cast<sfx::SfxField>(i);
    const FieldValue v = ValueOf(s, field);
    // A nonzero maximum marks a text, zero marks a number. ValueOf must agree with this split,
    // since only its text cases supply a pointer.
    if (const u32 max = sfx::FieldTextMax(field); max != 0) {
      if (!PutText(&out, v.what, *v.text, max, error)) return false;
    } else {
      PutLe32(&out, v.number);
    }
  }
  *block = std::move(out);
  return true;
}

// The block starts at the end of the module or at the search start, whichever is later. With a
// 1000-byte block, a 40000-byte module puts the archive at 51000 and a 60000-byte one at 61000.
u64 SfxArchiveOffset(u64 moduleSize, u64 blockSize) {
  return (moduleSize < sfx::kSearchStart ? sfx::kSearchStart : moduleSize) + blockSize;
}

bool AssembleSfx(const std::vector<u8>& module, const std::vector<u8>& block,
                 std::vector<u8>* out, std::string* error) {
  u64 archiveAt = SfxArchiveOffset(module.size(), block.size());
  // The whole main block has to fit, not just its first byte; one that ends exactly at the
  // window's end is accepted.
  if (archiveAt + sfx::kMainBlockSize > sfx::kArchiveWindow) {
    *error = "the module (" + std::to_string(module.size()) + " bytes) and its data block (" +
             std::to_string(block.size()) + " bytes) are too large: the archive would start at byte " +
             std::to_string(archiveAt) + ", but its main block must lie within the first " +
             std::to_string(sfx::kArchiveWindow) + " bytes";
    return false;
  }
  // From here *out is overwritten, so it must not be the same vector as module or block.
  out->assign(module.begin(), module.end());
  if (out->size() < sfx::kSearchStart) out->resize(sfx::kSearchStart, 0);
  out->insert(out->end(), block.begin(), block.end());
  return true;
}

// After a failed read *bytes may already have the file's full size with only part of it filled, so
// callers must ignore it.
bool ReadFileBytes(const char* path, std::vector<u8>* bytes) {
  FileHandle file = OpenFile(path, "r");
  if (file == kNoFile) return false;
  i64 size = FileSize(file);
  bool ok = size >= 0;
  if (ok) {
    bytes->resize(static_cast<std::size_t>(size));
    std::size_t done = 0;
    // A read may return fewer bytes than asked, so the loop continues from done. Zero bytes before
    // the expected size counts as failure, while an empty file skips the loop and succeeds.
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
  // CloseFile stands first so that it runs even after a failed write; with the operands swapped,
  // && would skip it and leave the file open.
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
  // The output file is first touched here, after the block and the size check have succeeded. When
  // only MarkExecutable fails, the written file stays on disk.
  if (!WriteFileBytes(outPath, file) || !plat::MarkExecutable(outPath)) {
    *error = std::string("cannot write ") + outPath;
    return false;
  }
  return true;
}

}  // namespace vlr::pack
