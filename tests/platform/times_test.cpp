// Times: DOS date and time against calendar facts, local and UTC around the changes of
// summer time, and the texts for dialogs.
#include <gtest/gtest.h>

#include <string>

#include "platform/platform.h"
#include "tests/platform/scoped_env.h"

namespace vlr::plat {
namespace {

using test::ScopedEnv;

constexpr FileTime kTicks = 10000000;
constexpr FileTime kUnixEpoch = 116444736000000000ull;  // 1970-01-01 as a FILETIME

// A FILETIME from seconds since 1970 (values from `date -u -d ... +%s`).
constexpr FileTime At(i64 unixSeconds) {
  return kUnixEpoch + static_cast<FileTime>(unixSeconds) * kTicks;
}

TEST(DosTimes, ConvertBothWays) {
  struct Case {
    u16 date, time;
    FileTime value;  // the same fields as a FILETIME (no zone)
  };
  const Case cases[] = {
      {0x4142, 0x796A, At(1349190680)},  // 2012-10-02 15:11:20
      {0x0021, 0x0000, At(315532800)},   // 1980-01-01 00:00:00
      {0x585D, 0xBF7D, At(1709251198)},  // 2024-02-29 23:59:58 (leap day)
      {0xFF9F, 0xBF7D, At(4354819198)},  // 2107-12-31 23:59:58, the last DOS time
  };
  for (const Case& c : cases) {
    FileTime value = 0;
    ASSERT_TRUE(DosToFileTime(c.date, c.time, &value)) << std::hex << c.date;
    EXPECT_EQ(value, c.value) << std::hex << c.date;
    u16 date = 0, time = 0;
    ASSERT_TRUE(FileTimeToDos(c.value + kTicks / 2, &date, &time));  // fractions are dropped
    EXPECT_EQ(date, c.date);
    EXPECT_EQ(time, c.time);
  }
  u16 date, time;
  EXPECT_FALSE(FileTimeToDos(At(315532799), &date, &time));  // 1979
  EXPECT_FALSE(FileTimeToDos(At(4354819200), &date, &time));  // 2108
  EXPECT_TRUE(FileTimeToDos(At(1349190681), &date, &time));  // odd second: halves down
  EXPECT_EQ(time, 0x796A);
}

TEST(DosTimes, InvalidFieldsFail) {
  struct Case {
    u16 date, time;
  };
  const Case cases[] = {
      {0x4140, 0x0000},  // day 0
      {0x4002, 0x0000},  // month 0
      {0x41A2, 0x0000},  // month 13
      {0x405E, 0x0000},  // 2012-02-30
      {0x425D, 0x0000},  // 2013-02-29 (no leap year)
      {0x4142, 0xC000},  // hour 24
      {0x4142, 0x0780},  // minute 60
      {0x4142, 0x001E},  // second 60
  };
  for (const Case& c : cases) {
    FileTime value = 123;
    EXPECT_FALSE(DosToFileTime(c.date, c.time, &value)) << std::hex << c.date << " " << c.time;
    EXPECT_EQ(value, 123u);
  }
}

class LocalTime : public ::testing::Test {
 protected:
  // Central European time with its rules spelt out, so no zone database is needed.
  ScopedEnv zone{"TZ", "CET-1CEST,M3.5.0,M10.5.0/3"};
};

TEST_F(LocalTime, UsesTheOffsetInForceAtThatInstant) {
  struct Case {
    FileTime local;  // wall clock written as if it were UTC
    FileTime utc;
  };
  const Case cases[] = {
      {At(1705320000), At(1705316400)},  // 2024-01-15 12:00 winter: one hour
      {At(1721044800), At(1721037600)},  // 2024-07-15 12:00 summer: two hours
      {At(1729996200), At(1729992600)},  // 2024-10-27 02:30 occurs twice: the second
      {At(1711852200), At(1711848600)},  // 2024-03-31 02:30 does not exist: 03:30 summer
  };
  for (const Case& c : cases) EXPECT_EQ(LocalToUtc(c.local + 1234), c.utc + 1234);
  EXPECT_EQ(UtcToLocal(At(1705316400) + 5), At(1705320000) + 5);
  EXPECT_EQ(UtcToLocal(At(1721037600)), At(1721044800));
  // Both instants of the doubled hour read back as 02:30.
  EXPECT_EQ(UtcToLocal(At(1729992600)), At(1729996200));
  EXPECT_EQ(UtcToLocal(At(1729989000)), At(1729996200));
}

TEST_F(LocalTime, ClockIsNow) {
  const FileTime now = CurrentUtc();
  EXPECT_GT(now, At(1704067200));  // after 2024-01-01
  EXPECT_LT(now, At(4102444800));  // before 2100
}

TEST(TimeTexts, TimeOfDayAndDate) {
  ScopedEnv all("LC_ALL", "C");
  const FileTime local = At(1349190680);  // Tuesday 2012-10-02 15:11:20
  char out[100];
  FormatTimeOfDay(local, out, sizeof out, true);
  EXPECT_STREQ(out, "15:11:20");
  FormatLongDate(local, out, sizeof out);
  const std::string date = out;
  EXPECT_NE(date.find("Tuesday"), std::string::npos) << date;
  EXPECT_NE(date.find("2012"), std::string::npos) << date;
  char small[4];
  FormatTimeOfDay(local, small, sizeof small, true);
  EXPECT_STREQ(small, "15:");  // cut to the buffer like every text
}

}  // namespace
}  // namespace vlr::plat
