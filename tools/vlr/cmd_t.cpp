// vlr t: tests an archive: every entry is decoded and checked against its CRC, nothing is
// written.
#include <cstdio>
#include <cstring>

#include "engine/archive.h"
#include "tools/vlr/tool_support.h"

namespace vlr::tool {

extern const char kTestHelp[] =
    "  vlr t [options] ARCHIVE\n"
    "  Decodes every entry of ARCHIVE (an archive, a self-extracting file or the first\n"
    "  volume of a split archive) and checks it against its CRC; nothing is written.\n"
    "  Exit codes as for vlr x.\n"
    "    -q, --quiet           no line per entry\n";

int RunTest(int argc, char** argv) {
  const char* archive = nullptr;
  ToolCallbacks callbacks;
  callbacks.verb = "testing";
  for (int i = 1; i < argc; ++i) {
    const char* a = argv[i];
    if (std::strcmp(a, "-q") == 0 || std::strcmp(a, "--quiet") == 0) {
      callbacks.quiet = true;
    } else if (a[0] == '-' && a[1] != '\0') {
      std::fprintf(stderr, "vlr t: unknown option %s\n", a);
      return 2;
    } else if (archive == nullptr) {
      archive = a;
    } else {
      std::fprintf(stderr, "vlr t: only one archive may be given\n");
      return 2;
    }
  }
  if (archive == nullptr) {
    std::fprintf(stderr, "vlr t: no archive given (vlr --help)\n");
    return 2;
  }
  char path[kPathSize];
  if (!InternalPath("t", archive, path, sizeof path)) return ExitCode(kResultFileAccess);
  engine::VlrArchive reader;
  InstallCallbacks(reader, callbacks);
  reader.Open(path);
  if (reader.LastResult() == kResultOk) reader.Test();
  const ResultCode result = reader.LastResult();
  reader.Close();
  EndProgress();
  if (result == kResultOk) std::printf("all entries ok\n");
  return Report("t", result);
}

}  // namespace vlr::tool
