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
// Speed: every symbol is one full-width table lookup. The decoding loop runs in two forms
// that behave identically. The simple loop reads through the BitReader and copies matches
// byte by byte through the window mask. The fast loop, used while the input is well inside
// the bit reader's buffer and no block header, progress report or error is due, keeps the
// decoder state and the bit position in locals (a peek is two word loads and a shift, with
// no refill checks) and, when neither the source nor the destination run reaches the
// window end, copies matches in 16-, 8- or 4-byte steps that read only final bytes and
// end exactly at the match end (a distance of one is a fill), so no byte beyond the match
// is touched: the window's oldest bytes stay history.
// The tests run both on the same streams.
//
// Corrupt data (a code that does not build, a distance slot at or above the valid count, a
// repeat of a repeat-match before any, a block header with no symbols, a multimedia block
// crossing the window end, input consumed beyond what was delivered) records 28080 through
// one helper and ends the entry without a further flush. Matches are masked with the window
// size, so no stream reaches outside the window and tables.
#pragma once

#include "codec/coding/huff_table.h"
#include "codec/filters/multimedia_block.h"
#include "codec/filters/output_filters.h"
#include "codec/frame.h"
#include "codec/lz/lz20_constants.h"
#include "codec/lz/output_window.h"

namespace vlr::codec {

class LzDecoder20 final : public Decoder {
 public:
  bool Init(BitReader& bits, DecodeHost& host) override;
  int Run(u32 filterHeaderFlag, u32 solidFlag, u32 windowSize) override;

  // The fast loop is on by default; the tests switch it off to compare both loops.
  void UseFastLoop(bool on) { fastLoop_ = on; }

 private:
  bool BadData();  // records 28080; returns false so callers can `return BadData();`
  bool ReadBlockHeader();
  bool ReadMultimediaBlock();
  bool DecodeOne();  // one main symbol through the bit reader; false on corrupt data
  bool DecodeLongDistance(u32& distance);
  void CopyMatch(u32 length, u32 distance);  // byte by byte through the window mask
  void PutByte(u8 value);
  // Symbols of the current block through the fast loop until the block, the bit reader's
  // safe range, the entry or the progress step ends; false on corrupt data.
  bool RunFast();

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
  u64 produced_ = 0;               // bytes produced by this run
  i64 remaining_ = 0;              // output size minus produced_
  u64 reported_ = 0;               // produced_ at the latest progress report
  u64 progressStep_ = 0;           // max(output size / 100, 32768)
};

}  // namespace vlr::codec
