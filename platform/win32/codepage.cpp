// Code pages from the system: the ANSI and OEM pages in force, character stepping over
// double-byte characters, upper case, and conversions through the system's converter.
#include "platform/win32/internal.h"

#include <cstring>
#include <new>

#include "platform/platform.h"

namespace vlr::plat {

using namespace detail;

namespace {

struct Pages {
  UINT ansi, oem;
  bool ready;
  u8 upper[256];  // each single byte's upper case in the ANSI page (itself where none)
};
Pages g_pages;

// Upper case per byte: the character's upper case where the page holds it as one byte.
void BuildUpper(Pages& p) {
  for (int b = 0; b < 256; ++b) {
    p.upper[b] = static_cast<u8>(b);
    const char in = static_cast<char>(b);
    if (b < 0x80) {
      if (b >= 'a' && b <= 'z') p.upper[b] = static_cast<u8>(b - 32);
      continue;
    }
    if (IsDBCSLeadByteEx(p.ansi, static_cast<BYTE>(b))) continue;
    wchar_t wide[2];
    if (MultiByteToWideChar(p.ansi, MB_ERR_INVALID_CHARS, &in, 1, wide, 2) != 1) continue;
    CharUpperBuffW(wide, 1);
    char out[4];
    BOOL usedDefault = FALSE;
    if (WideCharToMultiByte(p.ansi, WC_NO_BEST_FIT_CHARS, wide, 1, out, sizeof out, nullptr,
                            &usedDefault) == 1 &&
        !usedDefault) {
      p.upper[b] = static_cast<u8>(out[0]);
    }
  }
}

Pages& Current() {
  if (!g_pages.ready) {
    g_pages.ansi = GetACP();
    g_pages.oem = GetOEMCP();
    BuildUpper(g_pages);
    g_pages.ready = true;
  }
  return g_pages;
}

// ANSI or OEM text of length bytes to UTF-16 and on to the target page, '?' for what the
// target cannot hold; the result is cut to size - 1 bytes and terminated.
std::size_t Convert(UINT from, const char* text, int length, UINT to, char* out,
                    std::size_t size) {
  if (size == 0) return 0;
  out[0] = '\0';
  if (length == 0) return 0;
  wchar_t stack[512];
  wchar_t* wide = stack;
  const int needed = MultiByteToWideChar(from, 0, text, length, nullptr, 0);
  if (needed <= 0) return 0;
  if (needed > 512) wide = new (std::nothrow) wchar_t[static_cast<std::size_t>(needed)];
  if (wide == nullptr) return 0;
  MultiByteToWideChar(from, 0, text, length, wide, needed);
  const int written = WideCharToMultiByte(to, 0, wide, needed, out,
                                          static_cast<int>(size - 1), "?", nullptr);
  if (wide != stack) delete[] wide;
  const std::size_t end = written > 0 ? static_cast<std::size_t>(written) : 0;
  out[end] = '\0';
  return end;
}

}  // namespace

u32 AnsiCodePage() { return Current().ansi; }
u32 OemCodePage() { return Current().oem; }

bool SetCodePages(u32 ansi, u32 oem) {
  if (IsValidCodePage(ansi) == 0 || IsValidCodePage(oem) == 0) return false;
  Pages& p = Current();
  p.ansi = ansi;
  p.oem = oem;
  BuildUpper(p);
  return true;
}

bool IsLeadByte(u8 byte) { return IsDBCSLeadByteEx(Current().ansi, byte) != 0; }

const char* CharNext(const char* p) {
  if (*p == '\0') return p;
  if (IsLeadByte(static_cast<u8>(*p)) && p[1] != '\0') return p + 2;
  return p + 1;
}

const char* CharPrev(const char* start, const char* p) {
  if (p <= start) return start;
  // Step forward from the start: only that tells a trail byte from a lead byte.
  const char* at = start;
  for (;;) {
    const char* next = CharNext(at);
    if (next >= p || next == at) return at;
    at = next;
  }
}

void UpperCase(char* text) {
  const Pages& p = Current();
  for (char* at = text; *at != '\0';) {
    const char* next = CharNext(at);
    if (next == at + 1) *at = static_cast<char>(p.upper[static_cast<u8>(*at)]);
    at = const_cast<char*>(next);
  }
}

int CompareNoCase(const char* a, const char* b) {
  const Pages& p = Current();
  for (;; ++a, ++b) {
    const u8 x = p.upper[static_cast<u8>(*a)];
    const u8 y = p.upper[static_cast<u8>(*b)];
    if (x != y) return x < y ? -1 : 1;
    if (x == 0) return 0;
  }
}

void OemToAnsi(char* text, std::size_t length) {
  if (length == 0) return;
  const Pages& p = Current();
  char stack[1024];
  char* out = length < sizeof stack ? stack : new (std::nothrow) char[length * 2 + 1];
  if (out == nullptr) return;
  const std::size_t room = length < sizeof stack ? sizeof stack : length * 2 + 1;
  const std::size_t written = Convert(p.oem, text, static_cast<int>(length), p.ansi, out, room);
  // One byte in, one character out; a double-byte ANSI character cannot grow past the
  // place the OEM text had, so the result is cut to length.
  const std::size_t keep = written < length ? written : length;
  std::memcpy(text, out, keep);
  std::memset(text + keep, 0, length - keep);
  if (out != stack) delete[] out;
}

std::size_t Utf16ToAnsi(const u8* source, std::size_t count, char* out, std::size_t size) {
  if (size == 0) return 0;
  out[0] = '\0';
  if (count == 0) return 0;
  // The code units are little-endian in the source, whatever its alignment.
  wchar_t stack[512];
  wchar_t* wide = count <= 512 ? stack : new (std::nothrow) wchar_t[count];
  if (wide == nullptr) return 0;
  for (std::size_t i = 0; i < count; ++i)
    wide[i] = static_cast<wchar_t>(source[2 * i] | (source[2 * i + 1] << 8));
  const int written = WideCharToMultiByte(Current().ansi, 0, wide, static_cast<int>(count), out,
                                          static_cast<int>(size - 1), "?", nullptr);
  if (wide != stack) delete[] wide;
  const std::size_t end = written > 0 ? static_cast<std::size_t>(written) : 0;
  out[end] = '\0';
  return end;
}

// File names and the console of a Windows program speak the ANSI page: nothing to convert.
std::size_t AnsiToLocal(const char* text, char* out, std::size_t size) {
  if (size == 0) return 0;
  std::size_t length = std::strlen(text);
  if (length > size - 1) length = size - 1;
  std::memcpy(out, text, length);
  out[length] = '\0';
  return length;
}

std::size_t LocalToAnsi(const char* text, char* out, std::size_t size) {
  return AnsiToLocal(text, out, size);
}

}  // namespace vlr::plat
