// The command table of vlr and its overview text.
#include "tools/vlr/commands.h"

namespace vlr::tool {

// Ties each command name to its summary, its help text and the function that runs it, and prints
// the complete usage text from that table. The run functions and help texts are declared here by
// hand, so a definition elsewhere must match its declaration in name, type and namespace.
// Commands() hands the table out as a span, and PrintUsage walks the same span, so a new row shows
// up in both.
int RunAdd(int argc, char** argv);
// The definitions of the help texts repeat extern, since a const at namespace scope is otherwise
// private to its own source file and this declaration would not link.
extern const char kAddHelp[];
int RunList(int argc, char** argv);
extern const char kListHelp[];
int RunTest(int argc, char** argv);
extern const char kTestHelp[];
int RunExtract(int argc, char** argv);
extern const char kExtractHelp[];
int RunSfx(int argc, char** argv);
extern const char kSfxHelp[];
int RunKey(int argc, char** argv);
extern const char kKeyHelp[];

namespace {

// The row of null pointers closes the table and must stay last, because Commands() drops exactly
// one row from the end.
const Command kCommands[] = {
    {"a", "create an archive, split volumes or a self-extracting file", kAddHelp, RunAdd},
    {"l", "list the entries and facts of an archive", kListHelp, RunList},
    {"t", "test every entry of an archive against its CRC", kTestHelp, RunTest},
    {"x", "extract an archive into a folder", kExtractHelp, RunExtract},
    {"sfx", "assemble a self-extracting file (module, language, settings)", kSfxHelp, RunSfx},
    {"key", "create root and signer keys and signer certificates", kKeyHelp, RunKey},
    {nullptr, nullptr, nullptr, nullptr},
};

}  // namespace

std::span<const Command> Commands() {
  // Seven rows less the closing one give a span of six, so callers never meet the null pointers.
  return {kCommands, sizeof(kCommands) / sizeof(kCommands[0]) - 1};
}

extern const char kConventions[] =
    "Options: --name VALUE or --name=VALUE; short options combine (-qf); -- ends the\n"
    "options; vlr COMMAND --help shows one command; vlr --version the version. Paths are\n"
    "native paths (/home/me/x); a lone - names standard input for --password-file and\n"
    "--comment-file, and is refused as an archive (archives need a seekable file).\n";

extern const char kExitCodes[] =
    "Exit codes:\n"
    "  0  ok\n"
    "  1  the run went well, but a PATTERN matched no entry\n"
    "  2  wrong usage (also: the archive exists and vlr a was not given -f)\n"
    "  3  not an archive\n"
    "  4  damaged data, a failed checksum or an unknown method\n"
    "  5  a file cannot be opened, read or created\n"
    "  6  write failed (disk full)\n"
    "  7  out of memory\n"
    "  8  other failures: wrong password, signature mismatch, missing volume, an entry\n"
    "     naming the archive itself\n"
    "  9  stopped: Ctrl-C, a signal, or a question answered with Cancel or that could not\n"
    "     be asked (no terminal)\n"
    "Messages say what happened in words; -v (--verbose) adds the internal result code.\n";

void PrintUsage(std::FILE* out) {
  std::fputs("usage: vlr <command> [options] ...\n\ncommands:\n", out);
  // Names are padded to six columns to line the summaries up: sfx gets three spaces. A longer name
  // would push its summary out of line.
  for (const auto& c : Commands()) std::fprintf(out, "  %-6s %s\n", c.name, c.summary);
  std::fprintf(out, "\n%s\n", kConventions);
  for (const auto& c : Commands()) std::fprintf(out, "vlr %s\n%s\n", c.name, c.help);
  std::fputs(kExitCodes, out);
}

}  // namespace vlr::tool
