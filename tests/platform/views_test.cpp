// Mapped views of files: the bytes at any offset, the ranges refused, and the guard that
// turns a read the system cannot serve into a failed call instead of a bus error.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "support/temp_dir.h"
#include "tests/platform/scoped_env.h"

namespace vlr::plat {
namespace {

using test::Internal;
using test::TempDir;
using test::WriteWholeFile;

std::vector<u8> Pattern(std::size_t n) {
  std::vector<u8> b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<u8>(i * 13 + (i >> 12));
  return b;
}

class PlatformViews : public ::testing::Test {
 protected:
  void SetUp() override {
    path = dir.Join("data");
    WriteWholeFile(path, bytes);
  }
  Handle OpenForReading() const {
    return Open(Internal(path).c_str(), kAccessRead, kShareRead, Disposition::OpenExisting);
  }

  TempDir dir;
  std::string path;
  std::vector<u8> bytes = Pattern(3 * 4096 + 100);
};

// What a guarded read produced.
struct Sum {
  const u8* bytes;
  std::size_t count;
  u32 total;
};

void AddUp(void* context) {
  auto* s = static_cast<Sum*>(context);
  for (std::size_t i = 0; i < s->count; ++i) s->total += s->bytes[i];
}

TEST_F(PlatformViews, ShowTheFileAtAnyOffsetWithoutMovingIt) {
  const Handle file = OpenForReading();
  ASSERT_NE(file, kInvalidHandle);
  ASSERT_EQ(Seek(file, 5, Origin::Begin), 5);
  const struct {
    u64 offset;
    std::size_t length;
  } cases[] = {{0, 1}, {0, bytes.size()}, {75, 4096}, {4095, 2}, {4096, 4096},
               {8191, 4096 + 100 + 1}, {bytes.size() - 1, 1}};
  for (const auto& c : cases) {
    const u8* view = MapView(file, c.offset, c.length);
    ASSERT_NE(view, nullptr) << c.offset << "+" << c.length;
    Sum sum{view, c.length, 0};
    ASSERT_TRUE(ReadFromViews(AddUp, &sum));
    EXPECT_EQ(std::memcmp(view, bytes.data() + c.offset, c.length), 0) << c.offset;
    UnmapView(view, c.length);
  }
  EXPECT_EQ(Seek(file, 0, Origin::Current), 5);
  // A view outlives the handle it was made from.
  const u8* view = MapView(file, 4000, 200);
  ASSERT_NE(view, nullptr);
  ASSERT_TRUE(Close(file));
  EXPECT_EQ(std::memcmp(view, bytes.data() + 4000, 200), 0);
  UnmapView(view, 200);
}

TEST_F(PlatformViews, RefuseRangesPastTheEndAndHandlesThatCannotBeRead) {
  const Handle file = OpenForReading();
  ASSERT_NE(file, kInvalidHandle);
  const Handle writeOnly =
      Open(Internal(dir.Join("out")).c_str(), kAccessWrite, kShareRead, Disposition::CreateAlways);
  ASSERT_NE(writeOnly, kInvalidHandle);
  ASSERT_EQ(Write(writeOnly, bytes.data(), 100), 100);
  const struct {
    const char* what;
    Handle file;
    u64 offset;
    std::size_t length;
    u32 error;
  } cases[] = {
      {"one byte past the end", file, 0, bytes.size() + 1, 38},
      {"starting past the end", file, bytes.size() + 1, 1, 38},
      {"empty", file, 0, 0, 38},
      {"offset and length wrapping around", file, 4096, static_cast<std::size_t>(-4096), 38},
      {"not open for reading", writeOnly, 0, 10, 5},
      {"not a handle", 9999, 0, 10, 6},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(MapView(c.file, c.offset, c.length), nullptr) << c.what;
    EXPECT_EQ(LastError(), c.error) << c.what;
  }
  Close(writeOnly);
  Close(file);
}

TEST_F(PlatformViews, ReadingPagesThatAreGoneFailsTheGuardedCall) {
  const Handle file = OpenForReading();
  ASSERT_NE(file, kInvalidHandle);
  const u8* view = MapView(file, 0, bytes.size());
  ASSERT_NE(view, nullptr);
  // Another program shortens the file: the view's later pages no longer exist.
  ASSERT_EQ(::truncate(path.c_str(), 4096), 0);

  // A handler of the caller's own, which the guard must put back every time.
  struct sigaction mine = {}, seen = {};
  mine.sa_handler = [](int) {};
  sigemptyset(&mine.sa_mask);
  struct sigaction before;
  ASSERT_EQ(::sigaction(SIGBUS, &mine, &before), 0);

  Sum inside{view, 4096, 0};
  EXPECT_TRUE(ReadFromViews(AddUp, &inside));  // the page that is left reads as before
  for (int round = 0; round < 2; ++round) {  // a second fault after the jump back too
    Sum past{view, bytes.size(), 0};
    EXPECT_FALSE(ReadFromViews(AddUp, &past)) << round;
    EXPECT_EQ(LastError(), 30u);
    ASSERT_EQ(::sigaction(SIGBUS, nullptr, &seen), 0);
    EXPECT_EQ(seen.sa_handler, mine.sa_handler);
    // The jump back leaves SIGBUS unblocked.
    sigset_t blocked;
    ASSERT_EQ(::sigprocmask(SIG_BLOCK, nullptr, &blocked), 0);
    EXPECT_FALSE(sigismember(&blocked, SIGBUS));
  }
  ::sigaction(SIGBUS, &before, nullptr);
  UnmapView(view, bytes.size());
  Close(file);
}

}  // namespace
}  // namespace vlr::plat
