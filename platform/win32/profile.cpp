// The profile-string (INI) reader: the system's own.
#include "platform/win32/internal.h"

#include <cstring>

#include "platform/platform.h"

namespace vlr::plat {

// Reads one INI value through the system into out and returns its length, with a null fallback
// read as empty text.
std::size_t ProfileText(const char* section, const char* key, const char* fallback,
                        char* out, std::size_t size, const char* path) {
  if (size == 0) return 0;
  const DWORD length = GetPrivateProfileStringA(section, key, fallback != nullptr ? fallback : "",
                                                out, size > 0xFFFF ? 0xFFFF : static_cast<DWORD>(size),
                                                path);
  // Ends the text within out whatever length came back; size is at least 1 here.
  out[length < size ? length : size - 1] = '\0';
  return std::strlen(out);
}

}  // namespace vlr::plat
