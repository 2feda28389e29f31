// The search settings of the version 20 LZ packer, one row per level (1 fastest .. 9
// smallest; row 0 is unused). The table is constant: the benchmarks that tune a level pass
// their own row through Lz20Options::tuning.
#pragma once

#include "common/types.h"
#include "pack/lz/match_finder.h"

namespace vlr::pack::lz20 {

// Search effort per level.
struct LevelParams {
  u32 depth;       // chain candidates examined per position
  u32 nice;        // a match this long ends the search
  u32 lazy;        // 0 greedy, 1 look one position ahead, 2 look two ahead, 3 optimal parse
  u32 maxLazy;     // no look-ahead once a match is this long
  u32 good;        // look-ahead searches a quarter as deep once a match is this long
  u32 insertLimit; // positions inside a match inserted into the chains (0: all)
  bool twoTables;  // try two main codes per block
  u32 hashBits;    // largest 4-byte head table (fewer bits for small windows)
  FinderShape shape;
  u32 split;       // block splitting depth: a block may be halved this many times
  bool shortMatches = true;  // look for matches of 2 and 3 bytes
  u32 skip = 0;    // after 2^skip positions without a match, search only some (0: never)
  // Look ahead only while the matches of the block before averaged this long at least
  // (0: always); data of short matches (samples, pixels) gains little from it.
  u32 lazyFrom = 0;
};

// The row of a level 1..9.
const LevelParams& LevelRow(u32 level);

}  // namespace vlr::pack::lz20
