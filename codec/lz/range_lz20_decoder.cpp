// Range-coded LZ decoding, format version 20 method 7 (see range_lz20_decoder.h).
#include "codec/lz/range_lz20_decoder.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace vlr::codec {

using namespace rlz20;

namespace {

// The range decoder holds the next four input bytes in its code register, so a valid stream
// ends exactly where the input does; the slack only keeps the guard clear of padding.
constexpr u64 kOverrunSlackBytes = 8;

}  // namespace

// Decodes range-coded items into a circular window, one entry per Run. Init binds every model to
// the one range decoder, and Run then resets or keeps their statistics and loops over DecodeItem
// until the entry's size is reached or an error is recorded. DecodeItem picks its models from the
// kinds of the two items before, and writes through PutByte or Copy, which flush the window
// whenever it fills. Errors travel through host_->result, so Ok() is tested after a decode before
// its value is used.
bool RangeLzDecoder20::Init(BitReader& bits, DecodeHost& host) {
  bits_ = &bits;
  host_ = &host;
  rc_.Attach(&bits, &host);
  if (!filters_.Create(true)) return false;
  if (!literalAfterLiteral_.Create(&rc_, kLiteralAfterLiteralIncrement, kLiteralLimit) ||
      !literalAfterMatch_.Create(&rc_, kLiteralAfterMatchIncrement, kLiteralLimit))
    return false;
  for (BitModel& m : matchFlags_) m.Create(&rc_, kFlagIncrement, kFlagLimit);
  for (BitModel& m : repeatFlags_) m.Create(&rc_, kFlagIncrement, kFlagLimit);
  for (FreqModel& m : distSlot_)
    if (!m.Create(&rc_, kDistSlots, kDistSlotIncrement, kDistSlotLimit)) return false;
  if (!lowDist_.Create(&rc_, kLowDistSymbols, kLowDistIncrement, kLowDistLimit)) return false;
  for (u32 k = 0; k < kKinds; ++k) {
    if (!matchLengthSlot_[k].Create(&rc_, kLengthSlots, kLengthSlotIncrement, kLengthSlotLimit) ||
        !repeatLengthSlot_[k].Create(&rc_, kLengthSlots, kLengthSlotIncrement, kLengthSlotLimit) ||
        !repeatChoice_[k].Create(&rc_, kRepeatChoices, kRepeatChoiceIncrement, kRepeatChoiceLimit))
      return false;
    for (u32 s = 0; s < kExtraSlots; ++s) {
      const u32 n = kLengthExtraSymbols[s + kFirstExtraSlot];
      const u32 inc = kLengthExtraIncrement[s + kFirstExtraSlot];
      if (!matchLengthExtra_[k][s].Create(&rc_, n, inc, kLengthExtraLimit) ||
          !repeatLengthExtra_[k][s].Create(&rc_, n, inc, kLengthExtraLimit))
        return false;
    }
  }
  return true;
}

// Has to cover every model that Init creates: one left out would carry statistics into an
// independent entry and decode it differently.
void RangeLzDecoder20::ResetModels() {
  literalAfterLiteral_.Reset();
  literalAfterMatch_.Reset();
  for (BitModel& m : matchFlags_) m.Reset();
  for (BitModel& m : repeatFlags_) m.Reset();
  for (FreqModel& m : distSlot_) m.Reset();
  lowDist_.Reset();
  for (u32 k = 0; k < kKinds; ++k) {
    matchLengthSlot_[k].Reset();
    repeatLengthSlot_[k].Reset();
    repeatChoice_[k].Reset();
    for (u32 s = 0; s < kExtraSlots; ++s) {
      matchLengthExtra_[k][s].Reset();
      repeatLengthExtra_[k][s].Reset();
    }
  }
}

// The flush comes before the wrap because FlushWindow takes position as the end of the new bytes;
// with flushed at 0, a position already back at 0 would look like nothing to write.
void RangeLzDecoder20::PutByte(u8 value) {
  win_.window[win_.position] = value;
  if (++win_.position >= win_.size) {
    win_.FlushWindow(*host_, filters_);
    win_.position = 0;
  }
  if (history_ < win_.size) ++history_;
}

// One check against history_ covers the whole match, since a match longer than its distance goes
// on to read bytes it has just written.
bool RangeLzDecoder20::Copy(u32 length) {
  const u32 distance = currentDistance_;
  if (distance > history_) return host_->BadData();
  u8* const w = win_.window;
  const u32 size = win_.size;
  u32 pos = win_.position;
  u32 left = length;
  while (left > 0) {
    // A run that reaches neither the window's end nor, at its source, the wrap. Distances
    // of 8 or more go in 8-byte steps (each step reads bytes written before it), distance 1
    // is a fill, other overlaps go byte by byte so that they repeat their recent bytes.
    const u32 src = (pos - distance) & win_.mask;
    // With size 65536, pos 5, distance 8 and length 10, src is 65533, so the first run is 3 bytes;
    // the second starts at pos 8, src 0 and copies the other 7.
    const u32 run = std::min({left, size - pos, size - src});
    u8* d = w + pos;
    const u8* s = w + src;
    u32 j = 0;
    if (distance >= 8) {
      for (; j + 8 <= run; j += 8) std::memcpy(d + j, s + j, 8);
    } else if (distance == 1) {
      std::memset(d, s[0], run);
      j = run;
    }
    // Finishes the tail of fewer than 8 bytes, and does the whole run for distances 2 to 7.
    for (; j < run; ++j) d[j] = s[j];
    pos += run;
    left -= run;
    if (pos == size) {
      // pos is a local copy, so it must be stored before FlushWindow reads the member.
      win_.position = pos;
      win_.FlushWindow(*host_, filters_);
      pos = 0;
    }
  }
  win_.position = pos;
  history_ = static_cast<u32>(std::min<u64>(u64{history_} + length, size));
  return true;
}

// Slot 4 has base 10 and 8 extra symbols, giving 10..17. Only slot 8 with extra symbol 127 reaches
// 130 + 127 = 257, which adds 14 direct bits for 257..16640.
bool RangeLzDecoder20::DecodeLength(FreqModel& slotModel, FreqModel* extra, u32& length) {
  const u32 slot = slotModel.DecodeSymbol();
  if (!Ok()) return false;
  length = kLengthBase[slot];
  if (slot >= kFirstExtraSlot) {
    length += extra[slot - kFirstExtraSlot].DecodeSymbol();
    if (!Ok()) return false;
  }
  if (length == kLongLength) {
    length += rc_.DirectBits(kLongLengthBits);
    if (!Ok()) return false;
  }
  return true;
}

// kind carries the two previous kinds in and only the new kind out; Run packs them again. A match
// followed by a one-byte item gives (1 << 2) | 3 = 7, read here as last 3, before 1.
bool RangeLzDecoder20::DecodeItem(u32& kind, u32& length) {
  const u32 last = kind & 3;  // kind of the item before, and of the one before that
  const u32 before = (kind >> 2) & 3;
  const u32 m = matchFlags_[(produced_ & 3) + 4 * (last + 4 * before)].DecodeBit();
  if (!Ok()) return false;
  if (m == 0) {
    // The context is the previous byte after a literal, and otherwise the byte following the copy
    // source.
    NibbleByteModelSet& set = last == kKindLiteral ? literalAfterLiteral_ : literalAfterMatch_;
    const u32 byte = set.DecodeByte(literalContext_);
    if (!Ok()) return false;
    PutByte(static_cast<u8>(byte));
    literalContext_ = byte;
    kind = kKindLiteral;
    length = 1;
    return true;
  }
  const u32 r = repeatFlags_[last + 4 * before].DecodeBit();
  if (!Ok()) return false;
  if (r == 0) {
    if (!DecodeLength(matchLengthSlot_[last], matchLengthExtra_[last], length)) return false;
    // The length must be decoded first because it selects the distance model: 2, 3 and 4 take
    // models 0 to 2, longer ones model 3.
    const u32 slot = distSlot_[std::min<u32>(length, 5) - 2].DecodeSymbol();
    if (!Ok()) return false;
    const u32 extra = DistExtraBits(slot);
    u32 d = DistBase(slot);
    if (extra < kLowDistBits) {
      d += rc_.DirectBits(extra);
    } else {
      // Slot 12 has base 64 and 5 extra bits: one direct bit of 1 adds 16 and a low symbol of 3
      // makes 83, a match distance of 84.
      d += rc_.DirectBits(extra - kLowDistBits) << kLowDistBits;
      if (!Ok()) return false;
      d += lowDist_.DecodeSymbol();
    }
    if (!Ok()) return false;
    // The new distance is pushed without looking for a duplicate, so the same value may fill
    // several places.
    rep_[3] = rep_[2];
    rep_[2] = rep_[1];
    rep_[1] = rep_[0];
    rep_[0] = d;
    currentDistance_ = d + 1;
    kind = kKindMatch;
  } else {
    const u32 c = repeatChoice_[last].DecodeSymbol();
    if (!Ok()) return false;
    if (c < kRepCount) {
      if (!DecodeLength(repeatLengthSlot_[last], repeatLengthExtra_[last], length)) return false;
      const u32 d = rep_[c];
      // Moves the chosen distance to the front: choice 2 turns {10, 20, 30, 40} into {30, 10, 20,
      // 40}, and choice 0 changes nothing.
      for (u32 j = c; j > 0; --j) rep_[j] = rep_[j - 1];
      rep_[0] = d;
      lastRepeatLength_ = length;
      lastRepeatDistance_ = d;
      currentDistance_ = d + 1;
      kind = kKindRepeat;
    } else if (c == kChoiceOneByte) {
      // PutByte does no distance check, so it is made here. rep_ and the last repeat match stay as
      // they are.
      if (currentDistance_ > history_) return host_->BadData();
      PutByte(win_.window[(win_.position - currentDistance_) & win_.mask]);
      kind = kKindOneByte;
      length = 1;
    } else {
      // Before any repeat match there is nothing to repeat: an empty item would decode
      // for ever without output.
      if (lastRepeatLength_ == 0) return host_->BadData();
      // Reuses the stored length and distance without reordering rep_.
      length = lastRepeatLength_;
      currentDistance_ = lastRepeatDistance_ + 1;
      kind = kKindRepeat;
    }
  }
  if (kind != kKindOneByte && !Copy(length)) return false;
  // The byte that follows the match source.
  literalContext_ = win_.window[(win_.position - currentDistance_) & win_.mask];
  return true;
}

Decoder* CreateRangeLzDecoder20() { return new (std::nothrow) RangeLzDecoder20; }

int RangeLzDecoder20::Run(const DecodeRequest& request) {
  DecodeHost& host = *host_;
  DecodeJob& job = host.job;
  const u32 windowSize = request.windowSize;
  const bool solid = request.solid && hasRun_;
  if (windowSize != win_.size) {
    // The comma expression records the error and then returns 0.
    if (solid && win_.size != 0) return host.BadData(), 0;  // a solid entry keeps the window
    if (!win_.Allocate(windowSize)) {
      host.result = kResultNoMemory;
      return 0;
    }
    history_ = 0;
  }
  hasRun_ = true;
  bits_->Start();
  if (!solid) {
    win_.position = win_.flushed = 0;
    history_ = 0;
    ResetModels();
  }
  for (u32& r : rep_) r = 0;
  lastRepeatLength_ = lastRepeatDistance_ = 0;
  literalContext_ = 0;
  currentDistance_ = 1;
  produced_ = 0;
  filters_.BeginEntry();
  if (request.filterHeader) ReadFilterHeader(*bits_, host, filters_);

  const u64 progressStep = job.outputSize / 100 > 32768 ? job.outputSize / 100 : 32768;
  u64 reported = 0;
  // Signed, because the last match may run past the entry's size: length 10 with 3 bytes left
  // gives -7, which ends the loop.
  i64 remaining = static_cast<i64>(job.outputSize);
  // Starts after the filter header, which is read as plain bits; the range decoder takes its first
  // bytes from what follows.
  rc_.Start();
  u32 kinds = 0;  // kind of the last item | kind of the one before << 2
  while (remaining > 0 && host.result == kResultOk) {
    if (produced_ - reported >= progressStep) {
      const u64 d = produced_ - reported;
      job.bytesDone += d;
      job.lastStep = static_cast<u32>(d);
      ReportProgress(host);
      reported = produced_;
    }
    if (bits_->Overrun(kOverrunSlackBytes)) {
      host_->BadData();
      break;
    }
    u32 kind = kinds, length = 0;
    if (!DecodeItem(kind, length)) break;
    kinds = ((kinds & 3) << 2) | kind;
    produced_ += length;
    remaining -= length;
  }
  // The check in the loop runs before each item, so input used up by the last one is caught here.
  if (host.result == kResultOk && bits_->Overrun(kOverrunSlackBytes)) host_->BadData();
  win_.FlushWindow(host, filters_);
  // Reports what came after the latest step, so that the reported amounts add up to produced_.
  const u64 d = produced_ - reported;
  job.bytesDone += d;
  job.lastStep = static_cast<u32>(d);
  return ReportProgress(host);
}

}  // namespace vlr::codec
