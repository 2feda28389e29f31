// The shell's one state record and the records of the data block.
//
// ShellState lives for the whole process (Shell() returns it). The data-block loader fills
// the settings, the messages and the derived start-up flags; the run flow, the main dialog
// and the engine callbacks keep their answers and prompt buffers here, so everything the
// user decided once (yes to all, passwords, the volume folder, Cancel) persists until exit.
//
// The records live in ui/ because the dialogs below the run flow read and fill them; shell/
// (start-up, the data-block loader, the result report) sits above ui/ and reaches them from
// there.
#pragma once

#include "common/result.h"
#include "common/sfx_format.h"
#include "common/types.h"

namespace vlr::shell {

// The data block's header as found in the file (18 bytes on disk, little-endian).
struct SfxHeader {
  char signature[6];       // "VL5SFX", no terminator
  u32 magic;               // sfx::kMagic
  u32 version;             // at least sfx::kMinVersion
  u32 languageTextLength;  // 1 .. 65535 bytes of language text follow the header
};

// The settings record that follows the language text. Text buffers are zero-filled and one
// byte (or more) larger than the longest text kept, so they always end with a zero; the
// path-like fields are path-sized because they are extended in place later.
struct SfxSettings {
  u32 mode;                        // 0 ordinary, 2 alternative command, other: neither
  u32 reserved1;                   // kept, unused
  u32 reserved2;                   // kept, unused
  char introCaption[256];          // intro box caption; empty: message 45
  char introText[4096];            // intro box text; empty: no intro box
  u32 introStyle;                  // 0 info+OK, 1 question+Yes/No, 2 info+OK/Cancel, else OK
  char aboutText[256];             // put before message 47 in the information box
  char targetFolder[kPathSize];    // default target; may start with a folder macro
  char runCommand[kPathSize];      // program to run afterwards [| parameters]
  u32 overwriteOption;             // nonzero: offer "overwrite without asking", checked
  u32 silent;                      // nonzero: no dialogs, extract at once
  char reserved3[256];             // kept, unused
  char mode2Command[kPathSize];    // mode 2: its part after '|' becomes the parameters
  char mode2Command2[kPathSize];   // mode 2 only; kept, unused otherwise
  char reserved4[256];             // kept, unused
  u32 reserved5;                   // kept, unused
  u32 reserved6;                   // kept, unused
};

// The 74 message texts, heap copies after escape conversion; null until loaded.
struct LanguageTable {
  char* text[sfx::kMessageCount];
};

struct ShellState {
  // Start-up.
  char ownPath[kPathSize];         // full path of the running self-extracting file
  SfxSettings settings;            // from the data block
  LanguageTable messages;          // from the data block
  char runParameters[kPathSize];   // parameters split off a run command at '|'
  bool overwriteAll;               // replace existing files without asking; never cleared
  bool checkAtStart;               // whole file at most 16 MiB: check authenticity at once
  bool introPending;               // introText non-empty: intro box due

  // Main dialog (opaque window handle, null in silent mode and on the terminal flow).
  void* mainWindow;

  // Outcome.
  ResultCode result;               // ResultCode of the last extraction step
  i32 extractedCount;              // entries the engine reported as begun

  // Engine callbacks and prompts; never reset during the process.
  bool cancelRequested;            // Cancel pressed: every callback answers stop
  bool openedOnce;                 // the archive opened once: no more directory password
  bool checkDone;                  // a valid signature was shown: no second check
  char currentName[kPathSize];     // file name of the entry being processed
  char filePassword[kPathSize];    // password for encrypted entries
  char directoryPassword[kPathSize];  // password for an encrypted archive directory
  char filePromptName[kPathSize];  // name shown in the entry password prompt
  char directoryPromptName[kPathSize];  // name shown in the directory password prompt
  char volumeFolder[kPathSize];    // folder proposed and edited in the next-volume prompt
  char volumeText[kMessageSize];   // formatted message 28
  FindRecord existingRecord;       // the two files of the replace question
  FindRecord newRecord;
  char infoText[kMessageSize];     // formatted message 34
};

// The process's state record, zero-initialised before the entry runs. Defined inline so
// that the dialogs and callbacks in ui/ reach it without a link-time dependency on shell/.
// The process's one ShellState (ui/shell_state.cpp).
ShellState& Shell();

// Indices of the messages this module shows.
namespace msg {
inline constexpr int kOk = 0;
inline constexpr int kNo = 2;
inline constexpr int kCancel = 3;
inline constexpr int kStart = 6;
inline constexpr int kAboutButton = 7;
inline constexpr int kHelpButton = 8;
inline constexpr int kBrowse = 9;
inline constexpr int kOverwriteCheck = 11;
inline constexpr int kRunCheck = 12;          // %s: file-name part of the run command
inline constexpr int kSummary = 13;           // %s: own file name, %lu: entries extracted
inline constexpr int kInstruction = 14;
inline constexpr int kHelpText = 15;
inline constexpr int kReplaceTitle = 16;
inline constexpr int kReplaceHeadline = 17;   // %1: existing file's name
inline constexpr int kReplaceExisting = 18;
inline constexpr int kReplaceIncoming = 19;
inline constexpr int kFileLineBytes = 20;     // %1 date, %2 time, %3!d! bytes
inline constexpr int kFileLineKB = 21;        // %1 date, %2 time, %3!d! KB
inline constexpr int kYesToAll = 22;
inline constexpr int kPasswordTitle = 23;
inline constexpr int kFilePassword = 24;      // %s: entry's file name
inline constexpr int kDirectoryPassword = 25; // %s: archive's file name
inline constexpr int kPasswordLabel = 26;
inline constexpr int kVolumeTitle = 27;
inline constexpr int kVolumeText = 28;        // %u: volume number, %s: folder
inline constexpr int kBrowseTitle = 30;
inline constexpr int kSignatureMismatch = 33;
inline constexpr int kSignatureInfo = 34;     // four %s: file, date, time, signer
inline constexpr int kCrcError = 35;
inline constexpr int kFileAccess = 36;
inline constexpr int kNotArchive = 37;
inline constexpr int kNoMemory = 38;
inline constexpr int kBadData = 39;
inline constexpr int kWrongPassword = 40;
inline constexpr int kDiskFull = 41;
inline constexpr int kUserAbort = 42;
inline constexpr int kProgramStart = 43;      // %s: file-name part of the run command
inline constexpr int kOtherError = 44;        // %u: result code, %s: own file name
inline constexpr int kIntroCaption = 45;
inline constexpr int kAbout = 47;
inline constexpr int kFolderLabel = 49;
inline constexpr int kInformation = 50;
inline constexpr int kHelpCaption = 51;
inline constexpr int kTitle = 52;             // %s: own file name
inline constexpr int kSignatureTitle = 53;
}  // namespace msg

// The loaded text of message index (0 to 73); callers use it only after the data block
// was loaded. An index outside the table, or a message not loaded, gives an empty text.
inline const char* Message(int index) {
  if (index < 0 || index >= sfx::kMessageCount) return "";
  const char* text = Shell().messages.text[index];
  return text ? text : "";
}

}  // namespace vlr::shell
