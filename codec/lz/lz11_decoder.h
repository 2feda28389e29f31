// LzDecoder11: the LZ decoder of format version 11, methods 1 to 4, the older generation of
// the version 20 stream (codec/lz/lz20_decoder.h). The block structure, the code-length
// schemes and the length and distance tables are the same; the differences:
//   - a main alphabet of 310 symbols: no "one byte from the current distance" symbol, so
//     repeat-matches are 257..260, and the medium distances stop at 16384;
//   - no low-distance code; 56 distance-slot lengths in the stream, at most 52 slots valid;
//   - the four most recent copy distances sit in a ring that every copy from symbol 256 on
//     feeds; the ring and the last repeat-match survive solid continuation;
//   - repeat-matches grow one byte beyond distance 16383 and another beyond 262143, long
//     matches one beyond 262143;
//   - multimedia blocks use byte models that reset to frequency 1;
//   - the filter header knows only the x86 and delta filters;
//   - the window is flushed at the end of every entry, also after corrupt data.
// Both buffers are 4 MiB, allocated once by Init; an entry with a larger window is corrupt
// data (28080) before anything is decoded, and so is a solid entry that changes the window
// size (its positions would not fit the new mask).
//
// Corrupt data (a code that does not build, a distance slot at or above the valid count,
// symbol 309, a repeat of a repeat-match before any, a block header with no symbols, a
// multimedia block crossing the window end or whose models fail, input consumed beyond what
// was delivered) records 28080 and ends the entry. Matches are masked with the window size.
#pragma once

#include "codec/bit_reader.h"
#include "codec/coding/huff_table.h"
#include "codec/decoder.h"
#include "codec/filters/multimedia_block.h"
#include "codec/filters/output_filters.h"
#include "codec/lz/lz11_constants.h"
#include "codec/output_window.h"

namespace vlr::codec {

class LzDecoder11 final : public Decoder {
 public:
  bool Init(BitReader& bits, DecodeHost& host) override;
  int Run(const DecodeRequest& request) override;

 private:
  bool ReadBlockHeader();
  bool ReadMultimediaBlock();
  bool DecodeOne();  // one main symbol; false on corrupt data
  bool DecodeLongDistance(u32& distance);
  void CopyMatch(u32 length, u32 distance);
  void PutByte(u8 value);
  u32 RecentDistance(u32 k) const { return ring_[(counter_ - k) & 3]; }  // k = 1 newest

  BitReader* bits_ = nullptr;
  DecodeHost* host_ = nullptr;
  bool hasRun_ = false;

  OutputWindow win_;       // 4 MiB buffers; size and mask are the entry's window size
  OutputFilters filters_;  // x86 and delta only
  MultimediaBlock media_;  // version 11 byte models
  lz20::DistSlotTables slots_{};

  HuffTable preCode_;        // 19 symbols, width 7
  HuffTable mainCode_;       // 310 symbols
  HuffTable mainCode2_;      // 310 symbols
  HuffTable repLengthCode_;  // 25 symbols
  HuffTable distSlotCode_;   // 56 symbols

  // Kept by solid runs.
  u32 ring_[lz11::kRepCount] = {};  // the last four copy distances, ring_[(counter_ - 1) & 3] newest
  u32 counter_ = 0;
  u32 lastRepLength_ = 0;
  u32 lastRepDistance_ = 0;

  // Per run.
  u32 symbolsLeft_ = 0;
  bool twoTables_ = false;
  u32 threshold_ = 0;
  u32 prevSymbol_ = 0;
  u64 produced_ = 0;
  i64 remaining_ = 0;
  u64 reported_ = 0;
  u64 progressStep_ = 0;
};

// The family table's creator (codec/families.cpp): nullptr when out of memory.
Decoder* CreateLz11Decoder();

}  // namespace vlr::codec
