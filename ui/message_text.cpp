// Formatting the language table's messages (see message_text.h).
#include "ui/message_text.h"

namespace vlr::ui {
namespace {

// Appends bytes to a bounded output, always leaving room for the terminator.
struct Output {
  char* out;
  std::size_t size;
  // Characters written so far, without the terminator. It stays below size when size is not 0, so
  // out[length] is a valid place for the terminator.
  std::size_t length = 0;

  void Put(char c) {
    // A size of 4 takes three characters; what comes after them is dropped silently.
    if (length + 1 < size) out[length++] = c;
  }
  void Put(const char* begin, const char* end) {
    while (begin < end) Put(*begin++);
  }
  void PutText(const char* text) {
    while (*text) Put(*text++);
  }
  void PutNumber(u32 value, bool isSigned) {
    // Ten digits are enough for 4294967295, and the sign is written separately.
    char digits[12];
    int n = 0;
    bool negative = isSigned && static_cast<i32>(value) < 0;
    // Unsigned subtraction also handles the smallest value: 0x80000000 gives 2147483648, which a
    // signed negation could not hold.
    u32 magnitude = negative ? 0u - value : value;
    // Runs at least once so that 0 gives "0". The digits are produced lowest first and written out
    // in reverse.
    do {
      digits[n++] = static_cast<char>('0' + magnitude % 10);
      magnitude /= 10;
    } while (magnitude != 0);
    if (negative) Put('-');
    while (n > 0) Put(digits[--n]);
  }
};

}  // namespace

void FormatMessageText(char* out, std::size_t size, const char* format,
                       std::initializer_list<MessageArg> args) {
  if (out == nullptr || size == 0) return;
  Output o{out, size};
  const MessageArg* next = args.begin();
  const char* p = format ? format : "";
  while (*p) {
    if (*p != '%') {
      o.Put(*p++);
      continue;
    }
    if (p[1] == '%') {
      o.Put('%');
      p += 2;
      continue;
    }
    const char* conversion = p + 1;
    if (*conversion == 'l') ++conversion;
    char kind = *conversion;
    bool wantsText = kind == 's';
    bool wantsNumber = kind == 'u' || kind == 'd' || kind == 'i';
    bool haveArg = next != args.end() && ((wantsText && next->text != nullptr) ||
                                          (wantsNumber && next->text == nullptr));
    if ((!wantsText && !wantsNumber) || !haveArg) {
      // Just the percent sign is copied; the rest follows as ordinary text and the argument stays
      // in line. "%x %s" with the text "a" therefore gives "%x a". A lone "%" at the end also
      // lands here.
      o.Put('%');  // not ours, or no argument for it: copy as written
      ++p;
      continue;
    }
    if (wantsText) {
      o.PutText(next->text);
    } else {
      o.PutNumber(next->number, kind != 'u');
    }
    ++next;
    p = conversion + 1;
  }
  out[o.length] = '\0';
}

// Picks arguments by their digit, not in sequence, so a translated text may reorder or repeat
// them: "%2 %1" with "a" and "b" gives "b a". A single digit is read, so "%10" is insert 1
// followed by "0".
void FormatInserts(char* out, std::size_t size, const char* format,
                   std::initializer_list<const char*> args) {
  if (out == nullptr || size == 0) return;
  Output o{out, size};
  const char* p = format ? format : "";
  while (*p) {
    if (p[0] == '%' && p[1] == '%') {
      o.Put('%');
      p += 2;
      continue;
    }
    if (p[0] == '%' && p[1] >= '1' && p[1] <= '9' &&
        static_cast<std::size_t>(p[1] - '1') < args.size()) {
      const char* arg = args.begin()[p[1] - '1'];
      o.PutText(arg ? arg : "");
      p += 2;
      if (*p == '!') {
        // "%3!d! KB" with "12" gives "12 KB". Without a closing "!" nothing is skipped and the
        // mark is copied as text.
        const char* end = p + 1;
        while (*end && *end != '!') ++end;
        if (*end == '!') p = end + 1;
      }
      continue;
    }
    o.Put(*p++);
  }
  out[o.length] = '\0';
}

}  // namespace vlr::ui
