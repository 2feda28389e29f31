// The level table of the version 20 LZ packer (see lz20_levels.h).
#include "pack/lz/lz20_levels.h"

#include "pack/lz/lz20_encoder.h"

namespace vlr::pack::lz20 {
namespace {

constexpr FinderShape kB = FinderShape::Buckets, kC = FinderShape::Chains,
                      kT = FinderShape::Tree;
// Levels 1 to 5 search buckets (one or two cache lines of candidates a hash) and thin out
// their searches in data that has gone long without a match; 6 follows hash chains; 7 to 9
// parse optimally over binary trees. Levels 3 and 5 (the default) look one position ahead
// for short matches while the data's matches run long (text, code), not in samples and
// pixels, where it costs much and gains little.
constexpr LevelParams kLevels[kLz20MaxLevel + 1] = {
    // depth nice lazy maxLazy good insert 2tables hash shape split short skip lazyFrom
    {0, 0, 0, 0, 0, 0, false, 16, kC, 0, true, 0, 0},
    {5, 16, 0, 0, 0, 4, false, 15, kB, 0, true, 4, 0},
    {5, 32, 0, 0, 0, 8, true, 16, kB, 1, true, 5, 0},
    {5, 48, 1, 8, 8, 16, true, 17, kB, 1, true, 5, 8},
    {10, 32, 0, 0, 0, 16, true, 16, kB, 1, true, 5, 0},
    {10, 48, 1, 8, 8, 16, true, 16, kB, 1, true, 5, 8},
    {24, 96, 1, 64, 24, 0, true, 22, kC, 2, true, 0, 0},
    {12, 32, 3, 0, 0, 0, true, 22, kT, 2, true, 0, 0},
    {24, 64, 3, 0, 0, 0, true, 22, kT, 2, true, 0, 0},
    {96, 128, 3, 0, 0, 0, true, 22, kT, 2, true, 0, 0},
};

}  // namespace

const LevelParams& LevelRow(u32 level) { return kLevels[level]; }

}  // namespace vlr::pack::lz20
