// Folder macros of target folders and the special folders behind them (see folders.h).
#include "shell/folders.h"

#include <cstring>

#include "common/path.h"
#include "common/text.h"

namespace vlr::shell {
namespace {

// These are the Windows shell's own CSIDL numbers and go unchanged to plat::SpecialFolder, so they
// cannot be renumbered.
constexpr u32 kCsidlDocuments = 5;
constexpr u32 kCsidlAppData = 26;
constexpr u32 kCsidlLocalAppData = 28;
constexpr u32 kCsidlWindows = 36;
constexpr u32 kCsidlSystem = 37;
constexpr u32 kCsidlPrograms = 38;
constexpr u32 kCsidlCommonFiles = 43;
constexpr u32 kNoCsidl = 0xFFFFFFFF;  // "%Temp%": the temporary path, never the shell

// The name includes both percent signs; the closing one stops a longer word with the same
// beginning from matching.
struct Macro {
  const char* name;
  u32 csidl;
};

// In the order in which they are tried.
constexpr Macro kMacros[] = {
    {"%Programs%", kCsidlPrograms},   {"%CommonFiles%", kCsidlCommonFiles},
    {"%AppData%", kCsidlAppData},     {"%LocalAppData%", kCsidlLocalAppData},
    {"%Documents%", kCsidlDocuments}, {"%System%", kCsidlSystem},
    {"%Windows%", kCsidlWindows},     {"%Temp%", kNoCsidl},
};

constexpr const char* kVersionKey = "Software\\Microsoft\\Windows\\CurrentVersion";
constexpr const char* kShellFoldersKey =
    "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders";

}  // namespace

int ReadRegistryText(plat::RegistryRoot root, const char* key, const char* value,
                     const char* fallback, char* out, std::size_t size) {
  if (out == nullptr || size == 0) return 0;
  // Clearing the buffer first means a failed read without a fallback normally leaves an empty
  // text.
  std::memset(out, 0, size);
  if (key == nullptr) return 0;
  if (plat::ReadRegistry(root, key, value, out, size)) return 1;
  if (fallback) CopyText(out, size, fallback);
  return 0;
}

int GetSpecialFolder(u32 csidl, char* out, std::size_t size) {
  if (out == nullptr || size == 0) return 0;
  out[0] = '\0';
  char path[kPathSize] = "";
  // An empty path counts as a failure even when the call succeeds, and the fallbacks below are
  // then tried.
  if (plat::SpecialFolder(csidl, path, 261) && path[0] != '\0') {
    CopyText(out, size, path);
    return 1;
  }
  // The defaults suit the per-user folders, whose cases set only the value name; the two program
  // folders replace root and key as well.
  plat::RegistryRoot root = plat::kRootUser;
  const char* key = kShellFoldersKey;
  const char* value = nullptr;
  switch (csidl) {
    case kCsidlWindows:
      // The Windows and system folders have their own queries and return here without reaching the
      // registry.
      return plat::WindowsFolder(out, size) && out[0] != '\0' ? 1 : 0;
    case kCsidlSystem:
      return plat::SystemFolder(out, size) && out[0] != '\0' ? 1 : 0;
    case kCsidlPrograms: root = plat::kRootMachine; key = kVersionKey; value = "ProgramFilesDir"; break;
    case kCsidlCommonFiles: root = plat::kRootMachine; key = kVersionKey; value = "CommonFilesDir"; break;
    case kCsidlAppData: value = "AppData"; break;
    case kCsidlLocalAppData: value = "Local AppData"; break;
    case kCsidlDocuments: value = "Personal"; break;  // the user's documents folder
    default:
      return 0;
  }
  // Without the value the folder is unknown. Standing in the Windows folder for it would
  // send a program's files among the system's own, so the caller is told instead.
  char found[260];
  if (!ReadRegistryText(root, key, value, nullptr, found, sizeof found) || found[0] == '\0')
    return 0;
  CopyText(out, size, found);
  return 1;
}

int ExpandFolderMacro(const char* text, char* out, std::size_t size) {
  // Success with out untouched: DeriveStartupState passes an empty buffer, sees it still empty and
  // falls back to the module's own folder.
  if (text[0] == '\0') return 1;
  char upper[kPathSize];
  CopyText(upper, sizeof upper, text);
  ToUpper(upper);

  const Macro* found = nullptr;
  for (const Macro& macro : kMacros) {
    char name[32];
    CopyText(name, sizeof name, macro.name);
    ToUpper(name);
    // Only a match at the first character counts, so "C:\%Temp%" is copied as plain text.
    if (std::strstr(upper, name) == upper) {
      found = &macro;
      break;
    }
  }
  if (found == nullptr) {
    if (out != text) CopyText(out, size, text);
    return 1;
  }

  char folder[kPathSize] = "";
  bool ok = found->csidl == kNoCsidl ? plat::TempPath(folder, sizeof folder)
                                     : GetSpecialFolder(found->csidl, folder, sizeof folder) != 0;
  // On failure out has not been written yet.
  if (!ok) return 0;

  // For "%Programs%\Tools" the scan passes the closing percent sign and the backslashes, leaving
  // "Tools" to be appended to the folder.
  const char* rest = text + 1;
  while (*rest && *rest != '%') ++rest;
  if (*rest == '%') ++rest;
  while (*rest == '\\') ++rest;

  AddBackslash(folder);
  AppendText(folder, sizeof folder, rest);
  // The result is built in folder and copied last because rest still points into text, which may
  // be the same buffer as out.
  CopyText(out, size, folder);
  return 1;
}

}  // namespace vlr::shell
