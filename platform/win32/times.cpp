// Times: DOS date and time, file times local and UTC (with the daylight rule in force at
// the instant converted), and date and time texts in the user's locale.
#include "platform/win32/internal.h"

#include "platform/platform.h"

namespace vlr::plat {

using namespace detail;

// Converts between packed DOS stamps, file times and locale texts, with SYSTEMTIME as the step
// between them. The converters that can fail set an error and return false before writing their
// outputs; the two formatters report failure as empty text instead. The functions share no state,
// so they can be called in any order.
bool DosToFileTime(u16 dosDate, u16 dosTime, FileTime* local) {
  SYSTEMTIME s{};
  // The date 0x5921 gives 44, 9 and 1: 1 September 2024.
  s.wYear = static_cast<WORD>(1980 + (dosDate >> 9));
  s.wMonth = static_cast<WORD>((dosDate >> 5) & 15);
  s.wDay = static_cast<WORD>(dosDate & 31);
  s.wHour = static_cast<WORD>(dosTime >> 11);
  s.wMinute = static_cast<WORD>((dosTime >> 5) & 63);
  // DOS counts two-second steps, so a field of 29 means 58 seconds, while 30 and 31 would give 60
  // and 62 and are refused below.
  s.wSecond = static_cast<WORD>((dosTime & 31) * 2);
  // SystemTimeToFileTime checks the calendar (the month's days, leap years) and the clock.
  FILETIME f;
  if (s.wSecond > 59 || SystemTimeToFileTime(&s, &f) == 0) {
    SetError(ERROR_INVALID_PARAMETER);
    return false;
  }
  *local = FromFiletime(f);
  return true;
}

bool FileTimeToDos(FileTime local, u16* dosDate, u16* dosTime) {
  const FILETIME f = ToFiletime(local);
  SYSTEMTIME s;
  // Seven bits hold the year, so 1980 + 127 = 2107 is the last that fits.
  if (FileTimeToSystemTime(&f, &s) == 0 || s.wYear < 1980 || s.wYear > 2107) {
    SetError(ERROR_INVALID_PARAMETER);
    return false;
  }
  *dosDate = static_cast<u16>(((s.wYear - 1980) << 9) | (s.wMonth << 5) | s.wDay);
  *dosTime = static_cast<u16>((s.wHour << 11) | (s.wMinute << 5) | (s.wSecond / 2));
  return true;
}

FileTime LocalToUtc(FileTime local) {
  const FILETIME f = ToFiletime(local);
  SYSTEMTIME l, u;
  FILETIME out;
  if (FileTimeToSystemTime(&f, &l) == 0 || TzSpecificLocalTimeToSystemTime(nullptr, &l, &u) == 0 ||
      SystemTimeToFileTime(&u, &out) == 0) {
    // The fallback applies the offset in force now, not the one of the date being converted.
    LocalFileTimeToFileTime(&f, &out);
  }
  return FromFiletime(out);
}

FileTime UtcToLocal(FileTime utc) {
  const FILETIME f = ToFiletime(utc);
  SYSTEMTIME u, l;
  FILETIME out;
  if (FileTimeToSystemTime(&f, &u) == 0 || SystemTimeToTzSpecificLocalTime(nullptr, &u, &l) == 0 ||
      SystemTimeToFileTime(&l, &out) == 0) {
    FileTimeToLocalFileTime(&f, &out);
  }
  return FromFiletime(out);
}

FileTime CurrentUtc() {
  FILETIME f;
  GetSystemTimeAsFileTime(&f);
  return FromFiletime(f);
}

void FormatLongDate(FileTime local, char* out, std::size_t size) {
  if (size == 0) return;
  out[0] = '\0';
  const FILETIME f = ToFiletime(local);
  SYSTEMTIME s;
  if (FileTimeToSystemTime(&f, &s) != 0 &&
      GetDateFormatA(LOCALE_USER_DEFAULT, DATE_LONGDATE, &s, nullptr, out,
                     static_cast<int>(size)) == 0) {
    // A failed call may have touched the buffer, so it is emptied again.
    out[0] = '\0';
  }
}

void FormatTimeOfDay(FileTime local, char* out, std::size_t size, bool force24Hours) {
  if (size == 0) return;
  out[0] = '\0';
  const FILETIME f = ToFiletime(local);
  SYSTEMTIME s;
  if (FileTimeToSystemTime(&f, &s) != 0 &&
      GetTimeFormatA(LOCALE_USER_DEFAULT, force24Hours ? TIME_FORCE24HOURFORMAT : 0, &s,
                     nullptr, out, static_cast<int>(size)) == 0) {
    // As in FormatLongDate, failure leaves an empty text.
    out[0] = '\0';
  }
}

}  // namespace vlr::plat
