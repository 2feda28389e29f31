#include "tools/vlr/commands.h"

namespace vlr::tool {

int RunSfx(int argc, char** argv);
extern const char kSfxHelp[];
int RunKey(int argc, char** argv);
extern const char kKeyHelp[];

namespace {

const Command kCommands[] = {
    // {"a", ...}, {"l", ...}, {"t", ...}, {"x", ...}, {"sfx", ...} are added as they land.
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
