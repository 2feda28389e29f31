#include "tools/vlr/commands.h"

namespace vlr::tool {

int RunAdd(int argc, char** argv);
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
  return {kCommands, sizeof(kCommands) / sizeof(kCommands[0]) - 1};
}

void PrintUsage(std::FILE* out) {
  std::fputs("usage: vlr <command> [options] ...\n\ncommands:\n", out);
  for (const auto& c : Commands()) std::fprintf(out, "  %-6s %s\n", c.name, c.summary);
  std::fputs("\n", out);
  for (const auto& c : Commands()) std::fprintf(out, "vlr %s\n%s\n", c.name, c.help);
}

}  // namespace vlr::tool
