// The profile-string reader: one value of an INI file, read with the matching rules of
// the Windows reader. Section and key names match without regard to case; blanks (spaces
// and tabs) around a section name, a key and a value are dropped; a value enclosed in a
// pair of double quotes or a pair of single quotes loses them; the value is cut to the
// buffer (size - 1 characters). Lines end with LF or CR LF. A line without '=' inside a
// section, and anything before the first section, is passed over. The first matching key
// of the first matching section wins. When the file, the section or the key is missing,
// the default is copied.
#include <cstdlib>
#include <cstring>

#include "platform/posix/internal.h"
#include "platform/platform.h"

namespace vlr::plat {
namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

struct Slice {
  const char* begin;
  const char* end;
};

Slice Trim(Slice s) {
  while (s.begin < s.end && IsBlank(*s.begin)) ++s.begin;
  while (s.end > s.begin && IsBlank(s.end[-1])) --s.end;
  return s;
}

// Case-insensitive comparison of a slice with a name, in the ANSI code page's rules.
bool SameName(Slice s, const char* name) {
  char copy[kMessageSize];
  std::size_t length = static_cast<std::size_t>(s.end - s.begin);
  if (length >= sizeof copy) length = sizeof copy - 1;
  std::memcpy(copy, s.begin, length);
  copy[length] = '\0';
  return CompareNoCase(copy, name) == 0;
}

// A value ends at a zero byte as it would in the Windows reader's buffer.
std::size_t CopyOut(const char* text, std::size_t length, char* out, std::size_t size) {
  if (const void* zero = std::memchr(text, '\0', length))
    length = static_cast<std::size_t>(static_cast<const char*>(zero) - text);
  if (length > size - 1) length = size - 1;
  std::memmove(out, text, length);
  out[length] = '\0';
  return length;
}

// The whole file in a heap buffer; nullptr when it cannot be read.
char* ReadWhole(const char* path, std::size_t* length) {
  const Handle file = Open(path, kAccessRead, kShareRead | kShareWrite, Disposition::OpenExisting);
  if (file == kInvalidHandle) return nullptr;
  const i64 size = Size(file);
  char* data = size >= 0 ? static_cast<char*>(std::malloc(static_cast<std::size_t>(size) + 1))
                         : nullptr;
  const i64 got = data ? Read(file, data, static_cast<std::size_t>(size)) : -1;
  Close(file);
  if (got < 0) {
    std::free(data);
    return nullptr;
  }
  *length = static_cast<std::size_t>(got);
  return data;
}

}  // namespace

std::size_t ProfileText(const char* section, const char* key, const char* fallback,
                        char* out, std::size_t size, const char* path) {
  if (size == 0) return 0;
  const char* fallbackText = fallback ? fallback : "";
  std::size_t length = 0;
  char* data = section && key ? ReadWhole(path, &length) : nullptr;
  if (data == nullptr) return CopyOut(fallbackText, std::strlen(fallbackText), out, size);

  bool inSection = false;
  const char* end = data + length;
  for (const char* line = data; line < end;) {
    const char* next = static_cast<const char*>(std::memchr(line, '\n', static_cast<std::size_t>(end - line)));
    Slice s{line, next ? next : end};
    line = next ? next + 1 : end;
    if (s.end > s.begin && s.end[-1] == '\r') --s.end;
    s = Trim(s);
    if (s.begin == s.end) continue;
    if (*s.begin == '[') {
      const char* close = static_cast<const char*>(std::memchr(s.begin, ']', static_cast<std::size_t>(s.end - s.begin)));
      if (close != nullptr) inSection = SameName(Trim({s.begin + 1, close}), section);
      continue;
    }
    if (!inSection) continue;
    const char* equals = static_cast<const char*>(std::memchr(s.begin, '=', static_cast<std::size_t>(s.end - s.begin)));
    if (equals == nullptr || !SameName(Trim({s.begin, equals}), key)) continue;
    Slice value = Trim({equals + 1, s.end});
    if (value.end - value.begin >= 2 && (*value.begin == '"' || *value.begin == '\'') &&
        value.end[-1] == *value.begin) {
      ++value.begin;
      --value.end;
    }
    const std::size_t copied =
        CopyOut(value.begin, static_cast<std::size_t>(value.end - value.begin), out, size);
    std::free(data);
    return copied;
  }
  std::free(data);
  return CopyOut(fallbackText, std::strlen(fallbackText), out, size);
}

}  // namespace vlr::plat
