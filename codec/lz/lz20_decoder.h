// LzDecoder20: the LZ decoder of format version 20, methods 1 to 4.
//
// The stream is a sequence of blocks. An LZ block header sends new prefix codes (one or
// two main codes, the repeat-length code, the distance-slot code and optionally the
// low-distance code) and a count of main symbols; a multimedia block carries a run of
// range-coded bytes (codec/filters/multimedia_block.h). Decoded bytes go into the
// OutputWindow, which is also the match history, and leave it only through FlushWindow, so
// that the output filters see exactly the format's chunks. Solid entries continue in the
// window of the entry before them.
//
// Speed: every symbol is one table lookup. The decoding loop runs in two forms. The simple
// loop reads through the BitReader and copies matches byte by byte through the window
// mask. The fast loop runs while the input is well inside the bit reader's buffer and no
// block header, progress report or error is due:
//   - the hot state (bit buffer, positions, repeat distances, the block's flags) lives in
//     locals; 64 stream bits are fetched at a time (three word loads, no branches), and a
//     match's fields fetch only for the bits each of them needs;
//   - symbols are looked up in 2 KiB root tables first (codes up to 10 bits; longer ones go
//     on to the full table), and the meaning of a match symbol comes from one small table;
//   - where nearly all literals of a block share one code length, literal runs go two at a
//     time: the second lookup starts where that length ends, in parallel with the first,
//     and a step whose first literal has another length takes it alone and writes the byte
//     after it back unchanged;
//   - matches that reach neither window end are copied in 4-, 8- or 16-byte steps (a
//     distance of one is a fill). Until the window first wraps, those steps may run up to
//     15 bytes past the match end (short periods advance by their length per step), and
//     the bytes there are put back afterwards; after the first wrap every step ends
//     exactly at the match end.
// Both loops give the same bytes, checksum and result for every stream, valid or not: no
// copy leaves scratch bytes behind (a corrupt stream may copy from distance 0 or from
// bytes ahead of the write position), and no symbol is decoded once the entry's size is
// reached (a solid entry continues from that window and position). The tests run both on
// random valid streams and on our encoder's streams, and the lz20_loops_fuzz target runs
// both on any bytes.
//
// Corrupt data (a code that does not build, a distance slot at or above the valid count, a
// repeat of a repeat-match before any, a block header with no symbols, a multimedia block
// crossing the window end, input consumed beyond what was delivered) records 28080 through
// the host's one exit (DecodeHost::BadData) and ends the entry without a further flush.
// Matches are masked with the window size, so no stream reaches outside the window and
// tables.
#pragma once

#include "codec/bit_reader.h"
#include "codec/coding/huff_table.h"
#include "codec/decoder.h"
#include "codec/filters/multimedia_block.h"
#include "codec/filters/output_filters.h"
#include "codec/lz/lz20_constants.h"
#include "codec/output_window.h"

namespace vlr::codec {

class LzDecoder20 final : public Decoder {
 public:
  bool Init(BitReader& bits, DecodeHost& host) override;
  int Run(const DecodeRequest& request) override;

  // The fast loop is on by default; the tests switch it off to compare both loops.
  void UseFastLoop(bool on) { fastLoop_ = on; }

 private:
  bool ReadBlockHeader();
  bool ReadMultimediaBlock();
  bool DecodeOne();  // one main symbol through the bit reader; false on corrupt data
  bool DecodeLongDistance(u32& distance);
  void CopyMatch(u32 length, u32 distance);  // byte by byte through the window mask
  void PutByte(u8 value);
  // Symbols of the current block through the fast loop until the block, the bit reader's
  // safe range, the entry or the progress step ends; false on corrupt data.
  bool RunFast();
  // The most common code length of the block's literals in MainCode (0: literal pairs off).
  u32 PairLength() const;
  // Fills slotRoot_ from DistSlotCode's root and the slot tables (after every LZ header).
  void BuildSlotRoot();
  template <bool kTwoTables>
  bool RunFastLoop();

  BitReader* bits_ = nullptr;
  DecodeHost* host_ = nullptr;
  bool fastLoop_ = true;
  bool hasRun_ = false;  // the first run ignores the solid flag
  // The window has wrapped since the history last restarted at position 0; until then the
  // bytes from the write position on are not history (the fast copies may run past a
  // match end there).
  bool wrapped_ = false;

  OutputWindow win_;        // history and filter buffer, reallocated on a size change
  OutputFilters filters_;   // flush-time delta and RGB filters, filter progress
  MultimediaBlock media_;   // decoder of multimedia blocks
  lz20::DistSlotTables slots_{};  // base and extra bits per distance slot for the window
  // DistSlotCode's root with each slot's meaning: length | extra << 4 | base << 9 (0: take
  // the code's tables), so that a long distance needs one lookup before its extra bits.
  u32 slotRoot_[1u << kHuffRootBits] = {};

  HuffTable preCode_;       // 19 symbols, width 7
  HuffTable mainCode_;      // 311 symbols, width 15
  HuffTable mainCode2_;     // 311 symbols, width 15, after symbols above the threshold
  HuffTable repLengthCode_; // 25 symbols
  HuffTable distSlotCode_;  // 54 symbols
  HuffTable lowDistCode_;   // 16 symbols, low 4 bits of long distances

  // Per entry (cleared by every run).
  u32 rep_[lz20::kRepCount] = {};  // the four most recent match distances, rep_[0] newest
  u32 lastRepLength_ = 0;          // of the most recent match coded with symbols 258..261
  u32 lastRepDistance_ = 0;
  u32 currentDistance_ = 0;        // distance of the latest copy (symbol 257 uses it)
  u32 symbolsLeft_ = 0;            // main symbols still to decode in the current block
  bool twoTables_ = false;         // block uses MainCode2 after symbols above threshold_
  u32 threshold_ = 0;
  bool lowDist_ = false;           // block sends the low 4 bits of long distances coded
  u32 prevSymbol_ = 0;             // previous main symbol (the threshold at block start)
  u32 pairLength_ = 0;             // PairLength() of the current block
  u64 produced_ = 0;               // bytes produced by this run
  i64 remaining_ = 0;              // output size minus produced_
  u64 reported_ = 0;               // produced_ at the latest progress report
  u64 progressStep_ = 0;           // max(output size / 100, 32768)
};

// The family table's creator (codec/families.cpp): nullptr when out of memory.
Decoder* CreateLz20Decoder();

}  // namespace vlr::codec
