// What the archive commands of vlr (a, l, t, x) share: turning command-line paths into
// the system's internal form, texts for the terminal, exit codes, the engine callbacks of
// the tool with their progress bar and prompts, and small option parsers.
#pragma once

#include <string>
#include <vector>

#include "common/result.h"
#include "common/types.h"
#include "engine/archive.h"
#include "tools/vlr/crypto_options.h"

namespace vlr::tool {

// A command-line path (POSIX, locale charset) as an absolute internal path; false with a
// message on stderr when it cannot be represented.
bool InternalPath(const char* command, const char* native, char* out, std::size_t size);
// A file operand of the tool as a path: "-" names standard input.
const char* StandardInputPath(const char* native);
// An internal path as the user knows it: the native path in the terminal's charset.
std::string Shown(const std::string& internal);
// A stored entry name as a Unix user reads it: slashes between its folders, in the
// terminal's charset.
std::string EntryShown(const char* stored);
// The stored name with forward slashes as it is, for output that escapes by itself (JSON).
std::string EntryName(const char* stored);
// Locale text made safe for a terminal: control characters (C0, DEL, and C1 in UTF-8) are
// shown escaped as \xHH (\u00HH for C1), so that no name or comment from an archive can
// move the cursor, clear the screen or retitle the window. Line breaks stay when asked.
std::string Printable(const std::string& local, bool keepLineBreaks = false);
// An ANSI text in the terminal's charset.
std::string Local(const char* ansi);
std::string Local(const char* ansi, std::size_t length);
// A terminal text in the ANSI code page.
std::string Ansi(const char* local);

// The process exit code for a result code (the module's mapping).
int ExitCode(ResultCode code);
// A short description of a result code for the terminal.
const char* ResultText(ResultCode code);
// Prints "vlr <command>: <subject>: <text>" for a nonzero code (the subject, usually the
// archive, when given; the internal code in parentheses only in verbose mode) and returns
// its exit code. A stop caused by a wrong password from the password file counts as a
// wrong password.
int Report(const char* command, ResultCode code, const char* subject = nullptr);
// -v, --verbose: messages carry the internal result codes.
void SetVerbose(bool on);

// Parses a byte count with an optional k, m or g suffix (powers of 1024).
bool ParseSize(const char* text, u64* value);
bool ParseNumber(const char* text, u32* value);

// How existing files are treated by vlr x.
enum class OverwritePolicy { Ask, Always, Never };

struct ToolCallbacks {
  bool quiet = false;                  // no line per entry
  OverwritePolicy overwrite = OverwritePolicy::Ask;
  const char* verb = "extracting";     // shown before each entry name
  // Runs that go on after a failed entry: each failure is printed as it happens
  // ("vlr <command>: <entry>: <text>") and counted for WorstEntryExit.
  const char* reportEntriesOf = nullptr;  // the command's name, or none
  bool keepGoing = false;  // every failed entry is reported, not only refused links
};

// Installs the tool's callbacks into the reader: a line per entry on stdout, a progress
// bar on stderr when it is a terminal, the replace question and the next-volume prompt on
// the terminal. The settings are kept for the reader's operations until the next call.
void InstallCallbacks(engine::VlrArchive& reader, const ToolCallbacks& settings);
// Ends the progress bar line, if one was drawn.
void EndProgress();
// Entries the engine began in the last run of the installed callbacks.
u32 EntriesBegun();
// With reportEntriesOf: the highest exit code among the entries that failed in the last
// run, 0 when none did.
int WorstEntryExit();

// The progress line on standard error: a bar, the percentage, bytes done of the total, the
// rate, the time left and the current file, redrawn in place at most ten times a second.
class ProgressLine {
 public:
  void Start();  // the clock for the rate starts now
  // Draws the line; false when it was drawn too recently to draw again.
  bool Draw(u64 done, u64 total, const std::string& current);

 private:
  double started_ = 0;
  double lastDrawn_ = -1;
};

// Exit code of a run that went well but whose patterns matched no entry.
inline constexpr int kExitNothingMatched = 1;

// A pattern list from command-line patterns (slashes become backslashes); "*.*" when
// none is given.
engine::ItemList* MakePatterns(engine::VlrArchive& reader, const std::vector<std::string>& patterns,
                               bool allWhenEmpty);

// The arguments vlr l, t and x have in common: the archive, the patterns after it, the
// exclusions, the quiet switch and the password file. Each command says which it takes.
struct ReadArguments {
  bool takesPatterns = false;  // PATTERN... after the archive; else one archive only
  bool takesExclude = false;   // --exclude PATTERN (repeatable)
  bool takesQuiet = false;     // -q, --quiet
  const char* archive = nullptr;
  std::vector<std::string> patterns, exclusions;
  bool quiet = false;
  ReadCryptoOptions crypto;
  bool operandsOnly = false;   // past the "--" of the canonical arguments
  bool verbose = false;        // -v, --verbose
};

// Takes argv[i] as one of the common arguments, moving i past a value it uses. False, with
// "vlr <command>: ..." on stderr, for a missing value, an option the command does not take
// or a second archive where no patterns are taken.
bool ParseReadArgument(const char* command, int argc, char** argv, int& i, ReadArguments& args);
// False, with a message on stderr, when the arguments named no archive.
bool HaveArchive(const char* command, const ReadArguments& args);
// The pattern list (every entry without patterns) and the exclusion list (none without
// exclusions) of the arguments. False when out of memory; what was made is in the two
// lists either way, for the caller to free.
bool MakeSelection(engine::VlrArchive& reader, const ReadArguments& args, engine::ItemList*& list,
                   engine::ItemList*& excluded);

}  // namespace vlr::tool
