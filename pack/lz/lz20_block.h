// LZ blocks of the format version 20 stream: the symbols a parse produced, the choice of
// how a block sends its codes, and the writing of header and symbols.
#pragma once

#include <vector>

#include "common/types.h"
#include "pack/coding/bit_writer.h"
#include "pack/coding/prefix_code.h"
#include "pack/lz/lz20_tables.h"

namespace vlr::pack::lz20 {

// One main symbol with what its extra fields need: the match length (repeat-matches and
// long matches) and the distance (every match kind; for repeat-matches the repeat distance
// used, which decides the one-longer rule).
struct Token {
  u16 main;
  u16 length;
  u32 distance;
};

// How a block sends its codes.
enum class BlockLayout {
  Auto,          // the cheapest of those below
  OnePreCoded,   // one main code, code lengths by the pre-code scheme
  OneDelta,      // one main code, code lengths by the delta scheme
  TwoTables255,  // two main codes switched after literals (threshold 255)
  TwoTables257,  // ... after literals and single bytes (257)
  TwoTables261,  // ... after everything but explicit matches (261)
};

// Block options worth trying; higher levels try more. The forced choices are for tests
// and tuning.
struct BlockSearch {
  bool twoTables = true;          // Auto also tries the two-table layouts
  BlockLayout layout = BlockLayout::Auto;
  int lowDist = -1;               // -1 when it pays, 0 never, 1 whenever a distance needs it
};

// The layout a block will be written with, and its exact size.
struct BlockPlan {
  bool lowDist = false;
  u32 lowWidth = 0;
  bool twoTables = false;
  u32 threshold = 0;
  bool deltaCoded = false;  // single table: code lengths by the delta scheme
  PrefixCode main, main2, repLength, slot, low;
  u64 bits = 0;  // header and symbols
};

// Plans a block of 1..32767 tokens: builds the codes from the token counts and keeps the
// cheapest layout.
void PlanBlock(const Token* tokens, u32 count, const DistSlots& slots, const BlockSearch& search,
               BlockPlan& plan);
void WriteBlock(BitWriter& out, const Token* tokens, u32 count, const DistSlots& slots,
                const BlockPlan& plan);

}  // namespace vlr::pack::lz20
