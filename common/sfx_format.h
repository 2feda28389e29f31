// Layout of the self-extractor data block, shared by the module that reads it (shell/) and
// the tools that write it (pack/).
//
// A self-extracting file is the module, zero padding up to at least kSfxSearchStart bytes,
// the data block and the archive:
//
//   SfxHeader       18 bytes: "VL5SFX", magic, version, languageTextLength (u32 LE each)
//   language text   languageTextLength bytes of INI text, CR LF lines, no terminator
//   settings        the SfxSettings fields in the order of SfxField below; numbers are
//                   u32 LE, texts a u32 LE byte count followed by the bytes (no terminator)
//   archive         the rest of the file
//
// The module looks for the header from file offset kSfxSearchStart on, within
// kSfxSearchWindow bytes; the archive reader looks for the archive's main block within the
// first kSfxArchiveWindow bytes.
#pragma once

#include "common/types.h"

namespace vlr::sfx {

inline constexpr char kSignature[6] = {'V', 'L', '5', 'S', 'F', 'X'};
inline constexpr u32 kMagic = 0x0001B0CE;
inline constexpr u32 kMinVersion = 5;
inline constexpr u32 kVersion = 5;               // the version we write
inline constexpr u32 kHeaderSize = 18;
inline constexpr u32 kLanguageTextLimit = 0x10000;  // languageTextLength must lie below

inline constexpr u64 kSearchStart = 50000;          // first file offset searched
inline constexpr u64 kSearchWindow = 1048576;       // bytes searched from there on
inline constexpr u64 kArchiveWindow = 262144;       // the archive's main block must lie here
inline constexpr u32 kMainBlockSize = 25;           // size of the archive's main block

inline constexpr int kMessageCount = 74;            // keys 0 to 73 of section [data]

// Longest text each settings text field keeps; longer stored texts are cut to this.
inline constexpr u32 kShortTextMax = 255;   // captions, commands, folders, reserved texts
inline constexpr u32 kIntroTextMax = 4095;  // introText

// The settings fields in their order in the block; the reader (shell/data_block.cpp) and the
// writer (pack/sfx_block.cpp) both walk them in this order.
enum class SfxField : u32 {
  mode, reserved1, reserved2, introCaption, introText, introStyle, aboutText, targetFolder,
  runCommand, overwriteOption, silent, reserved3, mode2Command, mode2Command2, reserved4,
  reserved5, reserved6,
};
inline constexpr int kFieldCount = 17;

// 0 for a numeric field, else the maximum length kept for a text field.
constexpr u32 FieldTextMax(SfxField field) {
  switch (field) {
    case SfxField::introText: return kIntroTextMax;
    case SfxField::introCaption: case SfxField::aboutText: case SfxField::targetFolder:
    case SfxField::runCommand: case SfxField::reserved3: case SfxField::mode2Command:
    case SfxField::mode2Command2: case SfxField::reserved4:
      return kShortTextMax;
    default: return 0;
  }
}

}  // namespace vlr::sfx
