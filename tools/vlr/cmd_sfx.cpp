// vlr sfx: assembles a self-extracting file from the module, a language file and the
// settings given as options. The result is ready for an archive to be appended.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/file.h"
#include "common/path.h"
#include "common/sfx_format.h"
#include "common/text.h"
#include "pack/sfx_block.h"
#include "platform/platform.h"
#include "shell/data_block.h"
#include "tools/vlr/commands.h"
#include "tools/vlr/options.h"

namespace vlr::tool {

// Builds the front part of a self-extracting file: a module followed by a data block made from a
// language file and settings. RunSfx gathers the options in one SfxSettingsSpec, finds the
// language file, the module and the output path, checks the language file, and only then has
// WriteSfxFile put the parts together. Texts are converted to the ANSI code page as they are read,
// so the settings hold them ready for the data block. Errors found on the way go through Fail and
// end with exit code 1.
extern const char kSfxHelp[] =
    "  vlr sfx --lang FILE [options] OUTPUT\n"
    "  Writes OUTPUT: the module, zero padding up to byte 50000 (where the module starts\n"
    "  looking for its data block), and the data block made of the language file and the\n"
    "  settings below. Append an archive to OUTPUT to make it a self-extracting file. A\n"
    "  module so large that the archive could not start within the first 262144 bytes is\n"
    "  refused.\n"
    "    --lang FILE            language file: INI text in the language's ANSI code page,\n"
    "                           [description] key 0 and [data] keys 0 to 73 (see lang/)\n"
    "    --module win32|linux|FILE  the module: win32 the Windows module (vlrsfx.exe),\n"
    "                           linux the Linux module (vlrsfx), both beside this\n"
    "                           program, or a module file (default: linux, the module\n"
    "                           that runs on the system this program runs on)\n"
    "    --mode N               0 ordinary (default); 2 alternative command; other: neither\n"
    "    --intro-caption TEXT   caption of the intro box (default: message 45)\n"
    "    --intro-text TEXT      text of the intro box shown first (default: no intro box)\n"
    "    --intro-style N        0 information + OK (default), 1 question + Yes/No,\n"
    "                           2 information + OK/Cancel, other: OK without icon\n"
    "    --about TEXT           text shown before the about text\n"
    "    --target FOLDER        default target folder; may start with %Programs%,\n"
    "                           %CommonFiles%, %AppData%, %LocalAppData%, %Documents%,\n"
    "                           %System%, %Windows% or %Temp% (default: the file's folder)\n"
    "    --run COMMAND          program to start after extraction, relative to the target\n"
    "                           folder, optionally followed by | and its parameters\n"
    "    --overwrite            offer \"overwrite without asking\", checked\n"
    "    --silent               no dialogs: extract at once (existing files are replaced)\n"
    "    --mode2-command TEXT   mode 2: its part after | becomes the parameters\n"
    "    --mode2-command2 TEXT  mode 2: second command (kept, not used)\n"
    "  Texts are taken from the terminal's charset into the system's ANSI code page.\n";

namespace {

// Returns the exit code, so that a caller can print and leave with one return statement.
int Fail(const std::string& message) {
  std::fprintf(stderr, "vlr sfx: %s\n", message.c_str());
  return 1;
}

std::string Ansi(const char* text) {
  char out[8192];
  plat::LocalToAnsi(text, out, sizeof out);
  return out;
}

// Base 0 lets the prefix choose the base: "0x10" is 16 and "010" is 8. An empty text fails because
// end stays at text, and "5x" because something is left over. The range test matters where
// unsigned long has 64 bits. On failure the target keeps its former value.
bool ParseNumber(const char* text, u32* value) {
  char* end = nullptr;
  unsigned long v = std::strtoul(text, &end, 0);
  if (end == text || *end != '\0' || v > 0xFFFFFFFFul) return false;
  *value = static_cast<u32>(v);
  return true;
}

// Rejects a language file the module would refuse, naming what is wrong.
bool CheckLanguageFile(const char* path, std::string* error) {
  char value[2048];
  // The default is an empty string, so a missing key and a key without text look the same and are
  // both refused.
  plat::ProfileText("description", "0", "", value, sizeof value, path);
  if (value[0] == '\0') {
    *error = "the language file has no [description] key 0";
    return false;
  }
  for (int i = 0; i < sfx::kMessageCount; ++i) {
    // Twelve bytes hold any 32-bit int: up to 11 characters, as in "-2147483648", and the
    // terminator.
    char key[12];
    FormatText(key, sizeof key, "%d", i);
    plat::ProfileText("data", key, "", value, sizeof value, path);
    if (value[0] == '\0') {
      *error = std::string("the language file has no text for [data] key ") + key;
      return false;
    }
    // This message is also checked for its number of %s conversions; three or five are refused
    // just as none would be.
    if (i == shell::msg::kSignatureInfo && shell::CountStringConversions(value) != 4) {
      *error = "message 34 of the language file must hold exactly four %s";
      return false;
    }
  }
  return true;
}

}  // namespace

namespace {

// RunSfx compares each of these names again in its loop, so a new option has to be added here,
// there and in kSfxHelp.
const OptionSpec kSfxOptions[] = {
    {"lang", 0, OptionArg::Separate},          {"module", 0, OptionArg::Separate},
    {"mode", 0, OptionArg::Separate},          {"intro-caption", 0, OptionArg::Separate},
    {"intro-text", 0, OptionArg::Separate},    {"intro-style", 0, OptionArg::Separate},
    {"about", 0, OptionArg::Separate},         {"target", 0, OptionArg::Separate},
    {"run", 0, OptionArg::Separate},           {"overwrite", 0, OptionArg::None},
    {"silent", 0, OptionArg::None},            {"mode2-command", 0, OptionArg::Separate},
    {"mode2-command2", 0, OptionArg::Separate},
};

// The target folder as the module reads it: a folder macro stays as it is (with
// backslashes), a native path becomes the internal form ("/opt/app" is "\opt\app", not a
// folder named "/opt/app" below the file's folder).
bool TargetFolder(const char* native, std::string* out) {
  // The first character alone decides: whatever starts with % is taken as a macro and is not
  // converted as a path. "%Programs%/App" becomes "%Programs%\App".
  if (native[0] == '%') {
    *out = Ansi(native);
    for (char& c : *out)
      if (c == '/') c = '\\';
    return true;
  }
  char internal[kPathSize];
  if (!plat::FromNativePath(native, internal, sizeof internal)) return false;
  *out = internal;
  return true;
}

// --lang takes a file, or the name of a language file shipped with the programs ("en"):
// installed below share/vlr/lang beside the program's folder, or in lang/ beside it (the
// build folder).
bool LanguageFile(const char* given, char* out, std::size_t size) {
  FindRecord record{};
  if (!plat::FromNativePath(given, out, size)) return false;
  // A folder is passed over, so a folder named "en" in the working directory does not hide the
  // shipped language "en".
  if (FindEntry(out, &record) && !(record.attributes & kAttrFolder)) return true;
  if (std::strpbrk(given, "/.") != nullptr) return true;  // a path: reported when read
  char self[kPathSize] = "", folder[kPathSize];
  plat::ModulePath(self, sizeof self);
  CopyFolderPart(self, folder, sizeof folder);
  // The pieces are joined without adding a separator, so folder has to end in one. For "en" the
  // candidates end in "..\share\vlr\lang\en.ini" and then "lang\en.ini", and the first one found
  // wins.
  for (const char* below : {"..\\share\\vlr\\lang\\", "lang\\"}) {
    char candidate[kPathSize];
    CopyText(candidate, sizeof candidate, folder);
    AppendText(candidate, sizeof candidate, below);
    AppendText(candidate, sizeof candidate, given);
    AppendText(candidate, sizeof candidate, ".ini");
    char full[kPathSize];
    if (plat::FullPath(candidate, full, sizeof full) && FindEntry(full, &record)) {
      CopyText(out, size, full);
      return true;
    }
  }
  return false;
}

}  // namespace

int RunSfx(int argc, char** argv) {
  CanonicalArgs canon;
  if (const int code = PrepareArguments("sfx", kSfxHelp, argc, argv, kSfxOptions, nullptr, canon); code >= 0)
    return code;
  std::vector<char*> canonArgv = canon.Argv();
  argc = static_cast<int>(canonArgv.size()) - 1;
  argv = canonArgv.data();
  pack::SfxSettingsSpec settings;
  const char* lang = nullptr;
  const char* module = nullptr;
  const char* output = nullptr;
  bool operands = false;
  for (int i = 1; i < argc; ++i) {
    const char* a = argv[i];
    // Everything after the mark is an operand, which allows an output name that starts with a
    // dash.
    if (!operands && IsOperandMark(a)) {
      operands = true;
      continue;
    }
    if (operands) {
      if (output != nullptr) return Fail("only one output file may be given");
      output = a;
      continue;
    }
    // Captures i by reference and steps onto the value, so that the loop does not read it again as
    // an argument. It tests only that a value is there, not what it looks like.
    auto value = [&](const char*& out) {
      if (i + 1 >= argc) return false;
      out = argv[++i];
      return true;
    };
    const char* v = nullptr;
    bool ok = true;
    // An option that takes a number or a folder sets ok to false for a bad value too, and && keeps
    // v from being used before value() has set it. What matches no name is refused if it starts
    // with a dash, except for a lone "-", which counts as the output name.
    if (std::strcmp(a, "--lang") == 0) ok = value(lang);
    else if (std::strcmp(a, "--module") == 0) ok = value(module);
    else if (std::strcmp(a, "--overwrite") == 0) settings.overwriteOption = 1;
    else if (std::strcmp(a, "--silent") == 0) settings.silent = 1;
    else if (std::strcmp(a, "--mode") == 0) ok = value(v) && ParseNumber(v, &settings.mode);
    else if (std::strcmp(a, "--intro-style") == 0) ok = value(v) && ParseNumber(v, &settings.introStyle);
    else if (std::strcmp(a, "--intro-caption") == 0) { ok = value(v); if (ok) settings.introCaption = Ansi(v); }
    else if (std::strcmp(a, "--intro-text") == 0) { ok = value(v); if (ok) settings.introText = Ansi(v); }
    else if (std::strcmp(a, "--about") == 0) { ok = value(v); if (ok) settings.aboutText = Ansi(v); }
    else if (std::strcmp(a, "--target") == 0) { ok = value(v) && TargetFolder(v, &settings.targetFolder); }
    else if (std::strcmp(a, "--run") == 0) { ok = value(v); if (ok) settings.runCommand = Ansi(v); }
    else if (std::strcmp(a, "--mode2-command") == 0) { ok = value(v); if (ok) settings.mode2Command = Ansi(v); }
    else if (std::strcmp(a, "--mode2-command2") == 0) { ok = value(v); if (ok) settings.mode2Command2 = Ansi(v); }
    else if (a[0] == '-' && a[1] != '\0') return Fail(std::string("unknown option ") + a);
    else if (output == nullptr) output = a;
    else return Fail("only one output file may be given");
    if (!ok) return Fail(std::string("option ") + a + " needs a valid value");
  }
  // Tested after the loop, so that options and the output name may come in any order.
  if (lang == nullptr) return Fail("a language file is needed (--lang FILE)");
  if (output == nullptr) return Fail("no output file given");

  char langPath[kPathSize];
  char outPath[kPathSize];
  char modulePath[kPathSize];
  if (!LanguageFile(lang, langPath, sizeof langPath))
    return Fail(std::string("no language file ") + lang + " (give a file, or en or de)");
  plat::FromNativePath(output, outPath, sizeof outPath);
  const bool windows = module != nullptr && std::strcmp(module, "win32") == 0;
  // The words win32 and linux name the modules beside this program, and no --module means linux. A
  // module file that itself has such a name can be given with a path, as "./linux".
  if (module != nullptr && !windows && std::strcmp(module, "linux") != 0) {
    plat::FromNativePath(module, modulePath, sizeof modulePath);
  } else {
    char self[kPathSize] = "";
    plat::ModulePath(self, sizeof self);
    CopyFolderPart(self, modulePath, sizeof modulePath);
    AppendText(modulePath, sizeof modulePath, windows ? "vlrsfx.exe" : "vlrsfx");
  }

  std::vector<u8> languageText;
  // The bytes read here are what goes into the data block. The check below opens the file again by
  // its path, because ProfileText works on a file and not on memory.
  if (!pack::ReadFileBytes(langPath, &languageText)) {
    return Fail(std::string("cannot read the language file ") + lang);
  }
  std::string error;
  // Comes before WriteSfxFile, so a refused language file leaves an existing output file as it
  // was.
  if (!CheckLanguageFile(langPath, &error)) return Fail(error);
  if (!pack::WriteSfxFile(modulePath, languageText, settings, outPath, &error)) return Fail(error);
  return 0;
}

}  // namespace vlr::tool
