// vlr x: extracts an archive (or a self-extracting file, or the first volume of a split
// archive) into a folder, through the engine's extraction run.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "common/text.h"
#include "engine/archive.h"
#include "tools/vlr/crypto_options.h"
#include "tools/vlr/options.h"
#include "tools/vlr/tool_support.h"

namespace vlr::tool {

// Runs the extract command: options on the command line are sorted into three records, one for the
// engine's run, one for the callbacks that answer its questions, and one for what the reading
// commands share (archive, patterns, password source). Only when all of them are filled and both
// paths are converted is the reader opened, given its options and the selection, and run once. The
// end of the run is the same for success and failure: free the lists, close, wipe the passwords,
// then pick the exit code. Usage errors return 2 before any archive is touched.
extern const char kExtractHelp[] =
    "  vlr x [options] ARCHIVE [PATTERN...]\n"
    "  Extracts the entries of ARCHIVE (an archive, a self-extracting file or the first\n"
    "  volume of a split archive; later volumes are taken from its folder) that match a\n"
    "  PATTERN (default: all). A pattern is a name with * and ? (case-insensitive); one\n"
    "  whose name part starts with * also matches in every folder below its own, e.g.\n"
    "  docs/*.txt. Exit codes: see vlr --help (1 when a PATTERN matched nothing).\n"
    "    -o, --output DIR      folder to extract into (default: the current folder)\n"
    "    --overwrite MODE      existing files: ask (default; on the terminal, and without\n"
    "                          one the run stops at the first existing file), always, never\n"
    "    --flat                put every entry straight into the folder, without its path\n"
    "    --strip PREFIX        leave out this leading folder of the stored names\n"
    "    --times               set creation, access and write times from the entries' time\n"
    "                          records where they have one (else the stored DOS time)\n"
    "    --attributes MODE     stored (default), no-archive, archive, or none\n"
    "    --no-modes            leave the permission bits stored for Unix entries unset and\n"
    "                          make symbolic links as empty files (by default the bits are\n"
    "                          set less the umask, and links are made)\n"
    "    --owners              also give files their stored owner ids (needs the right)\n"
    "    --special-bits        keep set-user-id, set-group-id and sticky bits\n"
    "    --outside-links       make links whose target is absolute or leads out of the\n"
    "                          target folder (refused by default: the entry fails)\n"
    "    --keep-going          go on after a failed entry, keeping what it wrote; every\n"
    "                          failed entry is reported, and the exit code is the\n"
    "                          highest of theirs\n"
    "    --exclude PATTERN     leave out entries that match (repeatable)\n"
    "    -q, --quiet           no line per entry, no progress line\n"
    "    -v, --verbose         messages carry the internal result code\n"
    "    --password-file FILE  the password of encrypted entries and headers, from the\n"
    "                          first line of FILE (otherwise asked on the terminal, without\n"
    "                          echo; passwords are never given on the command line)\n";

namespace {

// Canonicalize rewrites options to the long names given here and puts a Separate value in an item
// of its own, so -o out and --output=out both reach RunExtract as --output followed by out. A new
// option needs a row here and a branch in the loop below.
const OptionSpec kExtractOptions[] = {
    {"verbose", 'v', OptionArg::None},
    {"output", 'o', OptionArg::Separate},     {"overwrite", 0, OptionArg::Separate},
    {"flat", 0, OptionArg::None},             {"strip", 0, OptionArg::Separate},
    {"times", 0, OptionArg::None},            {"attributes", 0, OptionArg::Separate},
    {"keep-going", 0, OptionArg::None},       {"exclude", 0, OptionArg::Separate},
    {"quiet", 'q', OptionArg::None},          {"password-file", 0, OptionArg::Separate},
    {"no-modes", 0, OptionArg::None},         {"owners", 0, OptionArg::None},
    {"special-bits", 0, OptionArg::None},     {"outside-links", 0, OptionArg::None},
};

}  // namespace

// Returns the exit code. Arguments are compared one by one in a chain of branches; what no branch
// knows goes to ParseReadArgument, and a false from there is a usage error.
int RunExtract(int argc, char** argv) {
  CanonicalArgs canon;
  if (const int code = PrepareArguments("x", kExtractHelp, argc, argv, kExtractOptions, nullptr, canon); code >= 0)
    return code;
  // These pointers lead into the strings of canon, so canon must stay alive and unchanged while
  // argv and the values taken from it, such as output, are in use.
  std::vector<char*> canonArgv = canon.Argv();
  argc = static_cast<int>(canonArgv.size()) - 1;
  argv = canonArgv.data();
  const char* output = ".";
  ReadArguments args;
  args.takesPatterns = true;
  args.takesExclude = true;
  args.takesQuiet = true;
  ToolCallbacks callbacks;
  // The empty braces zero the record, so what is not set here is off, and attributeMode starts as
  // 0, the mode for "stored". Paths and modes are the two settings that start switched on, and
  // --flat and --no-modes clear them.
  engine::ExtractOptions options{};
  options.size = sizeof options;
  options.usePaths = 1;
  options.restoreModes = 1;
  callbacks.reportEntriesOf = "x";
  for (int i = 1; i < argc; ++i) {
    const char* a = argv[i];
    // Steps i onto the value, so the loop does not take it for an argument of its own. When the
    // option is the last item, i stays put and the result is null, which each caller has to test.
    const auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
    const char* v = nullptr;
    // Tested before the option names: once operandsOnly is set, a pattern spelled --flat goes to
    // ParseReadArgument and does not switch the option on.
    if (args.operandsOnly || IsOperandMark(a)) {
      if (!ParseReadArgument("x", argc, argv, i, args)) return 2;
    } else if (std::strcmp(a, "-o") == 0 || std::strcmp(a, "--output") == 0) {
      if ((output = value()) == nullptr) {
        std::fprintf(stderr, "vlr x: %s needs a folder\n", a);
        return 2;
      }
    } else if (std::strcmp(a, "--overwrite") == 0) {
      v = value();
      // A missing value and an unknown word both end in the last branch, so the message lists the
      // accepted words instead of saying which of the two happened.
      if (v != nullptr && std::strcmp(v, "ask") == 0) callbacks.overwrite = OverwritePolicy::Ask;
      else if (v != nullptr && std::strcmp(v, "always") == 0) callbacks.overwrite = OverwritePolicy::Always;
      else if (v != nullptr && std::strcmp(v, "never") == 0) callbacks.overwrite = OverwritePolicy::Never;
      else {
        std::fprintf(stderr, "vlr x: --overwrite takes ask, always or never\n");
        return 2;
      }
    } else if (std::strcmp(a, "--flat") == 0) {
      options.usePaths = 0;
    } else if (std::strcmp(a, "--strip") == 0) {
      if ((v = value()) == nullptr) {
        std::fprintf(stderr, "vlr x: --strip needs a folder\n");
        return 2;
      }
      std::string prefix = Ansi(v);
      for (char& c : prefix)
        if (c == '/') c = '\\';
      while (!prefix.empty() && prefix.back() == '\\') prefix.pop_back();
      CopyText(options.stripPrefix, kPathSize, prefix.c_str());
    } else if (std::strcmp(a, "--times") == 0) {
      options.restoreTimes = 1;
    } else if (std::strcmp(a, "--attributes") == 0) {
      v = value();
      // The four words map to the numbers 0 to 3 in attributeMode; leaving the option out equals
      // "stored".
      if (v != nullptr && std::strcmp(v, "stored") == 0) options.attributeMode = 0;
      else if (v != nullptr && std::strcmp(v, "no-archive") == 0) options.attributeMode = 1;
      else if (v != nullptr && std::strcmp(v, "archive") == 0) options.attributeMode = 2;
      else if (v != nullptr && std::strcmp(v, "none") == 0) options.attributeMode = 3;
      else {
        std::fprintf(stderr, "vlr x: --attributes takes stored, no-archive, archive or none\n");
        return 2;
      }
    } else if (std::strcmp(a, "--no-modes") == 0) {
      options.restoreModes = 0;
    } else if (std::strcmp(a, "--owners") == 0) {
      options.restoreOwners = 1;
    } else if (std::strcmp(a, "--special-bits") == 0) {
      options.restoreSpecialBits = 1;
    } else if (std::strcmp(a, "--outside-links") == 0) {
      options.allowOutsideLinks = 1;
    } else if (std::strcmp(a, "--keep-going") == 0) {
      // Two parties need to know: the engine through its options, and the callbacks through their
      // own flag. Set one without the other and they would disagree about a failed entry.
      options.keepGoing = 1;
      callbacks.keepGoing = true;
    } else if (!ParseReadArgument("x", argc, argv, i, args)) {
      return 2;
    }
  }
  if (!HaveArchive("x", args)) return 2;
  callbacks.quiet = args.quiet;
  const char* archive = args.archive;
  char archivePath[kPathSize], target[kPathSize];
  // Both paths are converted before the password source is read, so a path that cannot be
  // converted ends the command without a password file being opened.
  if (!InternalPath("x", archive, archivePath, sizeof archivePath) ||
      !InternalPath("x", output, target, sizeof target))
    return ExitCode(kResultFileAccess);
  CopyText(options.targetFolder, kPathSize, target);

  // Has to come before Open, so that the password callbacks already have their source whenever the
  // engine calls them.
  if (!UsePasswordSource(args.crypto)) return 2;
  engine::VlrArchive reader;
  InstallCallbacks(reader, callbacks);
  reader.Open(archivePath);
  // Kept in a variable of its own, because a failed selection is noted here as kResultNoMemory and
  // the reader's last result is not asked for it.
  ResultCode result = reader.LastResult();
  if (result == kResultOk) {
    reader.SetOptions(engine::kOptionsExtract, &options);
    // Neither pointer has a value yet, and both are passed to FreeList even when MakeSelection
    // fails, so MakeSelection has to set both on every path.
    engine::ItemList *list, *excluded;
    if (!MakeSelection(reader, args, list, excluded)) {
      result = kResultNoMemory;
    } else {
      reader.Extract(list, excluded, nullptr);
      result = reader.LastResult();
    }
    reader.FreeList(excluded);
    reader.FreeList(list);
  }
  // Reached after a failed open too; the returns further down rely on the reader being closed and
  // the passwords wiped by then.
  reader.Close();
  ForgetPasswords();
  EndProgress();
  // Only a run that went well and was given patterns can end this way. An archive without entries,
  // extracted without a pattern, goes on to the ordinary report.
  if (result == kResultOk && !args.patterns.empty() && EntriesBegun() == 0) {
    std::fprintf(stderr, "vlr x: %s: no entry matches the patterns\n", archive);
    return kExitNothingMatched;
  }
  // Under --keep-going the run itself goes well; the entries that failed were reported
  // one by one, and the worst of them gives the exit code.
  if (result == kResultOk && WorstEntryExit() != 0) return WorstEntryExit();
  return Report("x", result, archive);
}

}  // namespace vlr::tool
