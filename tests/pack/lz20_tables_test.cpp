// The encoder's reverse lookups of the version 20 tables: every distance must land in the
// slot whose base and extra bits give it back (distance = base + extra value + 1).
#include <gtest/gtest.h>

#include "pack/lz/lz20_tables.h"

namespace vlr::test {
namespace {

using pack::lz20::DistSlots;

TEST(DistanceSlots, EveryDistanceFallsInsideItsSlot) {
  // 32 KiB and 1 MiB (48 slots), 2, 4 and 8 MiB (own tables), 16 MiB (48 slots again).
  for (u32 window : {32768u, 1u << 20, 2u << 20, 4u << 20, 8u << 20, 16u << 20}) {
    const DistSlots slots(window);
    auto check = [&](u32 d) {
      const u32 s = slots.SlotOf(d);
      ASSERT_LT(s, slots.count) << window << " " << d;
      EXPECT_LE(slots.base[s], d - 1) << window << " " << d;
      EXPECT_LT(u64{d} - 1 - slots.base[s], u64{1} << slots.extra[s]) << window << " " << d;
    };
    for (u32 s = 0; s < slots.count; ++s) {
      const u32 first = slots.base[s] + 1, last = slots.base[s] + (1u << slots.extra[s]);
      check(first);
      check(last);
      check(first + (last - first) / 2);
    }
    u32 seed = window;
    for (int i = 0; i < 20000; ++i) {
      seed = seed * 1103515245u + 12345u;
      check(1 + seed % static_cast<u32>(slots.maxDistance));
    }
  }
  // The largest distances the windows reach.
  EXPECT_EQ(DistSlots(4u << 20).maxDistance, 4u << 20);
  EXPECT_EQ(DistSlots(16u << 20).maxDistance, 1u << 20);
}

}  // namespace
}  // namespace vlr::test
