// LZ decoder of format version 20, methods 1 to 4 (see lz20_decoder.h).
#include "codec/lz/lz20_decoder.h"

#include <cstring>

namespace vlr::codec {

using namespace lz20;

namespace {

// Input a stream may consume beyond what ReadPacked delivered before it counts as corrupt.
// Valid streams consume none of it; the slack only keeps the guard clear of any padding
// question at the very end.
constexpr u64 kOverrunSlackBytes = 32;

// The fast loop stops three words before the refill index: one symbol consumes at most 74
// bits (main symbol, 14 length bits, slot, 15 high distance bits, low-distance symbol), so
// no symbol of the fast loop reaches the refill, and its peeks read at most word 4088.
constexpr u32 kFastLimitBits = (BitReader::kRefillIndex - 3) * 32;

template <class Bits>
inline u32 DecodeWith(const HuffTable& table, Bits& bits) {
  const u32 entry = table.lookup[bits.Peek(table.width)];
  bits.Skip(entry >> kHuffLengthShift);
  return entry & kHuffSymbolMask;
}

inline void Copy8(u8* dst, const u8* src) {
  u64 t;
  std::memcpy(&t, src, 8);
  std::memcpy(dst, &t, 8);
}

}  // namespace

// The bit position inside the BitReader's buffer, held in a register by the fast loop.
struct LzDecoder20::Cursor {
  const u32* words;
  u32 pos;  // word index * 32 + bits consumed of that word

  u32 Peek(u32 n) const {
    const u32 i = pos >> 5;
    const u64 pair = (static_cast<u64>(words[i]) << 32) | words[i + 1];
    const u32 top = static_cast<u32>((pair << (pos & 31)) >> 32);
    return static_cast<u32>(static_cast<u64>(top) >> (32 - n));
  }
  void Skip(u32 n) { pos += n; }
  u32 Read(u32 n) {
    const u32 v = Peek(n);
    pos += n;
    return v;
  }
};

bool LzDecoder20::Init(BitReader& bits, DecodeHost& host) {
  bits_ = &bits;
  host_ = &host;
  return filters_.Create(true) && media_.Create(&bits, &host) &&
         CreateTable(preCode_, kPreCodeSymbols, kPreCodeWidth) &&
         CreateTable(mainCode_, kMainSymbols, kCodeWidth) &&
         CreateTable(mainCode2_, kMainSymbols, kCodeWidth) &&
         CreateTable(repLengthCode_, kRepLengthSymbols, kCodeWidth) &&
         CreateTable(distSlotCode_, kDistSlotSymbols, kCodeWidth) &&
         CreateTable(lowDistCode_, kLowDistSymbols, kCodeWidth);
}

bool LzDecoder20::BadData() {
  host_->result = kResultBadData;
  return false;
}

void LzDecoder20::PutByte(u8 value) {
  win_.window[win_.position] = value;
  ++produced_;
  --remaining_;
  if (++win_.position >= win_.size) {
    win_.FlushWindow(*host_, filters_);
    win_.position &= win_.mask;
  }
}

template <bool kFast>
void LzDecoder20::CopyMatch(u32 length, u32 distance) {
  rep_[3] = rep_[2];
  rep_[2] = rep_[1];
  rep_[1] = rep_[0];
  rep_[0] = distance;
  currentDistance_ = distance;
  produced_ += length;
  remaining_ -= length;
  u8* const w = win_.window;
  const u32 mask = win_.mask;
  u32 pos = win_.position;
  if constexpr (kFast) {
    const u32 src = (pos - distance) & mask;
    if (pos + length < win_.size && src + length <= win_.size) {
      // Neither run reaches the window end: no wrap, no flush.
      u8* d = w + pos;
      const u8* s = w + src;
      win_.position = pos + length;
      if (src > pos || pos - src >= 8) {
        // Reads stay behind the bytes written by this copy (distance >= 8) or ahead of
        // them (source after the destination), so eight-byte steps give the bytes a
        // one-byte loop gives.
        u32 j = 0;
        for (; j + 8 <= length; j += 8) Copy8(d + j, s + j);
        for (; j < length; ++j) d[j] = s[j];
      } else if (pos - src == 1) {
        std::memset(d, s[0], length);
      } else if (src != pos) {
        for (u32 j = 0; j < length; ++j) d[j] = s[j];
      }
      // src == pos: every byte is copied onto itself.
      return;
    }
  }
  for (u32 j = 0; j < length; ++j) {
    w[pos] = w[(pos - distance) & mask];
    if (++pos >= win_.size) {
      win_.position = pos;
      win_.FlushWindow(*host_, filters_);
      pos &= mask;
    }
  }
  win_.position = pos;
}

template <class Bits>
bool LzDecoder20::DecodeLongDistance(Bits& bits, u32& distance) {
  const u32 slot = DecodeWith(distSlotCode_, bits);
  if (slot >= slots_.count) return BadData();
  const u32 extra = slots_.extra[slot];
  const u32 base = slots_.base[slot];
  if (lowDist_ && extra >= kLowDistBits) {
    const u32 high = bits.Read(extra - kLowDistBits);
    distance = base + (high << kLowDistBits) + DecodeWith(lowDistCode_, bits) + 1;
  } else {
    distance = base + bits.Read(extra) + 1;
  }
  return true;
}

template <class Bits, bool kFast>
bool LzDecoder20::DecodeOne(Bits& bits) {
  const HuffTable& code = (twoTables_ && prevSymbol_ > threshold_) ? mainCode2_ : mainCode_;
  const u32 sym = DecodeWith(code, bits);
  prevSymbol_ = sym;
  --symbolsLeft_;
  if (sym < 256) {
    PutByte(static_cast<u8>(sym));
    return true;
  }
  u32 length;
  u32 distance;
  if (sym == kSymRepeatLast) {
    // Before any repeat-match of the entry there is nothing to repeat.
    if (lastRepLength_ == 0) return BadData();
    length = lastRepLength_;
    distance = lastRepDistance_;
  } else if (sym == kSymCurrentByte) {
    PutByte(win_.window[(win_.position - currentDistance_) & win_.mask]);
    return true;
  } else if (sym < kSymShortFirst) {
    distance = rep_[sym - kSymRepFirst];
    lastRepDistance_ = distance;
    const u32 r = DecodeWith(repLengthCode_, bits);
    if (r == kRepLengthLongSymbol) {
      length = bits.Read(kLongLengthBits) + kLongLengthBase;
    } else {
      length = kLengthBase[r] + bits.Read(kLengthExtra[r]) + kRepMatchMinLength;
      if (distance > kRepLengthBonusDistance) ++length;
    }
    lastRepLength_ = length;
  } else if (sym < kSymMediumFirst) {
    const u32 row = sym - kSymShortFirst;
    length = 2;
    distance = kShortDistBase[row] + bits.Read(kShortDistExtra[row]) + 1;
  } else if (sym < kSymLongFirst) {
    const u32 row = sym - kSymMediumFirst;
    length = 3;
    distance = kMediumDistBase[row] + bits.Read(kMediumDistExtra[row]) + 1;
  } else if (sym < kSymLongest) {
    const u32 row = sym - kSymLongFirst;
    length = kLengthBase[row] + bits.Read(kLengthExtra[row]) + kLongMatchMinLength;
    if (!DecodeLongDistance(bits, distance)) return false;
  } else {
    length = bits.Read(kLongLengthBits) + kLongLengthBase;
    if (!DecodeLongDistance(bits, distance)) return false;
  }
  CopyMatch<kFast>(length, distance);
  return true;
}

bool LzDecoder20::ReadMultimediaBlock() {
  BitReader& b = *bits_;
  const u32 wide = b.Read(1);
  const u32 predictor = b.Read(kMediaPredictorBits);
  const u32 channels = b.Read(kMediaChannelBits) + 1;
  const u32 models = b.Read(kMediaModelBits) + 1;
  const u32 length = b.Read(kMediaLengthBits);
  // The bytes are written linearly from the write position on; a block crossing the window
  // end is not a valid stream.
  if (length > win_.size - win_.position) return BadData();
  media_.Decode(predictor, wide, channels, models, win_.window + win_.position, length);
  if (host_->result != kResultOk) return BadData();
  symbolsLeft_ = 0;
  win_.position += length;
  produced_ += length;
  remaining_ -= length;
  if (win_.position >= win_.size) win_.FlushWindow(*host_, filters_);
  win_.position &= win_.mask;
  return true;
}

bool LzDecoder20::ReadBlockHeader() {
  BitReader& b = *bits_;
  // Every header consumes input; past the delivered input the reader serves stale buffer
  // contents, which could otherwise hold blocks that produce nothing, forever.
  if (b.Overrun(kOverrunSlackBytes)) return BadData();
  if (b.Read(1) != 0) return ReadMultimediaBlock();
  symbolsLeft_ = b.Read(kSymbolCountBits);
  // A block without symbols does not occur in valid streams.
  if (symbolsLeft_ == 0) return BadData();
  lowDist_ = b.Read(1) != 0;
  if (lowDist_ && !ReadFixedLengths(lowDistCode_, b, b.Read(kLowDistWidthBits))) return BadData();
  twoTables_ = b.Read(1) != 0;
  bool ok;
  if (twoTables_) {
    threshold_ = b.Read(kThresholdBits);
    ok = ReadFixedLengths(preCode_, b, kPreCodeLengthBits) &&
         ReadPreCodeLengths(mainCode_, preCode_, b) &&
         ReadPreCodeLengths(mainCode2_, preCode_, b) &&
         ReadDeltaLengths(repLengthCode_, b) && ReadDeltaLengths(distSlotCode_, b);
  } else if (b.Read(1) == 0) {
    ok = ReadFixedLengths(preCode_, b, kPreCodeLengthBits) &&
         ReadPreCodeLengths(mainCode_, preCode_, b) &&
         ReadPreCodeLengths(repLengthCode_, preCode_, b) &&
         ReadPreCodeLengths(distSlotCode_, preCode_, b);
  } else {
    ok = ReadDeltaLengths(mainCode_, b) && ReadDeltaLengths(repLengthCode_, b) &&
         ReadDeltaLengths(distSlotCode_, b);
  }
  if (!ok) return BadData();
  prevSymbol_ = threshold_;
  return true;
}

bool LzDecoder20::RunFast() {
  Cursor c{bits_->Words(), bits_->Position()};
  bool ok = true;
  while (symbolsLeft_ > 0 && remaining_ > 0 && c.pos < kFastLimitBits &&
         produced_ - reported_ < progressStep_ && host_->result == kResultOk) {
    if (!DecodeOne<Cursor, true>(c)) {
      ok = false;
      break;
    }
  }
  bits_->Seek(c.pos);
  return ok;
}

int LzDecoder20::Run(u32 filterHeaderFlag, u32 solidFlag, u32 windowSize) {
  DecodeHost& host = *host_;
  DecodeJob& job = host.job;
  if (!hasRun_) solidFlag = 0;
  hasRun_ = true;
  bits_->Start();
  symbolsLeft_ = 0;
  if (windowSize != win_.size) {
    if (solidFlag != 0 && win_.size != 0) {
      host.result = kResultBadData;  // a solid entry cannot change the window size
      return 0;
    }
    if (!win_.Allocate(windowSize)) {
      host.result = kResultNoMemory;
      return 0;
    }
  }
  slots_ = MakeDistSlotTables(windowSize);
  if (solidFlag == 0) win_.position = win_.flushed = 0;
  for (u32& r : rep_) r = 0;
  lastRepLength_ = lastRepDistance_ = 0;
  currentDistance_ = 0;
  twoTables_ = lowDist_ = false;
  threshold_ = prevSymbol_ = 0;
  filters_.BeginEntry();
  if (filterHeaderFlag != 0) ReadFilterHeader(*bits_, host, filters_);

  progressStep_ = job.outputSize / 100 > 32768 ? job.outputSize / 100 : 32768;
  produced_ = reported_ = 0;
  remaining_ = static_cast<i64>(job.outputSize);
  while (remaining_ > 0) {
    if (host.result != kResultOk) break;
    if (produced_ - reported_ >= progressStep_) {
      const u64 d = produced_ - reported_;
      job.bytesDone += d;
      job.lastStep = static_cast<u32>(d);
      ReportProgress(host);
      reported_ = produced_;
    }
    if (symbolsLeft_ == 0) {
      if (!ReadBlockHeader()) {
        host.result = kResultBadData;
        break;
      }
      if (symbolsLeft_ == 0) continue;  // a multimedia block, done at once
    }
    if (fastLoop_ && bits_->Position() < kFastLimitBits) {
      if (!RunFast()) break;
      continue;
    }
    if (!DecodeOne<BitReader, false>(*bits_)) break;
  }
  if (host.result != kResultBadData) win_.FlushWindow(host, filters_);
  const u64 d = produced_ - reported_;
  job.bytesDone += d;
  job.lastStep = static_cast<u32>(d);
  return ReportProgress(host);
}

}  // namespace vlr::codec
