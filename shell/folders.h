// Folder macros at the start of a target folder ("%Programs%\Tools" and the like) and the
// special folders behind them.
//
// A macro counts only at the very start of the text and is matched without regard to case;
// the folders come from the shell's special-folder service, with registry values and the
// system-folder queries as fallbacks, except "%Temp%", which is always the temporary path.
// A folder found nowhere is an error, never a stand-in such as the Windows folder.
#pragma once

#include "common/types.h"
#include "platform/platform.h"

namespace vlr::shell {

// Expands a macro at the start of text into out. 1 on success (also when no macro is
// recognised: out then receives a copy; an empty text leaves out untouched), 0 when the
// folder of a recognised macro could not be determined.
int ExpandFolderMacro(const char* text, char* out, std::size_t size);

// The folder of one special-folder number (CSIDL), with the registry and system-folder
// fallbacks. 1 on success, 0 when no folder could be given (a registry value that cannot
// be read included).
int GetSpecialFolder(u32 csidl, char* out, std::size_t size);

// Reads a text value from the registry. 1 when read; else 0 with fallback (when given)
// copied to out.
int ReadRegistryText(plat::RegistryRoot root, const char* key, const char* value,
                     const char* fallback, char* out, std::size_t size);

}  // namespace vlr::shell
