// RangeLzDecoder20: the range-coded LZ decoder of format version 20, method 7.
//
// Every decision is an adaptive model under the range decoder: a match flag (literal or
// not), a repeat flag (new match or a repeat), a repeat choice (rep0..rep3, one byte from
// the current distance, the last repeat match again), length slots with their extra
// models, distance slots with direct bits and a low-distance model, and literal bytes as
// two nibbles under a context byte (the byte after the last match source, or the last
// literal). The flag models are selected by the kinds of the last two items; the literal
// models come in two sets, one after a literal and one after any other item. Constants in
// codec/lz/range_lz20_constants.h.
//
// Output goes through the same OutputWindow, filter header and output filters as the LZ
// decoder of methods 1 to 4 (codec/lz/lz20_decoder.h), so chunk boundaries and filters are
// the same. Solid entries keep the window and all model statistics; reps, kinds, the
// literal context and the current distance start afresh in every entry.
//
// Corrupt data (a code value outside a model's total, a copy from farther back than the
// history the window holds, input consumed beyond what was delivered) records 28080
// through BadData and stops the item at once; the window is then flushed (never past the
// entry's size) and the final progress report made. Every model index is masked or bounded
// by its model's size, so no stream reaches outside the window and the models.
#pragma once

#include "codec/coding/range_decoder.h"
#include "codec/filters/output_filters.h"
#include "codec/decoder.h"
#include "codec/lz/range_lz20_constants.h"
#include "codec/output_window.h"

namespace vlr::codec {

class RangeLzDecoder20 final : public Decoder {
 public:
  bool Init(BitReader& bits, DecodeHost& host) override;
  int Run(const DecodeRequest& request) override;

 private:
  bool Ok() const { return host_->result == kResultOk; }
  void ResetModels();
  bool DecodeItem(u32& kind, u32& length);  // false on corrupt data
  bool DecodeLength(FreqModel& slotModel, FreqModel* extra, u32& length);
  bool Copy(u32 length);  // from the current distance; false when it reaches behind history
  void PutByte(u8 value);

  BitReader* bits_ = nullptr;
  DecodeHost* host_ = nullptr;
  bool hasRun_ = false;  // the first run ignores the solid flag
  RangeDecoder rc_;

  OutputWindow win_;       // history and filter buffer, reallocated on a size change
  OutputFilters filters_;  // flush-time delta and RGB filters, filter progress
  // Bytes of valid history in the window: written since the last non-solid entry, at most
  // the window size. A copy from farther back is corrupt data.
  u32 history_ = 0;

  // Models (created by Init, reset by every non-solid run).
  NibbleByteModelSet literalAfterLiteral_;  // increment 1, limit 511
  NibbleByteModelSet literalAfterMatch_;    // increment 2, limit 511
  BitModel matchFlags_[rlz20::kMatchFlags];
  BitModel repeatFlags_[rlz20::kRepeatFlags];
  FreqModel distSlot_[rlz20::kDistSlotModels];  // by match length 2, 3, 4, 5+
  FreqModel lowDist_;
  FreqModel matchLengthSlot_[rlz20::kKinds];
  FreqModel repeatLengthSlot_[rlz20::kKinds];
  FreqModel repeatChoice_[rlz20::kKinds];
  FreqModel matchLengthExtra_[rlz20::kKinds][rlz20::kExtraSlots];   // slots 2..8
  FreqModel repeatLengthExtra_[rlz20::kKinds][rlz20::kExtraSlots];

  // Per entry (cleared by every run).
  u32 rep_[rlz20::kRepCount] = {};  // recent coded distances (distance - 1), rep_[0] newest
  u32 lastRepeatLength_ = 0;        // of the latest repeat match with choice 0..3
  u32 lastRepeatDistance_ = 0;      // its coded distance
  u32 currentDistance_ = 1;         // distance of the latest copy
  u32 literalContext_ = 0;          // selects the literal byte model
  u64 produced_ = 0;                // bytes produced by this run (low 2 bits: match flags)
};

// The family table's creator (codec/families.cpp): nullptr when out of memory.
Decoder* CreateRangeLzDecoder20();

}  // namespace vlr::codec
