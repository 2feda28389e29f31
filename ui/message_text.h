// Formatting of the language table's messages with their arguments.
//
// The messages come from the data block, so their conversions are not trusted to match
// the arguments a caller passes: a printf-style formatter would read arguments that were
// never passed for an extra "%s" or "%n". FormatMessageText understands only the
// conversions our messages use ("%s", "%u", "%lu", "%d", "%ld", "%i", "%%") and takes an
// argument for one only when an argument of the right kind is next in line; any other
// conversion, or one without its argument, is copied as written. For messages whose
// conversions match their arguments the result is what printf would give.
#pragma once

#include <initializer_list>

#include "common/types.h"

namespace vlr::ui {

struct MessageArg {
  const char* text;  // non-null: a text argument (%s)
  u32 number;        // a number argument (%u, %lu, %d, %i) when text is null
};

inline MessageArg TextArg(const char* text) { return {text ? text : "", 0}; }
inline MessageArg NumberArg(u32 number) { return {nullptr, number}; }

// Writes the formatted message into out (cut to size - 1 characters and terminated).
void FormatMessageText(char* out, std::size_t size, const char* format,
                       std::initializer_list<MessageArg> args);

// The inserts "%1" to "%9" of the replace question's texts, each optionally followed by a
// "!format!" part (the arguments come already formatted as texts, so the part is dropped),
// and "%%" for a percent sign. An insert without its argument, or any other "%" sequence,
// is copied as written.
void FormatInserts(char* out, std::size_t size, const char* format,
                   std::initializer_list<const char*> args);

}  // namespace vlr::ui
