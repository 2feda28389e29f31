// Code pages. Texts inside the system are bytes of the ANSI code page, as on Windows; the
// layer picks the ANSI and OEM pages from the locale the way a Windows system installed
// for that language would (table below; VLR_ANSI_CP and VLR_OEM_CP override either).
//
// The common single-byte pages (Western, Central European and Cyrillic, with the pages of
// the language files we ship) are carried as tables generated at build time
// (codepage_tables.h), and UTF-8, the usual locale charset, is coded here; with those, no
// conversion touches the system's converter, so the module starts without loading its
// modules and works where it has none. Other pages and locale charsets go through iconv.
// A character that the target cannot hold, or input that is not valid in its source,
// becomes '?'.
//
// Per-byte work (upper-casing, OEM to ANSI, lead bytes) runs on 256-entry tables built
// once per page choice, so selection over thousands of names stays cheap. The double-byte
// pages 932, 936, 949 and 950 step by characters with their lead-byte ranges; their
// double-byte characters are never upper-cased.
#include <errno.h>
#include <iconv.h>
#include <locale.h>
#include <wctype.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "codepage_tables.h"
#include "platform/posix/internal.h"
#include "platform/platform.h"

namespace vlr::plat {
namespace {

const iconv_t kNoConverter = reinterpret_cast<iconv_t>(-1);

enum class Source { Ansi, Local, Utf16 };

struct CodePageState {
  bool ready = false;
  u32 ansi = 1252;           // the ANSI page in use
  u32 oem = 437;             // the OEM page in use
  // The carried table of the ANSI page, or null when iconv converts it.
  const tables::SingleBytePage* ansiTable = nullptr;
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

const tables::SingleBytePage* CarriedPage(u32 page) {
  for (const tables::SingleBytePage& table : tables::kSingleBytePages) {
    if (table.page == page) return &table;
  }
  return nullptr;
}

// The character of a byte of a carried page; false when the page has none there.
bool TableToCode(const tables::SingleBytePage& table, u8 byte, u32* code) {
  *code = byte < 0x80 ? byte : table.code[byte - 0x80];
  return byte == 0 || *code != 0;
}

// The byte of a carried page holding a character; false when it holds none.
bool TableToByte(const tables::SingleBytePage& table, u32 code, u8* byte) {
  if (code < 0x80) {
    *byte = static_cast<u8>(code);
    return true;
  }
  for (int i = 0; i < 128; ++i) {
    if (table.code[i] == code) {
      *byte = static_cast<u8>(0x80 + i);
      return true;
    }
  }
  return false;
}

bool PageSupported(u32 page) {
  if (CarriedPage(page) != nullptr) return true;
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

// The characters of one page for the per-byte tables: its carried table, else iconv.
class PageMap {
 public:
  explicit PageMap(u32 page) : table_(CarriedPage(page)) {
    if (table_ != nullptr) return;
    char name[16];
    PageName(page, name, sizeof name);
    toCode_ = OpenConverter("UTF-32LE", name);
    toByte_ = OpenConverter(name, "UTF-32LE");
  }
  ~PageMap() {
    CloseConverter(&toCode_);
    CloseConverter(&toByte_);
  }
  PageMap(const PageMap&) = delete;
  PageMap& operator=(const PageMap&) = delete;

  bool Known() const { return table_ != nullptr || (toCode_ != kNoConverter && toByte_ != kNoConverter); }
  bool Code(u8 byte, u32* code) const {
    return table_ != nullptr ? TableToCode(*table_, byte, code)
                             : toCode_ != kNoConverter && ByteToCode(toCode_, byte, code);
  }
  bool Byte(u32 code, u8* byte) const {
    return table_ != nullptr ? TableToByte(*table_, code, byte)
                             : toByte_ != kNoConverter && CodeToByte(toByte_, code, byte);
  }

 private:
  const tables::SingleBytePage* table_;
  iconv_t toCode_ = kNoConverter;
  iconv_t toByte_ = kNoConverter;
};

void BuildTables(CodePageState& s) {
  s.doubleByte = IsDoubleBytePage(s.ansi);
  s.ansiTable = CarriedPage(s.ansi);
  for (int b = 0; b < 256; ++b) {
    s.lead[b] = 0;
    if (s.ansi == 932) s.lead[b] = (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC);
    else if (s.doubleByte) s.lead[b] = b >= 0x81 && b <= 0xFE;
    s.upper[b] = static_cast<u8>(b >= 'a' && b <= 'z' ? b - 32 : b);
  }
  const PageMap ansi(s.ansi);
  // Upper-casing of the single-byte pages follows Unicode's case mapping of each
  // character, kept only where the upper-case character exists in the page: the carried
  // tables hold it, for the other pages the C.UTF-8 locale gives it.
  if (s.ansiTable != nullptr) {
    for (int b = 0x80; b < 256; ++b) s.upper[b] = s.ansiTable->upper[b - 0x80];
  } else if (!s.doubleByte && ansi.Known()) {
    static locale_t unicode = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", nullptr);
    for (int b = 0x80; b < 256 && unicode != nullptr; ++b) {
      u32 code;
      u8 upper;
      if (ansi.Code(static_cast<u8>(b), &code) &&
          ansi.Byte(static_cast<u32>(::towupper_l(static_cast<wint_t>(code), unicode)), &upper))
        s.upper[b] = upper;
    }
  }
  s.oemIdentity = s.oem == s.ansi;
  if (s.oemIdentity) {
    for (int b = 0; b < 256; ++b) s.oemToAnsi[b] = static_cast<u8>(b);
  } else {
    const PageMap oem(s.oem);
    const bool known = oem.Known() && ansi.Known();
    for (int b = 0; b < 256; ++b) {
      u32 code;
      u8 byte = '?';
      if (known) {
        if (!(oem.Code(static_cast<u8>(b), &code) && ansi.Byte(code, &byte))) byte = '?';
      } else if (b < 0x80) {
        byte = static_cast<u8>(b);  // no converter for this OEM page: ASCII only
      }
      s.oemToAnsi[b] = byte;
    }
  }

  CloseConverter(&s.toLocal);
  CloseConverter(&s.fromLocal);
  CloseConverter(&s.fromUtf16);
  if (s.ansiTable != nullptr && s.localUtf8) return;  // every conversion is coded here
  char ansiName[16];
  PageName(s.ansi, ansiName, sizeof ansiName);
  s.toLocal = OpenConverter(s.localCharset, ansiName);
  s.fromLocal = OpenConverter(ansiName, s.localCharset);
  if (s.ansiTable == nullptr) s.fromUtf16 = OpenConverter(ansiName, "UTF-16LE");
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
  s.localUtf8 = true;
  if (dot != nullptr) {
    std::size_t length = std::strcspn(dot + 1, "@");
    if (length > 0 && length < sizeof s.localCharset) {
      char charset[sizeof s.localCharset];
      std::memcpy(charset, dot + 1, length);
      charset[length] = '\0';
      const char* c = charset;
      const bool utf8 = (c[0] | 0x20) == 'u' && (c[1] | 0x20) == 't' && (c[2] | 0x20) == 'f' &&
                        (std::strcmp(c + 3, "8") == 0 || std::strcmp(c + 3, "-8") == 0);
      // Only a charset other than UTF-8 needs the system's converter.
      iconv_t cd = utf8 ? kNoConverter : OpenConverter(charset, "CP1252");
      if (cd != kNoConverter) {
        ::iconv_close(cd);
        std::strcpy(s.localCharset, charset);
        s.localUtf8 = false;
      }
    }
  }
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

// Converts length bytes into out (at most size - 1, terminated) through iconv; *written
// gets the bytes written. False when the text did not fit whole.
bool ConvertIconv(const CodePageState& s, iconv_t cd, Source kind, const char* in,
                  std::size_t length, char* out, std::size_t size, std::size_t* written) {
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

constexpr u32 kNoCharacter = 0xFFFFFFFF;

// One character of UTF-8 at p (left > 0 bytes); kNoCharacter for a sequence that is not
// valid (too short, overlong, a surrogate or beyond U+10FFFF). Returns the bytes taken.
std::size_t DecodeUtf8(const CodePageState& s, const u8* p, std::size_t left, u32* code) {
  const u8 first = p[0];
  if (first < 0x80) {
    *code = first;
    return 1;
  }
  const std::size_t length =
      first >= 0xF8 ? 0 : first >= 0xF0 ? 4 : first >= 0xE0 ? 3 : first >= 0xC0 ? 2 : 0;
  static constexpr u32 kMinimum[] = {0, 0, 0x80, 0x800, 0x10000};
  u32 value = first & (0x7F >> length);
  bool valid = length != 0 && length <= left;
  for (std::size_t k = 1; valid && k < length; ++k) {
    valid = (p[k] & 0xC0) == 0x80;
    value = value << 6 | (p[k] & 0x3F);
  }
  valid = valid && value >= kMinimum[length] && value <= 0x10FFFF &&
          (value < 0xD800 || value > 0xDFFF);
  if (valid) {
    *code = value;
    return length;
  }
  *code = kNoCharacter;
  return StepOver(s, Source::Local, reinterpret_cast<const char*>(p), left);
}

// Writes the character as UTF-8 into out; returns its length, 0 when room is too small.
std::size_t EncodeUtf8(u32 code, char* out, std::size_t room) {
  const std::size_t length = code < 0x80 ? 1 : code < 0x800 ? 2 : code < 0x10000 ? 3 : 4;
  if (length > room) return 0;
  if (length == 1) {
    out[0] = static_cast<char>(code);
    return 1;
  }
  static constexpr u8 kLead[] = {0, 0, 0xC0, 0xE0, 0xF0};
  for (std::size_t k = length - 1; k > 0; --k) {
    out[k] = static_cast<char>(0x80 | (code & 0x3F));
    code >>= 6;
  }
  out[0] = static_cast<char>(kLead[length] | code);
  return length;
}

// One character of the source at p (left > 0 bytes); kNoCharacter where it is not valid
// or has no character. Returns the bytes taken.
std::size_t DecodeOne(const CodePageState& s, Source kind, const u8* p, std::size_t left,
                      u32* code) {
  switch (kind) {
    case Source::Ansi:
      if (!TableToCode(*s.ansiTable, p[0], code)) *code = kNoCharacter;
      return 1;
    case Source::Utf16: {
      const std::size_t step = StepOver(s, kind, reinterpret_cast<const char*>(p), left);
      const u32 unit = left < 2 ? 0xD800 : p[0] | u32{p[1]} << 8;
      if (step == 4) {
        *code = 0x10000 + ((unit - 0xD800) << 10) + ((p[2] | u32{p[3]} << 8) - 0xDC00);
      } else {
        *code = unit >= 0xD800 && unit < 0xE000 ? kNoCharacter : unit;  // a lone surrogate
      }
      return step;
    }
    case Source::Local: return DecodeUtf8(s, p, left, code);
  }
  return 1;
}

// Converts between a carried ANSI page and UTF-8 or from UTF-16LE, like ConvertIconv.
bool ConvertDirect(const CodePageState& s, Source kind, const char* in, std::size_t length,
                   char* out, std::size_t size, std::size_t* written) {
  *written = 0;
  if (size == 0) return length == 0;
  const u8* i = reinterpret_cast<const u8*>(in);
  std::size_t inLeft = length;
  std::size_t o = 0;
  const std::size_t room = size - 1;
  bool whole = true;
  while (inLeft > 0) {
    u32 code;
    const std::size_t step = DecodeOne(s, kind, i, inLeft, &code);
    char bytes[4];
    std::size_t count = 1;
    bytes[0] = '?';
    if (code != kNoCharacter) {
      if (kind == Source::Ansi) {
        count = EncodeUtf8(code, bytes, sizeof bytes);
      } else {
        u8 byte;
        if (TableToByte(*s.ansiTable, code, &byte)) bytes[0] = static_cast<char>(byte);
      }
    }
    if (count > room - o) {
      whole = false;
      break;
    }
    std::memcpy(out + o, bytes, count);
    o += count;
    i += step;
    inLeft -= step;
  }
  out[o] = '\0';
  *written = o;
  return whole;
}

// Converts length bytes of the given source into out (at most size - 1, terminated): from
// ANSI to the locale charset, from that to ANSI, or from UTF-16LE to ANSI. *written gets
// the bytes written; false when the text did not fit whole.
bool Convert(Source kind, const char* in, std::size_t length, char* out, std::size_t size,
             std::size_t* written) {
  const CodePageState& s = State();
  if (s.ansiTable != nullptr && (kind == Source::Utf16 || s.localUtf8))
    return ConvertDirect(s, kind, in, length, out, size, written);
  iconv_t cd = kind == Source::Utf16 ? s.fromUtf16 : kind == Source::Ansi ? s.toLocal : s.fromLocal;
  return ConvertIconv(s, cd, kind, in, length, out, size, written);
}

// The name is held in the entry, not pointed to: a table of pointers would cost the module
// a load-time relocation per entry.
struct LocaleEntry {
  char name[9];  // language, or language_TERRITORY, or language@modifier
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
  Convert(Source::Utf16, reinterpret_cast<const char*>(source), count * 2,
          out, size, &written);
  return written;
}

std::size_t AnsiToLocal(const char* text, char* out, std::size_t size) {
  std::size_t written;
  Convert(Source::Ansi, text, std::strlen(text), out, size, &written);
  return written;
}

std::size_t LocalToAnsi(const char* text, char* out, std::size_t size) {
  std::size_t written;
  Convert(Source::Local, text, std::strlen(text), out, size, &written);
  return written;
}

bool LocalToAnsiExact(const char* text, char* out, std::size_t size) {
  std::size_t written;
  bool exact = Convert(Source::Local, text, std::strlen(text), out, size,
                       &written);
  if (exact) {
    // The way back shows every character that was replaced or mapped to a look-alike.
    const std::size_t length = std::strlen(text);
    char* back = static_cast<char*>(std::malloc(length + 1));
    std::size_t again;
    exact = back != nullptr &&
            Convert(Source::Ansi, out, written, back, length + 1, &again) &&
            again == length && std::memcmp(back, text, length) == 0;
    if (back != nullptr) {
      std::memset(back, 0, length + 1);
      std::free(back);
    }
  }
  if (!exact && size > 0) std::memset(out, 0, size);
  return exact;
}

namespace detail {
bool AnsiToLocalWhole(const char* text, char* out, std::size_t size) {
  std::size_t written;
  return Convert(Source::Ansi, text, std::strlen(text), out, size, &written);
}

bool LocalToAnsiWhole(const char* text, char* out, std::size_t size) {
  std::size_t written;
  return Convert(Source::Local, text, std::strlen(text), out, size, &written);
}
}  // namespace detail

}  // namespace vlr::plat
