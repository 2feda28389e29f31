// Reading the self-extractor data block from the module's own file.
//
// LoadDataBlock finds the block header by scanning the file from offset 50000 on, copies
// the language text into an exclusively created temporary ".~cx" file, loads the 74
// messages from it with the profile reader, deletes it, reads the settings record and
// derives the start-up state. Failures before the messages exist are reported with built-in
// texts (ShowStartupError); everything after that is never fatal: a settings record that
// ends early leaves zeros.
#pragma once

#include "common/file.h"
#include "ui/shell_state.h"

namespace vlr::shell {

// Early error codes, also the process exit codes of a failed start-up.
inline constexpr int kStartupNoBlock = -1;     // no block header (or the own file unreadable)
inline constexpr int kStartupBadLanguage = -2; // language table missing, short or invalid
inline constexpr int kStartupNoTemp = 5;       // temporary file could not be created or
                                               // written, or a folder macro not expanded
inline constexpr int kStartupNoMemory = 7;     // search buffer could not be allocated

// Reads the block of Shell().ownPath into Shell(). 0 on success, else an early error code
// after its box has been shown.
int LoadDataBlock();

// Shows the built-in box of an early error (caption "Error", warning icon, OK) and
// returns code. Any other code shows an empty text.
int ShowStartupError(int code);

// ---- Pieces of the loader ---------------------------------------------------------------

// Scans buffer[0 .. n) for the first position p (0 <= p <= n - 19) holding a valid header
// (signature, magic, version, text length); fills header and returns p, or -1.
i64 FindBlockHeader(const u8* buffer, std::size_t n, SfxHeader* header);

// Turns the escapes backslash-n into CR LF and backslash-t into TAB, in place.
void ConvertEscapes(char* text);

// Number of '%' directly followed by 's' in text.
int CountStringConversions(const char* text);

// Splits text at its first '|': everything after it goes to parameters (size bytes), and
// the text keeps the part before it unless the '|' is its first character. Without a '|'
// nothing changes and parameters is left untouched.
void SplitAtBar(char* text, char* parameters, std::size_t size);

// Loads section [description] key 0 and section [data] keys 0 to 73 from an INI file into
// table (escapes converted). 1 on success; 0 when a value is missing or empty, a copy
// cannot be made, or message 34 does not hold exactly four "%s". Messages loaded before a
// failure stay in the table.
int LoadLanguageTable(const char* path, LanguageTable* table);
void FreeLanguageTable(LanguageTable* table);

// Reads the settings record field by field from the file's position. Over-long texts are
// cut to their maximum and the excess bytes skipped; bytes that cannot be read stay zero.
void ReadSettings(FileHandle file, SfxSettings* settings);

// Applies the run-command split, the folder macro, the default folder and the flags of
// the settings' mode to Shell() (the post-processing after the settings were read). false
// when a folder macro at the start of the target folder could not be expanded: the start-up
// must stop then.
bool DeriveStartupState(ShellState& state);

}  // namespace vlr::shell
