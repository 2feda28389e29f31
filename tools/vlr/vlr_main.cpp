// vlr: the archive tool. Each subcommand lives in its own file (cmd_*.cpp) and registers
// itself in the table of tools/vlr/commands.h.
#include <cstdio>
#include <cstring>

#include "platform/platform.h"
#include "tools/vlr/commands.h"

int main(int argc, char** argv) {
  using vlr::tool::Commands;
  // Ctrl-C and termination requests end every command through its own cleanup: partial
  // output removed, the terminal restored, exit code 9. Caught for the whole process.
  vlr::plat::CatchStops(true);
  if (argc >= 2 && (std::strcmp(argv[1], "--version") == 0 || std::strcmp(argv[1], "-V") == 0)) {
    std::printf("vlr %s\n", VLR_VERSION);
    return 0;
  }
  if (argc < 2 || std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0 ||
      std::strcmp(argv[1], "help") == 0) {
    // "vlr help CMD" is "vlr CMD --help".
    if (argc >= 3 && std::strcmp(argv[1], "help") == 0) {
      for (const auto& c : Commands())
        if (std::strcmp(argv[2], c.name) == 0) {
          std::printf("usage:\n%s", c.help);
          return 0;
        }
    }
    vlr::tool::PrintUsage(stdout);
    return argc < 2 ? 2 : 0;
  }
  for (const auto& c : Commands()) {
    if (std::strcmp(argv[1], c.name) == 0) return c.run(argc - 1, argv + 1);
  }
  std::fprintf(stderr, "vlr: unknown command '%s' (try vlr --help)\n", argv[1]);
  return 2;
}
