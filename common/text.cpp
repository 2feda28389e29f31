// Bounded text helpers: every writer takes the destination's size and cuts a result that
// does not fit, always leaving a terminator when the size is at least 1.
#include "common/text.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/platform.h"

namespace vlr {

void CopyTextN(char* destination, std::size_t size, const char* source, std::size_t count) {
  if (size == 0) return;
  std::size_t length = 0;
  // Tested before each byte is read, so a source bounded by count needs no terminator. With size 4
  // and count 10, "abcdef" becomes "abc".
  const std::size_t limit = count < size - 1 ? count : size - 1;
  while (length < limit && source[length] != '\0') ++length;
  // The source may be the destination itself (in-place cuts).
  std::memmove(destination, source, length);
  destination[length] = '\0';
}

void CopyText(char* destination, std::size_t size, const char* source) {
  // The cast gives the largest size_t, so only size and the source's terminator limit the copy.
  CopyTextN(destination, size, source, static_cast<std::size_t>(-1));
}

void AppendText(char* destination, std::size_t size, const char* source) {
  const void* end = std::memchr(destination, '\0', size);
  if (end == nullptr) return;
  const std::size_t used = static_cast<std::size_t>(static_cast<const char*>(end) - destination);
  // The old terminator is overwritten: with size 8 and "abc" present, used is 3 and 5 bytes
  // remain, room for four characters and a terminator.
  CopyText(destination + used, size - used, source);
}

void FormatTextV(char* destination, std::size_t size, const char* format, std::va_list args) {
  if (size == 0) return;
  // Output that is too long returns a positive length and stays cut; only a formatting error
  // empties the text.
  if (std::vsnprintf(destination, size, format, args) < 0) destination[0] = '\0';
}

void FormatText(char* destination, std::size_t size, const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  FormatTextV(destination, size, format, args);
  va_end(args);
}

char* DuplicateText(const char* source) {
  const std::size_t length = std::strlen(source);
  char* copy = static_cast<char*>(std::malloc(length + 1));
  if (copy != nullptr) std::memcpy(copy, source, length + 1);
  return copy;
}

// Pairs with the malloc in DuplicateText; null is accepted.
void FreeText(char* text) { std::free(text); }

int BytesEqual(const void* a, const void* b, std::size_t count) {
  // An empty range counts as unequal, so a digest of zero length cannot match.
  return count >= 1 && std::memcmp(a, b, count) == 0 ? 1 : 0;
}

void ToUpper(char* text) { plat::UpperCase(text); }

int CompareNoCase(const char* a, const char* b) { return plat::CompareNoCase(a, b); }

void SlashesToBackslashes(char* text) {
  for (; *text; ++text)
    if (*text == '/') *text = '\\';
}

std::size_t TextLength(const char* text) { return std::strlen(text); }

}  // namespace vlr
