// The surroundings every test of this program runs in (environment.cpp), and the programs
// it starts get the same time zone.
#pragma once

#include "conformance/bytes.h"

namespace vlr::conf {

inline constexpr const char* kTimeZone = "XYZ-3";  // local time = UTC + 3 hours, all year
inline constexpr u64 kLocalOffset = 3ull * 3600 * 10000000;  // in FILETIME units

inline std::string TimeZoneEnv() { return std::string("TZ=") + kTimeZone; }

}  // namespace vlr::conf
