// What the LZ block headers of format versions 20 and 11 share: the codes that follow the
// symbol count (and, in version 20, the low-distance field), and the fields of a
// multimedia block header. The two versions differ only in the alphabet sizes, which the
// tables carry.
#pragma once

#include "codec/bit_reader.h"
#include "codec/coding/huff_table.h"
#include "common/types.h"

namespace vlr::codec {

// The tables one LZ block header fills.
struct LzBlockTables {
  HuffTable& preCode;
  HuffTable& mainCode;
  HuffTable& mainCode2;
  HuffTable& repLengthCode;
  HuffTable& distSlotCode;
};

// Two-table flag (1); with it the threshold (9), 19 pre-code lengths, MainCode and
// MainCode2 by the pre-code scheme, RepLengthCode and DistSlotCode by the delta scheme;
// without it the coding flag (1), then with 0 the 19 pre-code lengths and MainCode,
// RepLengthCode and DistSlotCode by the pre-code scheme, with 1 the same three by the delta
// scheme. threshold is left alone in one-table blocks. False when a code does not build.
bool ReadLzBlockCodes(BitReader& bits, const LzBlockTables& tables, bool& twoTables, u32& threshold);

// Multimedia block header after the block-kind bit: wide (1), initial predictor (3),
// channels - 1 (2), byte models - 1 (2), byte count (15).
struct MediaHeader {
  u32 wide;
  u32 predictor;
  u32 channels;  // 1..4
  u32 models;    // 1..4
  u32 length;    // 0..32767
};
MediaHeader ReadMediaHeader(BitReader& bits);

}  // namespace vlr::codec
