// Times: DOS date and time <-> FILETIME, local <-> UTC, the clock, and user-locale texts
// for dates and times of day.
//
// FILETIME counts 100-nanosecond units since 1601-01-01. DOS dates and local file times
// are calendar values; the conversion to fields uses the proleptic Gregorian calendar with
// no time zone. Local <-> UTC applies the offset in force at the instant converted (the
// time zone rules of TZ or /etc/localtime, through localtime_r), not today's
// offset: a summer time stays a summer time whatever the date of the conversion. A local
// time that occurs twice when clocks go back is read as the later of the two instants
// (standard time); a local time that does not exist when clocks go forward is moved
// forward by the size of the jump (02:30 on the day of a one-hour jump is 03:30 summer
// time).
#include <langinfo.h>
#include <locale.h>
#include <time.h>

#include <cstring>

#include "platform/posix/internal.h"
#include "platform/platform.h"

namespace vlr::plat {
namespace {

using detail::kSecondsFrom1601To1970;
using detail::kTicksPerSecond;

constexpr i64 kSecondsPerDay = 86400;

// Days since 1970-01-01 of a Gregorian date, and back (the era-based method: 400-year
// eras of 146097 days, years starting in March so that the leap day comes last).
i64 DaysFromCivil(i64 year, unsigned month, unsigned day) {
  year -= month <= 2;
  const i64 era = (year >= 0 ? year : year - 399) / 400;
  const unsigned yearOfEra = static_cast<unsigned>(year - era * 400);
  const unsigned dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const unsigned dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  return era * 146097 + static_cast<i64>(dayOfEra) - 719468;
}

void CivilFromDays(i64 days, i64* year, unsigned* month, unsigned* day) {
  days += 719468;
  const i64 era = (days >= 0 ? days : days - 146096) / 146097;
  const unsigned dayOfEra = static_cast<unsigned>(days - era * 146097);
  const unsigned yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  const unsigned dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  const unsigned mp = (5 * dayOfYear + 2) / 153;
  *day = dayOfYear - (153 * mp + 2) / 5 + 1;
  *month = mp < 10 ? mp + 3 : mp - 9;
  *year = static_cast<i64>(yearOfEra) + era * 400 + (*month <= 2);
}

unsigned DaysInMonth(i64 year, unsigned month) {
  static const unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : kDays[month - 1];
}

// Seconds since 1970 of a file time read as a calendar value (no zone).
i64 SecondsOf(FileTime time) {
  return static_cast<i64>(time / kTicksPerSecond) - kSecondsFrom1601To1970;
}

FileTime FromSeconds(i64 seconds, FileTime fraction) {
  const i64 since1601 = seconds + kSecondsFrom1601To1970;
  return since1601 < 0 ? 0 : static_cast<FileTime>(since1601) * kTicksPerSecond + fraction;
}

tm FieldsOf(FileTime local) {
  const i64 seconds = SecondsOf(local);
  i64 days = seconds / kSecondsPerDay;
  i64 rest = seconds % kSecondsPerDay;
  if (rest < 0) {
    rest += kSecondsPerDay;
    --days;
  }
  i64 year;
  unsigned month, day;
  CivilFromDays(days, &year, &month, &day);
  tm fields{};
  fields.tm_year = static_cast<int>(year - 1900);
  fields.tm_mon = static_cast<int>(month) - 1;
  fields.tm_mday = static_cast<int>(day);
  fields.tm_hour = static_cast<int>(rest / 3600);
  fields.tm_min = static_cast<int>(rest / 60 % 60);
  fields.tm_sec = static_cast<int>(rest % 60);
  fields.tm_wday = static_cast<int>(((days % 7) + 11) % 7);  // 1970-01-01 was a Thursday
  fields.tm_isdst = -1;
  return fields;
}

}  // namespace

bool DosToFileTime(u16 dosDate, u16 dosTime, FileTime* local) {
  const i64 year = 1980 + (dosDate >> 9);
  const unsigned month = (dosDate >> 5) & 15;
  const unsigned day = dosDate & 31;
  const unsigned hour = dosTime >> 11;
  const unsigned minute = (dosTime >> 5) & 63;
  const unsigned second = (dosTime & 31) * 2;
  if (month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month) || hour > 23 ||
      minute > 59 || second > 59) {
    detail::SetError(detail::kErrorInvalidParameter);
    return false;
  }
  const i64 seconds = DaysFromCivil(year, month, day) * kSecondsPerDay + hour * 3600 +
                      minute * 60 + second;
  *local = FromSeconds(seconds, 0);
  return true;
}

bool FileTimeToDos(FileTime local, u16* dosDate, u16* dosTime) {
  const tm f = FieldsOf(local);
  const int year = f.tm_year + 1900;
  if (year < 1980 || year > 2107) {
    detail::SetError(detail::kErrorInvalidParameter);
    return false;
  }
  *dosDate = static_cast<u16>(((year - 1980) << 9) | ((f.tm_mon + 1) << 5) | f.tm_mday);
  *dosTime = static_cast<u16>((f.tm_hour << 11) | (f.tm_min << 5) | (f.tm_sec / 2));
  return true;
}

namespace {

// The offset from UTC (seconds) in force at an instant.
bool OffsetAt(i64 instant, i64* offset) {
  const time_t t = static_cast<time_t>(instant);
  tm fields;
  if (::localtime_r(&t, &fields) == nullptr) return false;
  *offset = fields.tm_gmtoff;
  return true;
}

}  // namespace

FileTime LocalToUtc(FileTime local) {
  // The offsets a day before and a day after stand on either side of any change of the
  // offset near this wall-clock time; each is tried and kept when it is the offset in
  // force at the instant it gives.
  ::tzset();
  const i64 wall = SecondsOf(local);
  i64 before, after;
  if (!OffsetAt(wall - kSecondsPerDay, &before) || !OffsetAt(wall + kSecondsPerDay, &after))
    return local;
  i64 check;
  const bool beforeFits = OffsetAt(wall - before, &check) && check == before;
  const bool afterFits = OffsetAt(wall - after, &check) && check == after;
  i64 instant;
  if (beforeFits && afterFits) instant = wall - (before < after ? before : after);  // later
  else if (afterFits) instant = wall - after;
  else instant = wall - before;  // fits, or a skipped time: moved forward by the jump
  return FromSeconds(instant, local % kTicksPerSecond);
}

FileTime UtcToLocal(FileTime utc) {
  ::tzset();
  const time_t seconds = static_cast<time_t>(SecondsOf(utc));
  tm fields;
  if (::localtime_r(&seconds, &fields) == nullptr) return utc;
  return FromSeconds(static_cast<i64>(seconds) + fields.tm_gmtoff, utc % kTicksPerSecond);
}

FileTime CurrentUtc() {
  timespec now;
  ::clock_gettime(CLOCK_REALTIME, &now);
  return detail::FromTimespec(now);
}

namespace {

// The user's LC_TIME locale (the C locale when it is not installed).
locale_t UserLocale() {
  static const locale_t user = [] {
    locale_t l = ::newlocale(LC_TIME_MASK | LC_CTYPE_MASK, "", nullptr);
    return l != nullptr ? l : ::newlocale(LC_TIME_MASK | LC_CTYPE_MASK, "C", nullptr);
  }();
  return user;
}

// strftime in the user's LC_TIME locale, converted to ANSI; empty on failure.
void FormatLocal(FileTime local, const char* format, char* out, std::size_t size) {
  if (size == 0) return;
  out[0] = '\0';
  const locale_t user = UserLocale();
  if (user == nullptr) return;
  const tm fields = FieldsOf(local);
  char text[256];
  if (::strftime_l(text, sizeof text, format, &fields, user) == 0) return;
  LocalToAnsi(text, out, size);
}

}  // namespace

void FormatLongDate(FileTime local, char* out, std::size_t size) {
  // The weekday and the locale's date with a four-digit year ("Tuesday, 10/02/2012",
  // "Dienstag, 02.10.2012").
  char format[64] = "%A, ";
  const locale_t user = UserLocale();
  const char* date = user != nullptr ? ::nl_langinfo_l(D_FMT, user) : "%m/%d/%Y";
  std::size_t n = std::strlen(format);
  for (const char* p = date; *p && n + 3 < sizeof format; ++p) {
    format[n++] = *p;
    if (p[0] == '%' && p[1] == 'y') {
      format[n++] = 'Y';
      ++p;
    }
  }
  format[n] = '\0';
  FormatLocal(local, format, out, size);
}

void FormatTimeOfDay(FileTime local, char* out, std::size_t size, bool force24Hours) {
  FormatLocal(local, force24Hours ? "%H:%M:%S" : "%X", out, size);
}

}  // namespace vlr::plat
