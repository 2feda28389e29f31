// What the archive commands of vlr share (see tool_support.h).
#include "tools/vlr/tool_support.h"


#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/path.h"
#include "common/text.h"
#include "platform/platform.h"
#include "shell/report.h"
#include "tools/vlr/crypto_options.h"
#include "tools/vlr/options.h"

namespace vlr::tool {

// Two steps, either of which can fail: the native text is first turned into the internal form,
// then made absolute. The caller may use out only after true; the message shows the path as it was
// typed.
bool InternalPath(const char* command, const char* native, char* out, std::size_t size) {
  char internal[kPathSize];
  if (!plat::FromNativePath(native, internal, sizeof internal) ||
      !plat::FullPath(internal, out, size)) {
    std::fprintf(stderr, "vlr %s: cannot use the path %s\n", command, native);
    return false;
  }
  return true;
}

// Only the exact text "-" is replaced, so "./-" still reaches a file of that name. The result is
// either a literal or the caller's own pointer, so it must not be freed and lasts no longer than
// native.
const char* StandardInputPath(const char* native) {
  return std::strcmp(native, "-") == 0 ? "/dev/stdin" : native;
}

std::string Shown(const std::string& internal) {
  char native[kPathSize * 4];
  // A path with no native form is still shown, as its internal text in the terminal's charset, so
  // a message never loses its subject. Both ways end in Printable.
  if (plat::ToNativePath(internal.c_str(), native, sizeof native)) return Printable(native);
  return Printable(Local(internal.c_str()));
}

// The charset conversion comes before the slashes are turned. In some double-byte code pages the
// second byte of a character has the value of a backslash, and replacing it in the stored text
// would break that character.
std::string EntryName(const char* stored) {
  std::string name = Local(stored);
  for (char& c : name)
    if (c == '\\') c = '/';
  return name;
}

std::string EntryShown(const char* stored) { return Printable(EntryName(stored)); }

std::string Printable(const std::string& local, bool keepLineBreaks) {
  std::string out;
  out.reserve(local.size());
  for (std::size_t i = 0; i < local.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(local[i]);
    char escape[8];
    // Bytes from 0x80 up are not escaped here, since they may be parts of ordinary UTF-8
    // characters. Byte 0x1B, for example, comes out as the four characters \x1b.
    if ((c < 0x20 && !(keepLineBreaks && c == '\n')) || c == 0x7F) {
      std::snprintf(escape, sizeof escape, "\\x%02x", c);
      out += escape;
    } else if (c == 0xC2 && i + 1 < local.size() &&
               static_cast<unsigned char>(local[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(local[i + 1]) <= 0x9F) {
      std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned char>(local[++i]));
      out += escape;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

// Zero bytes inside the given length become spaces, because the conversion takes a C string and
// would otherwise stop at the first one. The buffer leaves four bytes for each input byte plus the
// terminator, as a character can grow in the terminal's charset.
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

// Returns string literals, so nothing is to be freed. A code without a case of its own gives the
// plain "error"; only verbose mode then tells such codes apart, by their number.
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
    case kResultLinkRefused:
      return "a symbolic link leading out of the target folder was not made (--outside-links "
             "makes it)";
    default: return "error";
  }
}

namespace {
// Process-wide, not part of the callback context, so InstallCallbacks does not reset it.
bool g_verbose = false;
}  // namespace

void SetVerbose(bool on) { g_verbose = on; }

int Report(const char* command, ResultCode code, const char* subject) {
  // This comes before everything else, so that both the text and the exit code follow the replaced
  // code. Any other code passes unchanged, even if the password file was wrong.
  if (code == kResultUserAbort && PasswordFileWasWrong()) code = kResultWrongPassword;
  if (code == kResultOk) return 0;
  std::fprintf(stderr, "vlr %s: ", command);
  // The subject is escaped here, so callers may pass raw terminal text. Text that already went
  // through Printable is unchanged by a second pass, since its escapes are plain ASCII.
  if (subject != nullptr) std::fprintf(stderr, "%s: ", Printable(subject).c_str());
  if (g_verbose) std::fprintf(stderr, "%s (%u)\n", ResultText(code), code);
  else std::fprintf(stderr, "%s\n", ResultText(code));
  return ExitCode(code);
}

bool ParseNumber(const char* text, u32* value) {
  char* end = nullptr;
  const unsigned long long v = std::strtoull(text, &end, 10);
  // Three refusals: no digits at all (""), something after the number ("12x"), and a value above
  // 32 bits. strtoull returns its maximum on overflow, so a number too long even for 64 bits is
  // caught by the last test. On false, *value is left as it was.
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
  // Just one suffix letter is skipped, so "10k" gives 10240 while "10kb" fails the end test below.
  if (unit != 1) ++end;
  // The division tests for overflow before the product is made: with g the limit is 17179869183,
  // and 17179869184g, which would be exactly 2^64, is refused.
  if (*end != '\0' || v > ~0ull / unit) return false;
  *value = v * unit;
  return true;
}

// The caller owns the returned list and frees it with the same reader. Without patterns and with
// allWhenEmpty false the result is an empty list, not null; null means that the list could not be
// made or a pattern was not accepted.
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
      // A half-filled list would select the wrong entries, so it is given up as a whole.
      reader.FreeList(list);
      return nullptr;
    }
  }
  return list;
}

// The order of the tests matters. The operand mark comes first and counts once; after it
// everything is an operand, even "-v" or a second "--". An option the command does not take falls
// through its own test and ends at the unknown-option message.
bool ParseReadArgument(const char* command, int argc, char** argv, int& i, ReadArguments& args) {
  const char* a = argv[i];
  if (!args.operandsOnly && IsOperandMark(a)) {
    args.operandsOnly = true;
  } else if (args.operandsOnly) {
    if (args.archive == nullptr) {
      args.archive = a;
    } else if (args.takesPatterns) {
      args.patterns.emplace_back(a);
    } else {
      std::fprintf(stderr, "vlr %s: only one archive may be given\n", command);
      return false;
    }
  } else if (args.takesExclude && std::strcmp(a, "--exclude") == 0) {
    if (i + 1 >= argc) {
      std::fprintf(stderr, "vlr %s: --exclude needs a pattern\n", command);
      return false;
    }
    // The next argument is taken whatever it looks like, so an excluded pattern may begin with a
    // dash.
    args.exclusions.emplace_back(argv[++i]);
  } else if (std::strcmp(a, "-v") == 0 || std::strcmp(a, "--verbose") == 0) {
    args.verbose = true;
    SetVerbose(true);
  } else if (args.takesQuiet && (std::strcmp(a, "-q") == 0 || std::strcmp(a, "--quiet") == 0)) {
    // The result is the number of arguments used: 0 when this is not a crypto option, negative
    // when its value is missing.
    args.quiet = true;
  } else if (const int used = ParseReadCryptoOption(argc, argv, i, args.crypto); used != 0) {
    if (used < 0) {
      std::fprintf(stderr, "vlr %s: %s needs a file\n", command, a);
      return false;
    }
    // The caller's loop steps past one argument itself, so i moves only by the rest: an option
    // with a separate value uses 2 and moves i by 1.
    i += used - 1;
  } else if (a[0] == '-' && a[1] != '\0') {
    // A lone "-" does not get here, because of the test on a[1]; it goes on as an operand and can
    // name the archive.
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

// A null exclusion list has two meanings: none was asked for, which is fine, or it could not be
// made, which is a failure. The return value tells them apart by looking at args.exclusions again.
bool MakeSelection(engine::VlrArchive& reader, const ReadArguments& args, engine::ItemList*& list,
                   engine::ItemList*& excluded) {
  list = MakePatterns(reader, args.patterns, true);
  excluded = args.exclusions.empty() ? nullptr : MakePatterns(reader, args.exclusions, false);
  return list != nullptr && (args.exclusions.empty() || excluded != nullptr);
}

// ---- Callbacks ------------------------------------------------------------------------------
// The engine passes 32-bit user values; the tool keeps its one context here.
namespace {

// Holds the state of one run at a time. InstallCallbacks replaces it as a whole, so installing
// callbacks for a second reader also resets the counts and settings the first one was using.
struct Context {
  ToolCallbacks settings;
  bool terminal = false;   // standard error is a terminal: draw the progress bar
  bool drawn = false;      // a bar line is on the screen
  u64 total = 0;           // bytes to be produced, from the onTotals counts
  u64 done = 0;            // bytes produced so far
  std::string current;     // name of the entry being processed
  u32 entries = 0;         // entries begun in this run
  int worstEntryExit = 0;  // highest exit code of a failed entry (reportEntriesOf runs)
  ProgressLine line;       // the bar, when drawn
} g_context;

void Draw() {
  if (!g_context.terminal) return;
  // The flag is only ever set here: a redraw skipped for being too soon leaves the earlier bar on
  // the screen, and it still has to be erased later.
  if (g_context.line.Draw(g_context.done, g_context.total, g_context.current)) g_context.drawn = true;
}

i32 OnTotals(u32, u32 low, u32 high, u32 kind) {
  // Totals may arrive in several calls and are added up. The two halves form one 64-bit count: low
  // 5 and high 1 give 4294967301. Hashing totals stay out of the sum.
  if (kind != engine::kTotalsHashing) g_context.total += low | (static_cast<u64>(high) << 32);
  return 1;
}

// Returning 0 stops the run, before the entry is counted or printed. A leading backslash of the
// stored name is dropped, so \docs\a.txt is shown as docs/a.txt.
i32 OnEntryBegin(u32, const char* stored, const char*) {
  if (plat::StopRequested()) return 0;
  const std::string name = EntryShown(stored[0] == '\\' ? stored + 1 : stored);
  g_context.current = name;
  ++g_context.entries;
  if (!g_context.settings.quiet) {
    // Standard output and the bar usually share one screen. The bar is erased first and stdout
    // flushed before the next Draw, or the entry line would land in the middle of the bar.
    if (g_context.drawn) std::fputs("\r\033[K", stderr);
    std::printf("%s %s\n", g_context.settings.verb, name.c_str());
    std::fflush(stdout);
    g_context.drawn = false;
  }
  Draw();
  return 1;
}

i32 OnProgress(u32, u32, u32 lastStep) {
  // Ctrl-C (or a termination request) stops the run at its next step: the entry's
  // unfinished output is removed and the run ends with the stopped result.
  if (plat::StopRequested()) return 0;
  g_context.done += lastStep;
  Draw();
  return 1;
}

// Answers the engine with 0 to replace the file, 1 to keep it and 2 to cancel. Only the Ask policy
// gets past the switch.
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
      // Changing the stored policy makes later calls return from the switch at the top without a
      // question, until InstallCallbacks sets the policy again.
      g_context.settings.overwrite = OverwritePolicy::Always;
      return 0;
    case 7: return 1;
    default: return 2;
  }
}

// Returns 1 on every path: this callback only reports and counts, it does not stop the run.
i32 OnEntryDone(u32, const char* name, const char*, u32, u32, u32, u32, u32, u32 result) {
  // A failure that stops the run is reported once, at its end.
  if (result == kResultOk || !engine::KeepGoingPassesOver(result)) return 1;
  // Without keep-going a failed entry ends the run and is reported at its end; a refused
  // link does not end it and is reported here.
  if (!g_context.settings.keepGoing && result != kResultLinkRefused) return 1;
  EndProgress();
  const std::string shown = EntryShown(name);
  const int code = Report(g_context.settings.reportEntriesOf, result, shown.c_str());
  // Keeps the highest code rather than the last, so a later, milder failure cannot hide an earlier
  // one.
  if (code > g_context.worstEntryExit) g_context.worstEntryExit = code;
  return 1;
}

// The path is read and written: its folder is the prompt's first suggestion and its file name
// appears in the text, then the chosen folder is copied over it. The buffer must therefore hold
// kPathSize bytes. A cancelled prompt leaves it unchanged and returns 0.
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
  // The reset comes first, since the lines below fill the fresh context. It also sets EntriesBegun
  // and WorstEntryExit back to 0, so read them before installing again.
  g_context = Context{};
  g_context.settings = settings;
  g_context.line.Start();
  // The bar goes to standard error only when a person is watching it, and -q keeps it away.
  g_context.terminal = !settings.quiet && plat::IsTerminal(plat::Stream::Error);
  engine::EngineCallbacks c{};
  c.onTotals.fn = OnTotals;
  c.onEntryBegin.fn = OnEntryBegin;
  c.onProgress.fn = OnProgress;
  c.onOverwrite.fn = OnOverwrite;
  // Without a command name OnEntryDone is not installed, so WorstEntryExit stays 0 and Report is
  // never given a null command from there.
  if (settings.reportEntriesOf != nullptr) c.onEntryDone.fn = OnEntryDone;
  // Without a terminal nobody can say where a missing volume is: the run then reports
  // the missing volume instead of a stop.
  if (plat::IsTerminal(plat::Stream::Input)) c.onNextVolume.fn = OnNextVolume;
  AddPasswordCallbacks(c);  // from --password-file, or asked on the terminal
  reader.SetCallbacks(&c);
}

u32 EntriesBegun() { return g_context.entries; }
int WorstEntryExit() { return g_context.worstEntryExit; }

// ---- Progress line ------------------------------------------------------------------------
namespace {

// "12.3 MB" style sizes for the progress line.
std::string SizeText(u64 bytes) {
  char text[24];
  // Units are powers of 1000, unlike the suffixes of ParseSize. Each unit is kept up to 10000 of
  // it: 9999 gives "9999 B", 10000 gives "10.0 kB".
  if (bytes < 10000) std::snprintf(text, sizeof text, "%llu B", static_cast<unsigned long long>(bytes));
  else if (bytes < 10000000) std::snprintf(text, sizeof text, "%.1f kB", bytes / 1e3);
  else if (bytes < 10000000000ull) std::snprintf(text, sizeof text, "%.1f MB", bytes / 1e6);
  else std::snprintf(text, sizeof text, "%.1f GB", bytes / 1e9);
  return text;
}

// A steady clock does not jump when the system time is set, so elapsed times cannot go negative.
// The value means something only as a difference.
double Seconds() {
  using namespace std::chrono;
  return duration<double>(steady_clock::now().time_since_epoch()).count();
}

}  // namespace

void ProgressLine::Start() {
  started_ = Seconds();
  lastDrawn_ = -1;
}

bool ProgressLine::Draw(u64 done, u64 total, const std::string& current) {
  const double now = Seconds();
  // At most ten redraws a second: a terminal is slow to take long lines.
  if (lastDrawn_ >= 0 && now - lastDrawn_ < 0.1 && done < total) return false;
  lastDrawn_ = now;
  const double elapsed = now - started_;
  // Avoids dividing by zero while no total is known; the cap below then holds the figure at 100.
  const u64 whole = total != 0 ? total : 1;
  int percent = static_cast<int>(done * 100 / whole);
  if (percent > 100) percent = 100;
  constexpr int kWidth = 20;
  char bar[kWidth + 1];
  // Rounds down: 37 percent gives 7 marks of 20, and the bar is full only at 100.
  const int filled = percent * kWidth / 100;
  for (int i = 0; i < kWidth; ++i) bar[i] = i < filled ? '#' : '.';
  bar[kWidth] = '\0';
  std::string rate = "", left = "";
  // The first half second is too short for a steady rate. The rate is the average since Start:
  // 3000000 bytes in 2 seconds give "1500.0 kB/s", and with 147000000 bytes left the time shows as
  // "1:38 left".
  if (elapsed > 0.5 && done > 0) {
    const double perSecond = done / elapsed;
    rate = SizeText(static_cast<u64>(perSecond)) + "/s";
    if (total > done) {
      const u64 secs = static_cast<u64>((total - done) / perSecond);
      char text[32];
      std::snprintf(text, sizeof text, "%llu:%02llu left", static_cast<unsigned long long>(secs / 60),
                    static_cast<unsigned long long>(secs % 60));
      left = text;
    }
  }
  std::string name = current;
  // The end of a long name is kept, since that is where the file name stands; three dots and 25
  // bytes make 28.
  if (name.size() > 28) name = "..." + name.substr(name.size() - 25);
  std::fprintf(stderr, "\r\033[K[%s] %3d%% %s/%s %s %s %s", bar, percent, SizeText(done).c_str(),
               SizeText(total).c_str(), rate.c_str(), left.c_str(), name.c_str());
  std::fflush(stderr);
  return true;
}

// Needed before anything else is written to the terminal, because the bar line has no line break
// of its own. Calling it with no bar drawn does nothing.
void EndProgress() {
  if (g_context.drawn) std::fputs("\r\033[K", stderr);
  g_context.drawn = false;
}

}  // namespace vlr::tool
