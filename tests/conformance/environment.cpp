// Fixed surroundings for every test of this program: a time zone three hours east of UTC
// without summer time (so that a missing or doubled local/UTC conversion shows), and the
// code pages 1252 (ANSI) and 437 (OEM).
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "conformance/environment.h"
#include "platform/platform.h"

namespace vlr::conf {
namespace {

class Surroundings : public testing::Environment {
 public:
  void SetUp() override {
    setenv("TZ", kTimeZone, 1);
    tzset();
    plat::SetCodePages(1252, 437);
  }
};

const bool kRegistered = [] {
  setenv("TZ", kTimeZone, 1);
  testing::AddGlobalTestEnvironment(new Surroundings);
  return true;
}();

}  // namespace
}  // namespace vlr::conf
