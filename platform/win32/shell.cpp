// The shell and the registry: special folders, registry text values and the "open" verb.
#include "platform/win32/internal.h"

#include <shlobj.h>

#include <cstring>

#include "platform/platform.h"

namespace vlr::plat {

using namespace detail;

// The shell's item list of the folder, its file-system path, and the list freed through
// the shell's allocator; false when the shell cannot answer.
bool SpecialFolder(u32 csidl, char* out, std::size_t size) {
  if (size == 0) return false;
  out[0] = '\0';
  IMalloc* allocator = nullptr;
  if (SHGetMalloc(&allocator) != S_OK || allocator == nullptr) return false;
  LPITEMIDLIST items = nullptr;
  char path[MAX_PATH + 1] = {};
  bool ok = SHGetSpecialFolderLocation(nullptr, static_cast<int>(csidl), &items) == S_OK &&
            items != nullptr;
  if (ok) {
    ok = SHGetPathFromIDListA(items, path) != 0 && path[0] != '\0';
    allocator->Free(items);
  }
  allocator->Release();
  if (!ok) {
    SetError(ERROR_FILE_NOT_FOUND);
    return false;
  }
  return CopyText(out, size, path);
}

bool ReadRegistry(RegistryRoot root, const char* key, const char* value, char* out,
                  std::size_t size) {
  if (size > 0) std::memset(out, 0, size);
  HKEY opened = nullptr;
  LONG status = RegOpenKeyExA(root == kRootUser ? HKEY_CURRENT_USER : HKEY_LOCAL_MACHINE, key,
                              0, KEY_QUERY_VALUE, &opened);
  if (status == ERROR_SUCCESS) {
    DWORD type = 0;
    DWORD bytes = size > 1 ? static_cast<DWORD>(size - 1) : 0;
    status = RegQueryValueExA(opened, value, nullptr, &type, reinterpret_cast<BYTE*>(out),
                              &bytes);
    RegCloseKey(opened);
    if (status == ERROR_SUCCESS && type != REG_SZ && type != REG_EXPAND_SZ)
      status = ERROR_INVALID_DATA;
  }
  if (status != ERROR_SUCCESS) {
    if (size > 0) std::memset(out, 0, size);
    SetError(static_cast<u32>(status));
    return false;
  }
  return true;  // terminated: the value took at most size - 1 bytes of a zeroed buffer
}

std::intptr_t ShellOpen(const char* file, const char* parameters) {
  HINSTANCE result = ShellExecuteA(nullptr, "open", file,
                                   parameters != nullptr && parameters[0] != '\0' ? parameters
                                                                                 : nullptr,
                                   nullptr, SW_SHOWNORMAL);
  return reinterpret_cast<std::intptr_t>(result);
}

}  // namespace vlr::plat
