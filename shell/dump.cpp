// The diagnostic dump of the tests' module (see dump.h).
#include "shell/dump.h"


#include "common/file.h"
#include "common/text.h"
#include "platform/platform.h"

namespace vlr::shell {
namespace {

// Collects dump lines in a fixed buffer and writes them in pieces.
class DumpWriter {
 public:
  explicit DumpWriter(FileHandle file) : file_(file) {}
  ~DumpWriter() { Flush(); }

  // Kept out of line: the dump calls it some hundred times and the module stays small.
  [[gnu::noinline]] void Line(const char* name, const char* value) {
    // Names are written without escaping, so they must not hold '=' or a line break.
    Raw(name);
    Put('=');
    // Escaping keeps each value on one line, and doubling the backslash keeps a real line feed
    // apart from a typed backslash followed by n: the path C:\new is written as C:\\new.
    for (const char* p = value; *p; ++p) {
      switch (*p) {
        case '\\': Raw("\\\\"); break;
        case '\r': Raw("\\r"); break;
        case '\n': Raw("\\n"); break;
        case '\t': Raw("\\t"); break;
        default: Put(*p); break;
      }
    }
    Put('\n');
  }
  [[gnu::noinline]] void Line(const char* name, u32 value) {
    // The largest u32, 4294967295, takes ten digits and a terminator, so 16 bytes are enough.
    char text[16];
    FormatText(text, sizeof text, "%u", value);
    Line(name, text);
  }
  bool ok() const { return ok_; }

 private:
  void Raw(const char* text) {
    while (*text) Put(*text++);
  }
  void Put(char c) {
    // The buffer may stay exactly full between calls; flushing before the store keeps the index
    // below 4096.
    if (used_ == sizeof buffer_) Flush();
    buffer_[used_++] = c;
  }
  void Flush() {
    // A short write clears ok_ for good, while used_ is reset regardless: the unwritten bytes are
    // dropped and later lines still find room.
    if (used_ != 0 && WriteBytes(file_, buffer_, used_) != static_cast<i64>(used_)) ok_ = false;
    used_ = 0;
  }

  FileHandle file_;
  char buffer_[4096];
  std::size_t used_ = 0;
  bool ok_ = true;
};

}  // namespace

bool DumpRequested(char* out, std::size_t size) {
  return plat::EnvironmentPath("VLR_SFX_DUMP", out, size);
}

bool WriteStateDump(const ShellState& state, const char* path) {
  FileHandle file = OpenFile(path, "w");
  if (file == kNoFile) return false;
  bool ok;
  {
    // The writer lives in its own block so that its destructor hands over the last partly filled
    // buffer while the file is still open.
    DumpWriter out(file);
    char name[32];
    for (int i = 0; i < sfx::kMessageCount; ++i) {
      FormatText(name, sizeof name, "message.%d", i);
      out.Line(name, Message(i));
    }
    const SfxSettings& s = state.settings;
    out.Line("mode", s.mode);
    out.Line("reserved1", s.reserved1);
    out.Line("reserved2", s.reserved2);
    out.Line("introCaption", s.introCaption);
    out.Line("introText", s.introText);
    out.Line("introStyle", s.introStyle);
    out.Line("aboutText", s.aboutText);
    out.Line("targetFolder", s.targetFolder);
    out.Line("runCommand", s.runCommand);
    out.Line("overwriteOption", s.overwriteOption);
    out.Line("silent", s.silent);
    out.Line("reserved3", s.reserved3);
    out.Line("mode2Command", s.mode2Command);
    out.Line("mode2Command2", s.mode2Command2);
    out.Line("reserved4", s.reserved4);
    out.Line("reserved5", s.reserved5);
    out.Line("reserved6", s.reserved6);
    // After LoadDataBlock in mode 0, a run command "setup.exe|/s" appears here as
    // runCommand=setup.exe and runParameters=/s.
    out.Line("runParameters", state.runParameters);
    out.Line("overwriteAll", state.overwriteAll ? 1u : 0u);
    out.Line("checkAtStart", state.checkAtStart ? 1u : 0u);
    out.Line("introPending", state.introPending ? 1u : 0u);
    out.Line("ownPath", state.ownPath);
    ok = out.ok();
  }
  // CloseFile stands first in the condition so that the file is closed even when ok is false.
  return CloseFile(file) == 1 && ok;
}

}  // namespace vlr::shell
