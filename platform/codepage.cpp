// Code pages. Texts inside the system are bytes of the ANSI code page, as on Windows; the
// layer picks the ANSI and OEM pages from the locale the way a Windows system installed
// for that language would (table below; VLR_ANSI_CP and VLR_OEM_CP override either), and
// converts with iconv: OEM and UTF-16LE to ANSI for the engine, ANSI to and from the
// locale's charset for file names and the terminal. A character that the target cannot
// hold, or input that is not valid in its source, becomes '?'.
//
// Per-byte work (upper-casing, OEM to ANSI, lead bytes) runs on 256-entry tables built
// once from iconv and the C.UTF-8 locale's case mapping, so selection over thousands of
// names stays cheap. The double-byte pages 932, 936, 949 and 950 step by characters with
// their lead-byte ranges; their double-byte characters are never upper-cased.
#include <errno.h>
#include <iconv.h>
#include <locale.h>
#include <wctype.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/internal.h"
#include "platform/platform.h"

namespace vlr::plat {
namespace {

const iconv_t kNoConverter = reinterpret_cast<iconv_t>(-1);

enum class Source { Ansi, Local, Utf16 };

struct CodePageState {
  bool ready = false;
  u32 ansi = 1252;           // the ANSI page in use
  u32 oem = 437;             // the OEM page in use
  bool doubleByte = false;   // ansi is one of 932, 936, 949, 950
  bool localUtf8 = true;     // the locale's charset is UTF-8
  bool oemIdentity = true;   // OEM to ANSI changes nothing
  u8 lead[256] = {};         // 1 for the lead bytes of ansi
  u8 upper[256] = {};        // upper-case byte for a single-byte character of ansi
  u8 oemToAnsi[256] = {};    // ANSI byte for an OEM byte ('?' when there is none)
  char localCharset[48] = "UTF-8";
  iconv_t toLocal = kNoConverter;    // ansi -> locale charset
  iconv_t fromLocal = kNoConverter;  // locale charset -> ansi
  iconv_t fromUtf16 = kNoConverter;  // UTF-16LE -> ansi
};

CodePageState gState;

void PageName(u32 page, char* out, std::size_t size) { std::snprintf(out, size, "CP%u", page); }

iconv_t OpenConverter(const char* to, const char* from) { return ::iconv_open(to, from); }

void CloseConverter(iconv_t* cd) {
  if (*cd != kNoConverter) ::iconv_close(*cd);
  *cd = kNoConverter;
}

bool PageSupported(u32 page) {
  char name[16];
  PageName(page, name, sizeof name);
  iconv_t cd = OpenConverter("UTF-32LE", name);
  if (cd == kNoConverter) return false;
  ::iconv_close(cd);
  return true;
}

// One byte of a single-byte page to a code point, and back; false when there is none.
bool ByteToCode(iconv_t cd, u8 byte, u32* code) {
  char in = static_cast<char>(byte);
  char* inPtr = &in;
  std::size_t inLeft = 1;
  u8 out[8];
  char* outPtr = reinterpret_cast<char*>(out);
  std::size_t outLeft = sizeof out;
  ::iconv(cd, nullptr, nullptr, nullptr, nullptr);
  if (::iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft) == static_cast<std::size_t>(-1) ||
      sizeof out - outLeft != 4)
    return false;
  *code = out[0] | (u32{out[1]} << 8) | (u32{out[2]} << 16) | (u32{out[3]} << 24);
  return true;
}

bool CodeToByte(iconv_t cd, u32 code, u8* byte) {
  u8 in[4] = {static_cast<u8>(code), static_cast<u8>(code >> 8), static_cast<u8>(code >> 16),
              static_cast<u8>(code >> 24)};
  char* inPtr = reinterpret_cast<char*>(in);
  std::size_t inLeft = sizeof in;
  char out[8];
  char* outPtr = out;
  std::size_t outLeft = sizeof out;
  ::iconv(cd, nullptr, nullptr, nullptr, nullptr);
  if (::iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft) == static_cast<std::size_t>(-1))
    return false;
  ::iconv(cd, nullptr, nullptr, &outPtr, &outLeft);  // pending output of stateful pages
  if (sizeof out - outLeft != 1) return false;
  *byte = static_cast<u8>(out[0]);
  return true;
}

bool IsDoubleBytePage(u32 page) {
  return page == 932 || page == 936 || page == 949 || page == 950;
}

void BuildTables(CodePageState& s) {
  s.doubleByte = IsDoubleBytePage(s.ansi);
  for (int b = 0; b < 256; ++b) {
    s.lead[b] = 0;
    if (s.ansi == 932) s.lead[b] = (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC);
    else if (s.doubleByte) s.lead[b] = b >= 0x81 && b <= 0xFE;
    s.upper[b] = static_cast<u8>(b >= 'a' && b <= 'z' ? b - 32 : b);
  }
  char ansiName[16], oemName[16];
  PageName(s.ansi, ansiName, sizeof ansiName);
  PageName(s.oem, oemName, sizeof oemName);
  iconv_t ansiToCode = OpenConverter("UTF-32LE", ansiName);
  iconv_t codeToAnsi = OpenConverter(ansiName, "UTF-32LE");
  // Upper-casing of the single-byte pages follows Unicode's case mapping of each
  // character, kept only where the upper-case character exists in the page.
  static locale_t unicode = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", nullptr);
  if (!s.doubleByte && unicode != nullptr && ansiToCode != kNoConverter &&
      codeToAnsi != kNoConverter) {
    for (int b = 0x80; b < 256; ++b) {
      u32 code;
      u8 upper;
      if (ByteToCode(ansiToCode, static_cast<u8>(b), &code) &&
          CodeToByte(codeToAnsi,
                     static_cast<u32>(::towupper_l(static_cast<wint_t>(code), unicode)),
                     &upper))
        s.upper[b] = upper;
    }
  }
  s.oemIdentity = s.oem == s.ansi;
  iconv_t oemToCode = s.oemIdentity ? kNoConverter : OpenConverter("UTF-32LE", oemName);
  for (int b = 0; b < 256; ++b) {
    u32 code;
    u8 ansi = '?';
    if (s.oemIdentity) ansi = static_cast<u8>(b);
    else if (oemToCode != kNoConverter && codeToAnsi != kNoConverter) {
      if (!(ByteToCode(oemToCode, static_cast<u8>(b), &code) && CodeToByte(codeToAnsi, code, &ansi)))
        ansi = '?';
    } else if (b < 0x80) {
      ansi = static_cast<u8>(b);  // no converter for this OEM page: ASCII only
    }
    s.oemToAnsi[b] = ansi;
  }
  CloseConverter(&oemToCode);
  CloseConverter(&ansiToCode);
  CloseConverter(&codeToAnsi);

  CloseConverter(&s.toLocal);
  CloseConverter(&s.fromLocal);
  CloseConverter(&s.fromUtf16);
  s.toLocal = OpenConverter(s.localCharset, ansiName);
  s.fromLocal = OpenConverter(ansiName, s.localCharset);
  s.fromUtf16 = OpenConverter(ansiName, "UTF-16LE");
}

const char* LocaleName() {
  static const char* const kVariables[] = {"LC_ALL", "LC_CTYPE", "LANG"};
  for (const char* variable : kVariables) {
    const char* value = std::getenv(variable);
    if (value != nullptr && value[0] != '\0') return value;
  }
  return "C";
}

// The charset of the locale's name ("de_DE.ISO-8859-1" -> ISO-8859-1); UTF-8 when the name
// gives none or the system cannot convert it.
void ChooseLocalCharset(CodePageState& s) {
  const char* name = LocaleName();
  const char* dot = std::strchr(name, '.');
  std::strcpy(s.localCharset, "UTF-8");
  if (dot != nullptr) {
    std::size_t length = std::strcspn(dot + 1, "@");
    if (length > 0 && length < sizeof s.localCharset) {
      char charset[sizeof s.localCharset];
      std::memcpy(charset, dot + 1, length);
      charset[length] = '\0';
      iconv_t cd = OpenConverter(charset, "CP1252");
      if (cd != kNoConverter) {
        ::iconv_close(cd);
        std::strcpy(s.localCharset, charset);
      }
    }
  }
  const char* c = s.localCharset;
  s.localUtf8 = (c[0] | 0x20) == 'u' && (c[1] | 0x20) == 't' && (c[2] | 0x20) == 'f' &&
                (std::strcmp(c + 3, "8") == 0 || std::strcmp(c + 3, "-8") == 0);
}

u32 PageFromEnvironment(const char* variable) {
  const char* value = std::getenv(variable);
  if (value == nullptr || value[0] == '\0') return 0;
  char* end = nullptr;
  const unsigned long page = std::strtoul(value, &end, 10);
  return *end == '\0' && page > 0 && page < 65536 ? static_cast<u32>(page) : 0;
}

CodePageState& State() {
  CodePageState& s = gState;
  if (s.ready) return s;
  s.ready = true;
  ChooseLocalCharset(s);
  CodePagesForLocale(LocaleName(), &s.ansi, &s.oem);
  if (const u32 page = PageFromEnvironment("VLR_ANSI_CP"); page && PageSupported(page))
    s.ansi = page;
  if (const u32 page = PageFromEnvironment("VLR_OEM_CP")) s.oem = page;
  if (!PageSupported(s.ansi)) s.ansi = 1252;
  BuildTables(s);
  return s;
}

// Bytes taken by the character that iconv could not convert.
std::size_t StepOver(const CodePageState& s, Source kind, const char* p, std::size_t left) {
  const u8 first = static_cast<u8>(p[0]);
  switch (kind) {
    case Source::Utf16: {
      if (left < 2) return left;
      const u32 unit = first | (u32{static_cast<u8>(p[1])} << 8);
      if (unit >= 0xD800 && unit < 0xDC00 && left >= 4) {
        const u32 next = static_cast<u8>(p[2]) | (u32{static_cast<u8>(p[3])} << 8);
        if (next >= 0xDC00 && next < 0xE000) return 4;
      }
      return 2;
    }
    case Source::Ansi:
      return s.doubleByte && s.lead[first] && left >= 2 ? 2 : 1;
    case Source::Local: {
      if (!s.localUtf8) return 1;
      std::size_t step = 1;
      const std::size_t expected = first >= 0xF0 ? 4 : first >= 0xE0 ? 3 : first >= 0xC0 ? 2 : 1;
      while (step < expected && step < left && (static_cast<u8>(p[step]) & 0xC0) == 0x80) ++step;
      return step;
    }
  }
  return 1;
}

// Converts length bytes into out (at most size - 1, terminated); *written gets the bytes
// written. False when the text did not fit whole.
bool Convert(iconv_t cd, Source kind, const char* in, std::size_t length, char* out,
             std::size_t size, std::size_t* written) {
  const CodePageState& s = State();
  *written = 0;
  if (size == 0) return length == 0;
  char* o = out;
  std::size_t outLeft = size - 1;
  char* i = const_cast<char*>(in);
  std::size_t inLeft = length;
  bool whole = true;
  if (cd != kNoConverter) ::iconv(cd, nullptr, nullptr, nullptr, nullptr);
  while (inLeft > 0) {
    if (cd != kNoConverter &&
        ::iconv(cd, &i, &inLeft, &o, &outLeft) != static_cast<std::size_t>(-1))
      break;
    if (cd != kNoConverter && errno == E2BIG) {
      whole = false;
      break;
    }
    // A character that cannot be converted (or no converter: ASCII passes).
    if (outLeft == 0) {
      whole = false;
      break;
    }
    const std::size_t step = StepOver(s, kind, i, inLeft);
    const u8 first = static_cast<u8>(i[0]);
    const bool ascii = cd == kNoConverter && step == (kind == Source::Utf16 ? 2u : 1u) &&
                       first < 0x80 && (kind != Source::Utf16 || i[1] == 0);
    *o++ = ascii ? static_cast<char>(first) : '?';
    --outLeft;
    i += step;
    inLeft -= step;
  }
  if (cd != kNoConverter && whole) ::iconv(cd, nullptr, nullptr, &o, &outLeft);
  *o = '\0';
  *written = static_cast<std::size_t>(o - out);
  return whole;
}

struct LocaleEntry {
  const char* name;  // language, or language_TERRITORY, or language@modifier
  u16 ansi;
  u16 oem;
};

// The ANSI and OEM pages Windows installs for each language (territory entries first).
constexpr LocaleEntry kLocales[] = {
    {"en_GB", 1252, 850}, {"en_IE", 1252, 850}, {"en_AU", 1252, 850}, {"en_NZ", 1252, 850},
    {"en_CA", 1252, 850}, {"zh_TW", 950, 950},  {"zh_HK", 950, 950},  {"zh_MO", 950, 950},
    {"sr@latin", 1250, 852},
    {"en", 1252, 437},
    {"de", 1252, 850}, {"fr", 1252, 850}, {"es", 1252, 850}, {"it", 1252, 850},
    {"nl", 1252, 850}, {"pt", 1252, 850}, {"sv", 1252, 850}, {"da", 1252, 850},
    {"no", 1252, 850}, {"nb", 1252, 850}, {"nn", 1252, 850}, {"fi", 1252, 850},
    {"is", 1252, 850}, {"ca", 1252, 850}, {"eu", 1252, 850}, {"gl", 1252, 850},
    {"ga", 1252, 850}, {"af", 1252, 850}, {"id", 1252, 850}, {"ms", 1252, 850},
    {"sw", 1252, 437}, {"fo", 1252, 850}, {"lb", 1252, 850}, {"rm", 1252, 850},
    {"fy", 1252, 850}, {"gd", 1252, 850}, {"cy", 1252, 850}, {"br", 1252, 850},
    {"oc", 1252, 850},
    {"ru", 1251, 866}, {"uk", 1251, 866}, {"be", 1251, 866}, {"bg", 1251, 866},
    {"mk", 1251, 866}, {"kk", 1251, 866}, {"ky", 1251, 866}, {"tt", 1251, 866},
    {"mn", 1251, 866}, {"ba", 1251, 866}, {"sr", 1251, 855},
    {"pl", 1250, 852}, {"cs", 1250, 852}, {"sk", 1250, 852}, {"hu", 1250, 852},
    {"hr", 1250, 852}, {"sl", 1250, 852}, {"ro", 1250, 852}, {"sq", 1250, 852},
    {"bs", 1250, 852},
    {"el", 1253, 737},
    {"tr", 1254, 857}, {"az", 1254, 857}, {"uz", 1254, 857},
    {"he", 1255, 862}, {"yi", 1255, 862},
    {"ar", 1256, 720}, {"fa", 1256, 720}, {"ur", 1256, 720}, {"ps", 1256, 720},
    {"et", 1257, 775}, {"lv", 1257, 775}, {"lt", 1257, 775},
    {"vi", 1258, 1258},
    {"th", 874, 874},
    {"ja", 932, 932},
    {"zh", 936, 936},
    {"ko", 949, 949},
};

}  // namespace

void CodePagesForLocale(const char* locale, u32* ansi, u32* oem) {
  *ansi = 1252;
  *oem = 437;
  if (locale == nullptr) return;
  const std::size_t language = std::strcspn(locale, "_.@");
  const std::size_t territoryEnd = std::strcspn(locale, ".@");
  const char* modifier = std::strchr(locale, '@');
  for (const LocaleEntry& e : kLocales) {
    const char* sep = std::strpbrk(e.name, "_@");
    const std::size_t nameLanguage = sep ? static_cast<std::size_t>(sep - e.name) : std::strlen(e.name);
    if (nameLanguage != language || std::strncmp(e.name, locale, language) != 0) continue;
    if (sep != nullptr && *sep == '_' &&
        (territoryEnd != std::strlen(e.name) || std::strncmp(e.name, locale, territoryEnd) != 0))
      continue;
    if (sep != nullptr && *sep == '@' && (modifier == nullptr || std::strcmp(modifier, sep) != 0))
      continue;
    *ansi = e.ansi;
    *oem = e.oem;
    return;
  }
}

bool SetCodePages(u32 ansi, u32 oem) {
  CodePageState& s = State();
  if (!PageSupported(ansi)) return false;
  s.ansi = ansi;
  s.oem = oem;
  BuildTables(s);
  return true;
}

u32 AnsiCodePage() { return State().ansi; }
u32 OemCodePage() { return State().oem; }

bool IsLeadByte(u8 byte) { return State().lead[byte] != 0; }

const char* CharNext(const char* p) {
  const CodePageState& s = State();
  if (*p == '\0') return p;
  return s.doubleByte && s.lead[static_cast<u8>(*p)] && p[1] != '\0' ? p + 2 : p + 1;
}

const char* CharPrev(const char* start, const char* p) {
  const CodePageState& s = State();
  if (p <= start) return start;
  if (!s.doubleByte) return p - 1;
  // Only a walk from the start tells lead bytes from trail bytes.
  const char* previous = start;
  for (const char* q = start; q < p;) {
    previous = q;
    q = CharNext(q);
    if (q == previous) break;  // terminator before p
  }
  return previous;
}

void UpperCase(char* text) {
  const CodePageState& s = State();
  for (u8* p = reinterpret_cast<u8*>(text); *p;) {
    if (s.doubleByte && s.lead[*p] && p[1]) {
      p += 2;
      continue;
    }
    *p = s.upper[*p];
    ++p;
  }
}

int CompareNoCase(const char* a, const char* b) {
  const CodePageState& s = State();
  const u8* x = reinterpret_cast<const u8*>(a);
  const u8* y = reinterpret_cast<const u8*>(b);
  for (;;) {
    const bool pairX = s.doubleByte && s.lead[*x] && x[1];
    const bool pairY = s.doubleByte && s.lead[*y] && y[1];
    if (pairX || pairY) {
      // Double-byte characters compare as they are.
      if (x[0] != y[0]) return x[0] - y[0];
      if (x[1] != y[1]) return x[1] - y[1];
      x += 2;
      y += 2;
      continue;
    }
    const int cx = s.upper[*x], cy = s.upper[*y];
    if (cx != cy) return cx - cy;
    if (cx == 0) return 0;
    ++x;
    ++y;
  }
}

void OemToAnsi(char* text, std::size_t length) {
  const CodePageState& s = State();
  if (s.oemIdentity) return;
  for (std::size_t i = 0; i < length; ++i)
    text[i] = static_cast<char>(s.oemToAnsi[static_cast<u8>(text[i])]);
}

std::size_t Utf16ToAnsi(const u8* source, std::size_t count, char* out, std::size_t size) {
  std::size_t written;
  Convert(State().fromUtf16, Source::Utf16, reinterpret_cast<const char*>(source), count * 2,
          out, size, &written);
  return written;
}

std::size_t AnsiToLocal(const char* text, char* out, std::size_t size) {
  std::size_t written;
  Convert(State().toLocal, Source::Ansi, text, std::strlen(text), out, size, &written);
  return written;
}

std::size_t LocalToAnsi(const char* text, char* out, std::size_t size) {
  std::size_t written;
  Convert(State().fromLocal, Source::Local, text, std::strlen(text), out, size, &written);
  return written;
}

namespace detail {
bool AnsiToLocalWhole(const char* text, char* out, std::size_t size) {
  std::size_t written;
  return Convert(State().toLocal, Source::Ansi, text, std::strlen(text), out, size, &written);
}

bool LocalToAnsiWhole(const char* text, char* out, std::size_t size) {
  std::size_t written;
  return Convert(State().fromLocal, Source::Local, text, std::strlen(text), out, size, &written);
}
}  // namespace detail

}  // namespace vlr::plat
