#include "tools/vlr/tool_support.h"


#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/path.h"
#include "common/text.h"
#include "platform/platform.h"
#include "shell/report.h"
#include "tools/vlr/crypto_options.h"

namespace vlr::tool {

bool InternalPath(const char* command, const char* native, char* out, std::size_t size) {
  char internal[kPathSize];
  if (!plat::FromNativePath(native, internal, sizeof internal) ||
      !plat::FullPath(internal, out, size)) {
    std::fprintf(stderr, "vlr %s: cannot use the path %s\n", command, native);
    return false;
  }
  return true;
}

std::string Local(const char* ansi, std::size_t length) {
  std::string text(ansi, length);
  for (char& c : text)
    if (c == '\0') c = ' ';
  std::vector<char> out(text.size() * 4 + 1);
  plat::AnsiToLocal(text.c_str(), out.data(), out.size());
  return out.data();
}

std::string Local(const char* ansi) { return Local(ansi, std::strlen(ansi)); }

std::string Ansi(const char* local) {
  std::vector<char> out(std::strlen(local) + 1);
  plat::LocalToAnsi(local, out.data(), out.size());
  return out.data();
}

int ExitCode(ResultCode code) { return shell::ExitCodeFor(code); }

const char* ResultText(ResultCode code) {
  switch (code) {
    case kResultOk: return "ok";
    case kResultUserAbort: return "stopped";
    case kResultFileAccess: return "a file cannot be opened, read or created";
    case kResultNoMemory: return "out of memory";
    case kResultWriteFailed: return "write failed (disk full?)";
    case kResultBadArgument: return "invalid argument";
    case kResultMethodUnknown: return "unknown compression method";
    case kResultTargetIsArchive: return "an entry would overwrite the archive itself";
    case kResultWrongPassword: return "wrong password";
    case kResultCrcError: return "checksum error";
    case kResultUnsupported: return "not supported by this reader";
    case kResultOpUnsupported: return "operation not supported";
    case kResultBadData: return "invalid data in the archive";
    case kResultNotArchive: return "not an archive";
    case kResultAuthMalformed: return "malformed authenticity block";
    case kResultAuthMismatch: return "the archive differs from what was signed";
    case kResultAuthTooLong: return "authenticity data too long";
    case kResultAuthKeyFailed: return "authenticity key step failed";
    case kResultContinuedEntry: return "this is not the first volume";
    case kResultNoVolumePrompt: return "the next volume is missing";
    default: return "error";
  }
}

int Report(const char* command, ResultCode code) {
  if (code != kResultOk)
    std::fprintf(stderr, "vlr %s: %s (%u)\n", command, ResultText(code), code);
  return ExitCode(code);
}

bool ParseNumber(const char* text, u32* value) {
  char* end = nullptr;
  const unsigned long long v = std::strtoull(text, &end, 10);
  if (end == text || *end != '\0' || v > 0xFFFFFFFFull) return false;
  *value = static_cast<u32>(v);
  return true;
}

bool ParseSize(const char* text, u64* value) {
  char* end = nullptr;
  const unsigned long long v = std::strtoull(text, &end, 10);
  if (end == text) return false;
  u64 unit = 1;
  if (*end == 'k' || *end == 'K') unit = 1ull << 10;
  else if (*end == 'm' || *end == 'M') unit = 1ull << 20;
  else if (*end == 'g' || *end == 'G') unit = 1ull << 30;
  if (unit != 1) ++end;
  if (*end != '\0' || v > ~0ull / unit) return false;
  *value = v * unit;
  return true;
}

engine::ItemList* MakePatterns(engine::VlrArchive& reader, const std::vector<std::string>& patterns,
                               bool allWhenEmpty) {
  engine::ItemList* list = reader.NewList(engine::kListPatterns);
  if (list == nullptr) return nullptr;
  std::vector<std::string> all = patterns;
  if (all.empty() && allWhenEmpty) all.emplace_back("*.*");
  for (const auto& p : all) {
    std::string ansi = Ansi(p.c_str());
    for (char& c : ansi)
      if (c == '/') c = '\\';
    if (reader.AddPattern(list, ansi.c_str()) != kResultOk) {
      reader.FreeList(list);
      return nullptr;
    }
  }
  return list;
}

bool ParseReadArgument(const char* command, int argc, char** argv, int& i, ReadArguments& args) {
  const char* a = argv[i];
  if (args.takesExclude && std::strcmp(a, "--exclude") == 0) {
    if (i + 1 >= argc) {
      std::fprintf(stderr, "vlr %s: --exclude needs a pattern\n", command);
      return false;
    }
    args.exclusions.emplace_back(argv[++i]);
  } else if (args.takesQuiet && (std::strcmp(a, "-q") == 0 || std::strcmp(a, "--quiet") == 0)) {
    args.quiet = true;
  } else if (const int used = ParseReadCryptoOption(argc, argv, i, args.crypto); used != 0) {
    if (used < 0) {
      std::fprintf(stderr, "vlr %s: %s needs a file\n", command, a);
      return false;
    }
    i += used - 1;
  } else if (a[0] == '-' && a[1] != '\0') {
    std::fprintf(stderr, "vlr %s: unknown option %s\n", command, a);
    return false;
  } else if (args.archive == nullptr) {
    args.archive = a;
  } else if (args.takesPatterns) {
    args.patterns.emplace_back(a);
  } else {
    std::fprintf(stderr, "vlr %s: only one archive may be given\n", command);
    return false;
  }
  return true;
}

bool HaveArchive(const char* command, const ReadArguments& args) {
  if (args.archive != nullptr) return true;
  std::fprintf(stderr, "vlr %s: no archive given (vlr --help)\n", command);
  return false;
}

bool MakeSelection(engine::VlrArchive& reader, const ReadArguments& args, engine::ItemList*& list,
                   engine::ItemList*& excluded) {
  list = MakePatterns(reader, args.patterns, true);
  excluded = args.exclusions.empty() ? nullptr : MakePatterns(reader, args.exclusions, false);
  return list != nullptr && (args.exclusions.empty() || excluded != nullptr);
}

// ---- Callbacks ------------------------------------------------------------------------------
// The engine passes 32-bit user values; the tool keeps its one context here.
namespace {

struct Context {
  ToolCallbacks settings;
  bool terminal = false;   // standard error is a terminal: draw the progress bar
  bool drawn = false;      // a bar line is on the screen
  u64 total = 0;           // bytes to be produced, from the onTotals counts
  u64 done = 0;            // bytes produced so far
  int lastPercent = -1;
  std::string current;     // name of the entry being processed
} g_context;

void Draw() {
  if (!g_context.terminal) return;
  const u64 total = g_context.total != 0 ? g_context.total : 1;
  int percent = static_cast<int>(g_context.done * 100 / total);
  if (percent > 100) percent = 100;
  if (percent == g_context.lastPercent && g_context.drawn) return;
  g_context.lastPercent = percent;
  constexpr int kWidth = 30;
  char bar[kWidth + 1];
  const int filled = percent * kWidth / 100;
  for (int i = 0; i < kWidth; ++i) bar[i] = i < filled ? '#' : '.';
  bar[kWidth] = '\0';
  std::string name = g_context.current;
  if (name.size() > 40) name = "..." + name.substr(name.size() - 37);
  std::fprintf(stderr, "\r[%s] %3d%% %-40s", bar, percent, name.c_str());
  std::fflush(stderr);
  g_context.drawn = true;
}

i32 OnTotals(u32, u32 low, u32 high, u32 kind) {
  if (kind != engine::kTotalsHashing) g_context.total += low | (static_cast<u64>(high) << 32);
  return 1;
}

i32 OnEntryBegin(u32, const char* stored, const char*) {
  const std::string name = Local(stored[0] == '\\' ? stored + 1 : stored);
  g_context.current = name;
  if (!g_context.settings.quiet) {
    if (g_context.drawn) std::fputs("\r\033[K", stderr);
    std::printf("%s %s\n", g_context.settings.verb, name.c_str());
    std::fflush(stdout);
    g_context.drawn = false;
  }
  Draw();
  return 1;
}

i32 OnProgress(u32, u32, u32 lastStep) {
  g_context.done += lastStep;
  Draw();
  return 1;
}

i32 OnOverwrite(u32, const FindRecord* existing, const FindRecord* incoming) {
  switch (g_context.settings.overwrite) {
    case OverwritePolicy::Always: return 0;
    case OverwritePolicy::Never: return 1;
    case OverwritePolicy::Ask: break;
  }
  EndProgress();
  char question[kMessageSize];
  FormatText(question, sizeof question, "The file %s exists already. Replace it?",
             incoming->name);
  char existingLine[kMessageSize], incomingLine[kMessageSize];
  auto size = [](const FindRecord* r) {
    return static_cast<unsigned long long>((u64{r->sizeHigh} << 32) | r->sizeLow);
  };
  FormatText(existingLine, sizeof existingLine, "existing: %s, %llu bytes", existing->name,
             size(existing));
  FormatText(incomingLine, sizeof incomingLine, "from the archive: %s, %llu bytes",
             incoming->name, size(incoming));
  if (!plat::IsTerminal(plat::Stream::Input)) {
    std::fprintf(stderr, "vlr: %s exists; without a terminal to ask, choose --overwrite always "
                 "or never\n", incoming->name);
    return 2;
  }
  const int answer = plat::PromptReplace("Replace file", question, existingLine, incomingLine,
                                         "Yes", "Yes to all", "No", "Cancel");
  switch (answer) {
    case 1: return 0;
    case 1108:
      g_context.settings.overwrite = OverwritePolicy::Always;
      return 0;
    case 7: return 1;
    default: return 2;
  }
}

i32 OnNextVolume(u32, char* path, u32, u32 number, u32) {
  EndProgress();
  char folder[kPathSize];
  CopyFolderPart(path, folder, sizeof folder);
  char text[kMessageSize];
  FormatText(text, sizeof text, "Volume %u (%s) is missing. Folder to look in:", number,
             FileNamePart(path));
  if (!plat::PromptFolder("Next volume", text, folder, sizeof folder)) return 0;
  CopyText(path, kPathSize, folder);
  return 1;
}

}  // namespace

void InstallCallbacks(engine::VlrArchive& reader, const ToolCallbacks& settings) {
  g_context = Context{};
  g_context.settings = settings;
  // The bar goes to standard error only when a person is watching it.
  g_context.terminal = plat::IsTerminal(plat::Stream::Error);
  engine::EngineCallbacks c{};
  c.onTotals.fn = OnTotals;
  c.onEntryBegin.fn = OnEntryBegin;
  c.onProgress.fn = OnProgress;
  c.onOverwrite.fn = OnOverwrite;
  // Without a terminal nobody can say where a missing volume is: the run then reports
  // the missing volume instead of a stop.
  if (plat::IsTerminal(plat::Stream::Input)) c.onNextVolume.fn = OnNextVolume;
  AddPasswordCallbacks(c);  // from --password-file, or asked on the terminal
  reader.SetCallbacks(&c);
}

void EndProgress() {
  if (g_context.drawn) std::fputs("\r\033[K", stderr);
  g_context.drawn = false;
}

}  // namespace vlr::tool
