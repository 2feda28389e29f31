// What the archive commands of vlr (a, l, t, x) share: turning command-line paths into
// the system's internal form, texts for the terminal, exit codes, the engine callbacks of
// the tool with their progress bar and prompts, and small option parsers.
#pragma once

#include <string>
#include <vector>

#include "common/result.h"
#include "common/types.h"
#include "engine/archive.h"

namespace vlr::tool {

// A command-line path (POSIX, locale charset) as an absolute internal path; false with a
// message on stderr when it cannot be represented.
bool InternalPath(const char* command, const char* native, char* out, std::size_t size);
// An ANSI text in the terminal's charset.
std::string Local(const char* ansi);
std::string Local(const char* ansi, std::size_t length);
// A terminal text in the ANSI code page.
std::string Ansi(const char* local);

// The process exit code for a result code (the module's mapping).
int ExitCode(ResultCode code);
// A short description of a result code for the terminal.
const char* ResultText(ResultCode code);
// Prints "vlr <command>: <text> (<code>)" for a nonzero code and returns its exit code.
int Report(const char* command, ResultCode code);

// Parses a byte count with an optional k, m or g suffix (powers of 1024).
bool ParseSize(const char* text, u64* value);
bool ParseNumber(const char* text, u32* value);

// How existing files are treated by vlr x.
enum class OverwritePolicy { Ask, Always, Never };

struct ToolCallbacks {
  bool quiet = false;                  // no line per entry
  OverwritePolicy overwrite = OverwritePolicy::Ask;
  const char* verb = "extracting";     // shown before each entry name
};

// Installs the tool's callbacks into the reader: a line per entry on stdout, a progress
// bar on stderr when it is a terminal, the replace question and the next-volume prompt on
// the terminal. The settings are kept for the reader's operations until the next call.
void InstallCallbacks(engine::VlrArchive& reader, const ToolCallbacks& settings);
// Ends the progress bar line, if one was drawn.
void EndProgress();

// A pattern list from command-line patterns (slashes become backslashes); "*.*" when
// none is given.
engine::ItemList* MakePatterns(engine::VlrArchive& reader, const std::vector<std::string>& patterns,
                               bool allWhenEmpty);

}  // namespace vlr::tool
