// vlr t: tests an archive: every entry is decoded and checked against its CRC, nothing is
// written.
#include <cstdio>

#include "engine/archive.h"
#include "tools/vlr/crypto_options.h"
#include "tools/vlr/options.h"
#include "tools/vlr/tool_support.h"

namespace vlr::tool {

// Runs the test command: the command line is turned into canonical arguments, these fill a
// ReadArguments record, and one engine reader then opens the archive. Two passes follow on that
// reader, a List pass that gives the signature facts and then Test, which runs only if the first
// left kResultOk. The reader's last result carries success or failure from step to step and
// becomes the exit code at the end. The password source is set before the archive is opened and
// wiped after it is closed.
extern const char kTestHelp[] =
    "  vlr t [options] ARCHIVE\n"
    "  Decodes every entry of ARCHIVE (an archive, a self-extracting file or the first\n"
    "  volume of a split archive) and checks it against its CRC; nothing is written. A\n"
    "  signed archive's signature is checked first: the signer and the signing time are\n"
    "  shown, or the mismatch is reported (exit code 8) and nothing is decoded.\n"
    "  Exit codes as for vlr x.\n"
    "    -q, --quiet           no line per entry, no progress line\n"
    "    -v, --verbose         messages carry the internal result code\n"
    "    --password-file FILE  the password of encrypted entries and headers, from the\n"
    "                          first line of FILE (otherwise asked on the terminal, without\n"
    "                          echo; passwords are never given on the command line)\n";

namespace {

const OptionSpec kTestOptions[] = {
    {"verbose", 'v', OptionArg::None},
    {"quiet", 'q', OptionArg::None},
    {"password-file", 0, OptionArg::Separate},
};

}  // namespace

int RunTest(int argc, char** argv) {
  CanonicalArgs canon;
  // A code of 0 or more ends the command here: 0 after --help, 2 after a usage error. Only -1 lets
  // it go on.
  if (const int code = PrepareArguments("t", kTestHelp, argc, argv, kTestOptions, nullptr, canon); code >= 0)
    return code;
  std::vector<char*> canonArgv = canon.Argv();
  // Argv() ends with a null pointer that is not an argument, hence the minus one.
  argc = static_cast<int>(canonArgv.size()) - 1;
  argv = canonArgv.data();
  ReadArguments args;
  args.takesQuiet = true;
  for (int i = 1; i < argc; ++i)
    if (!ParseReadArgument("t", argc, argv, i, args)) return 2;
  if (!HaveArchive("t", args)) return 2;
  const char* archive = args.archive;
  ToolCallbacks callbacks;
  callbacks.verb = "testing";
  callbacks.quiet = args.quiet;
  char path[kPathSize];
  if (!InternalPath("t", archive, path, sizeof path)) return ExitCode(kResultFileAccess);
  if (!UsePasswordSource(args.crypto)) return 2;
  engine::VlrArchive reader;
  InstallCallbacks(reader, callbacks);
  reader.Open(path);
  // The signature first: an information pass that selects nothing reads every block of
  // every volume and checks the signature block where it is met.
  if (reader.LastResult() == kResultOk) {
    engine::ItemList* none = reader.NewList(engine::kListPatterns);
    reader.AddPattern(none, "/");
    engine::ItemList* entries = reader.NewList(engine::kListEntries);
    engine::ArchiveInfo info{};
    reader.List(none, nullptr, nullptr, entries, &info);
    reader.FreeList(entries);
    reader.FreeList(none);
    EndProgress();
    PrintSignature(stdout, info);
  }
  if (reader.LastResult() == kResultOk) reader.Test();
  // Read before Close, so the code reported is that of the open, the list or the test, whichever
  // stopped the chain.
  const ResultCode result = reader.LastResult();
  reader.Close();
  ForgetPasswords();
  EndProgress();
  if (result == kResultOk) std::printf("all entries ok\n");
  return Report("t", result, archive);
}

}  // namespace vlr::tool
