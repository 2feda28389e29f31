// The data-block loader. See data_block.h for the order of the steps; the notes here cover
// what the loader does with damaged input:
//
// - The search buffer holds at most 1 MiB read from offset 50000; a header is only taken
//   where all its 18 bytes lie inside the bytes actually read.
// - A file that ends inside the language text is reported at once as a bad language table
//   (-2): the copy is incomplete, so its messages cannot be trusted.
// - The language text goes to a temporary file created exclusively under a fresh random
//   name (never an existing file, never through a link) and is deleted after reading.
// - A text count above its field's maximum keeps the first bytes and skips the rest, so the
//   fields after it are read from their own bytes.
// - When the folder of a target-folder macro cannot be determined, the start-up fails like
//   an unusable temporary folder (5): the literal text would name a folder below the
//   current one, and a silent run would replace files there.
// - A temporary folder that does not exist yet is created; a temporary path that cannot be
//   found, or a language text that cannot be written there (a full disk), is reported as
//   the temporary folder's failure (5), not as a bad language table.
#include "shell/data_block.h"

#include <new>

#include "common/byte_order.h"
#include "common/path.h"
#include "common/text.h"
#include "platform/platform.h"
#include "shell/folders.h"
#include "ui/box.h"

namespace vlr::shell {
namespace {

constexpr u64 kCheckAtStartLimit = 16777216;  // files up to 16 MiB are checked at once
constexpr std::size_t kCopyPiece = 1048576;
constexpr std::size_t kProfileValueSize = 2048;

// A u32 from the file; bytes that cannot be read count as zero.
u32 ReadNumber(FileHandle file) {
  u8 bytes[4] = {0, 0, 0, 0};
  ReadBytes(file, bytes, sizeof bytes);
  return Get32(bytes);
}

// A counted text into a zero-filled buffer that holds at least max + 1 bytes.
void ReadText(FileHandle file, char* buffer, u32 max) {
  u32 count = ReadNumber(file);
  if (count == 0) return;
  u32 excess = 0;
  if (count > max) {
    excess = count - max;
    count = max;
  }
  ReadBytes(file, buffer, count);
  if (excess != 0) SeekFile(file, excess, SeekOrigin::Current);
}

enum class CopyResult { Done, ShortSource, WriteFailed };

// Copies length bytes from the own file's position to the temporary file through buffer:
// ShortSource when the own file ends (or fails) before all bytes were copied, WriteFailed
// when the temporary file does not take them.
CopyResult CopyLanguageText(FileHandle from, FileHandle to, u32 length, u8* buffer,
                            std::size_t bufferSize) {
  std::size_t piece = bufferSize < kCopyPiece ? bufferSize : kCopyPiece;
  if (piece == 0) return length == 0 ? CopyResult::Done : CopyResult::ShortSource;
  u32 remaining = length;
  while (remaining > 0) {
    std::size_t want = remaining < piece ? remaining : piece;
    i64 got = ReadBytes(from, buffer, want);
    if (got <= 0) return CopyResult::ShortSource;
    if (WriteBytes(to, buffer, static_cast<std::size_t>(got)) != got)
      return CopyResult::WriteFailed;
    remaining -= static_cast<u32>(got);
  }
  return CopyResult::Done;
}

// The settings record's member for a field (TextField for texts, NumberField for numbers).
char* TextField(SfxSettings& s, sfx::SfxField field) {
  using sfx::SfxField;
  switch (field) {
    case SfxField::introCaption: return s.introCaption;
    case SfxField::introText: return s.introText;
    case SfxField::aboutText: return s.aboutText;
    case SfxField::targetFolder: return s.targetFolder;
    case SfxField::runCommand: return s.runCommand;
    case SfxField::reserved3: return s.reserved3;
    case SfxField::mode2Command: return s.mode2Command;
    case SfxField::mode2Command2: return s.mode2Command2;
    case SfxField::reserved4: return s.reserved4;
    default: return nullptr;
  }
}

u32* NumberField(SfxSettings& s, sfx::SfxField field) {
  using sfx::SfxField;
  switch (field) {
    case SfxField::mode: return &s.mode;
    case SfxField::reserved1: return &s.reserved1;
    case SfxField::reserved2: return &s.reserved2;
    case SfxField::introStyle: return &s.introStyle;
    case SfxField::overwriteOption: return &s.overwriteOption;
    case SfxField::silent: return &s.silent;
    case SfxField::reserved5: return &s.reserved5;
    case SfxField::reserved6: return &s.reserved6;
    default: return nullptr;
  }
}


}  // namespace

int ShowStartupError(int code) {
  const char* text = "";
  switch (code) {
    case kStartupNoBlock:
      text = "Kann Metadaten nicht finden.\n\nCould not locate meta data.";
      break;
    case kStartupBadLanguage:
      text = "Kann Metadaten f\xFCr Spracheinstellungen nicht finden.\n\n"
             "Could not locate meta data for language settings.";
      break;
    case kStartupNoTemp:
      text = "Der Zugriff auf den Temp-Ordner wurde verweigert.\n\nCould not access temp directory.";
      break;
    case kStartupNoMemory:
      text = "Zuwenig Speicher.\n\nInsufficient memory.";
      break;
    default:
      break;
  }
  ui::ShowBox(text, "Error", plat::kBoxOk | plat::kBoxWarning);
  return code;
}

i64 FindBlockHeader(const u8* buffer, std::size_t n, SfxHeader* header) {
  if (n < sfx::kHeaderSize + 1) return -1;
  for (std::size_t p = 0; p + sfx::kHeaderSize + 1 <= n; ++p) {
    const u8* h = buffer + p;
    if (!BytesEqual(h, sfx::kSignature, sizeof sfx::kSignature)) continue;
    if (Get32(h + 6) != sfx::kMagic) continue;
    u32 version = Get32(h + 10);
    if (version < sfx::kMinVersion) continue;
    u32 length = Get32(h + 14);
    if (length == 0 || length >= sfx::kLanguageTextLimit) continue;
    if (header) {
      for (int i = 0; i < 6; ++i) header->signature[i] = static_cast<char>(h[i]);
      header->magic = sfx::kMagic;
      header->version = version;
      header->languageTextLength = length;
    }
    return static_cast<i64>(p);
  }
  return -1;
}

void ConvertEscapes(char* text) {
  char* out = text;
  for (const char* in = text; *in;) {
    if (in[0] == '\\' && in[1] == 'n') {
      *out++ = '\r';
      *out++ = '\n';
      in += 2;
    } else if (in[0] == '\\' && in[1] == 't') {
      *out++ = '\t';
      in += 2;
    } else {
      *out++ = *in++;
    }
  }
  *out = '\0';
}

int CountStringConversions(const char* text) {
  int count = 0;
  for (const char* p = text; p[0]; ++p) {
    if (p[0] == '%' && p[1] == 's') ++count;
  }
  return count;
}

void SplitAtBar(char* text, char* parameters, std::size_t size) {
  char* bar = text;
  while (*bar && *bar != '|') ++bar;
  if (*bar != '|') return;
  CopyText(parameters, size, bar + 1);
  if (bar != text) *bar = '\0';
}

int LoadLanguageTable(const char* path, LanguageTable* table) {
  char value[kProfileValueSize];
  plat::ProfileText("description", "0", "", value, sizeof value, path);
  if (value[0] == '\0') return 0;
  for (int i = 0; i < sfx::kMessageCount; ++i) {
    char key[12];
    FormatText(key, sizeof key, "%d", i);
    plat::ProfileText("data", key, "", value, sizeof value, path);
    if (value[0] == '\0') return 0;
    char* copy = DuplicateText(value);
    if (copy == nullptr) return 0;
    ConvertEscapes(copy);
    FreeText(table->text[i]);
    table->text[i] = copy;
  }
  return CountStringConversions(table->text[msg::kSignatureInfo]) == 4 ? 1 : 0;
}

void FreeLanguageTable(LanguageTable* table) {
  for (char*& text : table->text) {
    FreeText(text);
    text = nullptr;
  }
}

void ReadSettings(FileHandle file, SfxSettings* s) {
  for (int i = 0; i < sfx::kFieldCount; ++i) {
    const auto field = static_cast<sfx::SfxField>(i);
    const u32 max = sfx::FieldTextMax(field);
    if (max != 0) {
      ReadText(file, TextField(*s, field), max);
    } else {
      *NumberField(*s, field) = ReadNumber(file);
    }
  }
}

bool DeriveStartupState(ShellState& state) {
  SfxSettings& s = state.settings;
  if (s.mode == 2) {
    SplitAtBar(s.mode2Command, state.runParameters, sizeof state.runParameters);
    if (s.mode2Command2[0] == '\0') {
      CopyText(s.mode2Command2, sizeof s.mode2Command2, s.mode2Command);
    } else {
      char discarded[kPathSize] = "";
      SplitAtBar(s.mode2Command2, discarded, sizeof discarded);
    }
    state.overwriteAll = true;
  } else if (s.mode == 0) {
    SplitAtBar(s.runCommand, state.runParameters, sizeof state.runParameters);
    char expanded[kPathSize] = "";
    if (!ExpandFolderMacro(s.targetFolder, expanded, sizeof expanded)) return false;
    if (expanded[0] != '\0') CopyText(s.targetFolder, sizeof s.targetFolder, expanded);
    if (s.targetFolder[0] == '\0') {
      CopyFolderPart(state.ownPath, s.targetFolder, sizeof s.targetFolder);
      RemoveBackslash(s.targetFolder);
    }
    if (s.overwriteOption != 0 || s.silent != 0) state.overwriteAll = true;
  }
  if (s.introText[0] != '\0') state.introPending = true;
  return true;
}

int LoadDataBlock() {
  ShellState& state = Shell();
  state.settings = SfxSettings{};

  // Without its own file the module cannot find its texts: reported like a missing block.
  FileHandle own = OpenFile(state.ownPath, "rb");
  if (own == kNoFile) return ShowStartupError(kStartupNoBlock);

  i64 fileSize = FileSize(own);
  if (fileSize < 0) fileSize = 0;
  std::size_t window = static_cast<u64>(fileSize) <= sfx::kSearchWindow
                           ? static_cast<std::size_t>(fileSize)
                           : static_cast<std::size_t>(sfx::kSearchWindow);
  u8* buffer = new (std::nothrow) u8[window == 0 ? 1 : window];
  if (buffer == nullptr) {
    CloseFile(own);
    return ShowStartupError(kStartupNoMemory);
  }

  i64 got = -1;
  if (SeekFile(own, static_cast<i64>(sfx::kSearchStart), SeekOrigin::Begin) >= 0) {
    got = ReadBytes(own, buffer, window);
  }
  SfxHeader header{};
  i64 at = got > 0 ? FindBlockHeader(buffer, static_cast<std::size_t>(got), &header) : -1;
  if (at < 0) {
    CloseFile(own);
    delete[] buffer;
    return ShowStartupError(kStartupNoBlock);
  }

  char tempFolder[kPathSize] = "";
  char tempPath[kPathSize] = "";
  FileHandle temp = kNoFile;
  if (plat::TempPath(tempFolder, sizeof tempFolder) && MakeFolderChainOf(tempFolder))
    temp = CreateUniqueTempFile(tempFolder, ".~cx", tempPath, sizeof tempPath);
  if (temp == kNoFile) {
    CloseFile(own);
    delete[] buffer;
    return ShowStartupError(kStartupNoTemp);
  }

  i64 textStart = static_cast<i64>(sfx::kSearchStart) + at + sfx::kHeaderSize;
  CopyResult copied = SeekFile(own, textStart, SeekOrigin::Begin) == textStart
                          ? CopyLanguageText(own, temp, header.languageTextLength, buffer, window)
                          : CopyResult::ShortSource;
  if (CloseFile(temp) != 1 && copied == CopyResult::Done) copied = CopyResult::WriteFailed;
  delete[] buffer;

  int loaded = copied == CopyResult::Done ? LoadLanguageTable(tempPath, &state.messages) : 0;
  RemoveFile(tempPath);
  if (!loaded) {
    CloseFile(own);
    return ShowStartupError(copied == CopyResult::WriteFailed ? kStartupNoTemp
                                                              : kStartupBadLanguage);
  }

  ReadSettings(own, &state.settings);
  CloseFile(own);

  if (static_cast<u64>(fileSize) <= kCheckAtStartLimit) state.checkAtStart = true;
  if (!DeriveStartupState(state)) return ShowStartupError(kStartupNoTemp);
  return 0;
}

}  // namespace vlr::shell
