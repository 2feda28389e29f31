// LZ decoder of format version 11, methods 1 to 4 (see lz11_decoder.h).
#include "codec/lz/lz11_decoder.h"

#include <new>

#include "codec/lz/lz_block_codes.h"
#include "codec/lz/match_copy.h"

namespace vlr::codec {

using lz20::kLengthBase;
using lz20::kLengthExtra;
using namespace lz11;

namespace {

// Input a stream may consume beyond what was delivered before it counts as corrupt.
constexpr u64 kOverrunSlackBytes = 32;

}  // namespace

bool LzDecoder11::Init(BitReader& bits, DecodeHost& host) {
  bits_ = &bits;
  host_ = &host;
  // The chain stops at the first allocation that fails and returns false. The window is allocated
  // at its 4 MiB maximum here, so Run only changes size and mask between entries.
  return win_.Allocate(kMaxWindow) && filters_.Create(false) &&
         media_.Create(&bits, &host, MediaModels::Version11) &&
         CreateTable(preCode_, lz20::kPreCodeSymbols, lz20::kPreCodeWidth) &&
         CreateTable(mainCode_, kMainSymbols, lz20::kCodeWidth) &&
         CreateTable(mainCode2_, kMainSymbols, lz20::kCodeWidth) &&
         CreateTable(repLengthCode_, lz20::kRepLengthSymbols, lz20::kCodeWidth) &&
         CreateTable(distSlotCode_, kDistSlotSymbols, lz20::kCodeWidth);
}

void LzDecoder11::PutByte(u8 value) {
  win_.window[win_.position] = value;
  ++produced_;
  --remaining_;
  // The flush comes before the wrap, while position still marks the window end; masking then
  // brings it back to 0. Position is thus below size whenever the next symbol or block starts.
  if (++win_.position >= win_.size) {
    win_.FlushWindow(*host_, filters_);
    win_.position &= win_.mask;
  }
}

void LzDecoder11::CopyMatch(u32 length, u32 distance) {
  // Every copy enters the ring, repeats included, so the ring can hold the same distance more than
  // once.
  ring_[counter_ & 3] = distance;
  ++counter_;
  produced_ += length;
  // A last match may be longer than what is left; remaining_ is signed, goes negative and still
  // ends Run's loop.
  remaining_ -= length;
  u8* const w = win_.window;
  const u32 mask = win_.mask;
  u32 pos = win_.position;
  const u32 src = (pos - distance) & mask;
  // The strict comparison for pos keeps a run that ends exactly at the window end on the slow
  // path, which flushes and wraps.
  if (length >= 2 && pos + length < win_.size && src + length <= win_.size) {
    // Neither run reaches the window end: no wrap, no flush.
    const u32 gap = src < pos ? pos - src : (src - pos >= length ? kDisjoint : 0);
    // A gap of 0 means the source is the destination itself or overlaps it from ahead. With a
    // 32768-byte window, pos 100 and distance 32760, src is 108: a 20-byte match must go forward
    // byte by byte, reading each old byte before it is overwritten. When src equals pos the bytes
    // already stand there.
    if (gap != 0)
      WideCopy(w + pos, w + src, length, gap);
    else if (src != pos)
      for (u32 j = 0; j < length; ++j) w[pos + j] = w[src + j];  // overlapping, ahead
    win_.position = pos + length;
    return;
  }
  for (u32 j = 0; j < length; ++j) {
    w[pos] = w[(pos - distance) & mask];
    if (++pos >= win_.size) {
      // FlushWindow takes no position argument, so the local one is stored first.
      win_.position = pos;
      win_.FlushWindow(*host_, filters_);
      pos &= mask;
    }
  }
  win_.position = pos;
}

bool LzDecoder11::DecodeLongDistance(u32& distance) {
  const u32 slot = DecodeSymbol(distSlotCode_, *bits_);
  // The code has 56 symbols but at most 52 slots are valid. Slot 10, for example, has base 32 and
  // 4 extra bits, giving distances 33 to 48.
  if (slot >= slots_.count) return host_->BadData();
  distance = slots_.base[slot] + bits_->Read(slots_.extra[slot]) + 1;
  return true;
}

bool LzDecoder11::DecodeOne() {
  BitReader& bits = *bits_;
  // The previous symbol selects the table, so prevSymbol_ must be updated for literals and matches
  // alike.
  const HuffTable& code = (twoTables_ && prevSymbol_ > threshold_) ? mainCode2_ : mainCode_;
  const u32 sym = DecodeSymbol(code, bits);
  prevSymbol_ = sym;
  --symbolsLeft_;
  if (sym < 256) {
    PutByte(static_cast<u8>(sym));
    return true;
  }
  u32 length;
  u32 distance;
  if (sym == kSymRepeatLast) {
    // Coded repeat lengths are at least 2, so 0 can mark that no repeat-match has occurred yet.
    if (lastRepLength_ == 0) return host_->BadData();
    length = lastRepLength_;
    distance = lastRepDistance_;
  } else if (sym < kSymShortFirst) {
    // The distance is looked up before CopyMatch advances counter_; k = 4 is the slot that copy
    // will overwrite.
    distance = RecentDistance(sym - kSymRepeatLast);
    const u32 r = DecodeSymbol(repLengthCode_, bits);
    if (r == lz20::kRepLengthLongSymbol)
      length = bits.Read(lz20::kLongLengthBits) + lz20::kLongLengthBase;
    else
      length = kLengthBase[r] + bits.Read(kLengthExtra[r]) + RepMatchMinLength(distance);
    lastRepLength_ = length;
    lastRepDistance_ = distance;
  } else if (sym < kSymMediumFirst) {
    const u32 row = sym - kSymShortFirst;
    length = 2;
    distance = lz20::kShortDistBase[row] + bits.Read(lz20::kShortDistExtra[row]) + 1;
  } else if (sym < kSymLongFirst) {
    const u32 row = sym - kSymMediumFirst;
    length = 3;
    distance = lz20::kMediumDistBase[row] + bits.Read(lz20::kMediumDistExtra[row]) + 1;
  } else if (sym < kSymLongest) {
    const u32 row = sym - kSymLongFirst;
    // The length bits precede the distance in the stream, but the minimum length depends on the
    // distance and is added afterwards. Row 8 with extra bit 1 gives 9; at distance 300000 the
    // minimum is 5, so the length is 14.
    const u32 coded = kLengthBase[row] + bits.Read(kLengthExtra[row]);
    if (!DecodeLongDistance(distance)) return false;
    length = coded + LongMatchMinLength(distance);
  } else if (sym == kSymLongest) {
    length = bits.Read(lz20::kLongLengthBits) + lz20::kLongLengthBase;
    if (!DecodeLongDistance(distance)) return false;
  } else {
    return host_->BadData();  // symbol 309
  }
  CopyMatch(length, distance);
  return true;
}

bool LzDecoder11::ReadMultimediaBlock() {
  const MediaHeader h = ReadMediaHeader(*bits_);
  // The block is decoded straight into the window without wrapping, so it must fit before the end;
  // filling it exactly is allowed.
  if (h.length > win_.size - win_.position) return host_->BadData();
  media_.Decode(h.predictor, h.wide, h.channels, h.models, win_.window + win_.position, h.length);
  symbolsLeft_ = 0;
  win_.position += h.length;
  produced_ += h.length;
  remaining_ -= h.length;
  if (win_.position >= win_.size) win_.FlushWindow(*host_, filters_);
  win_.position &= win_.mask;
  // The block's bytes (up to a failed model's 0xFF) are history and output either way.
  return host_->result == kResultOk || host_->BadData();
}

bool LzDecoder11::ReadBlockHeader() {
  BitReader& b = *bits_;
  // The reader does not signal the end of input, so this check at each block header stops a stream
  // running on stale data.
  if (b.Overrun(kOverrunSlackBytes)) return host_->BadData();
  if (b.Read(1) != 0) return ReadMultimediaBlock();
  symbolsLeft_ = b.Read(lz20::kSymbolCountBits);
  // Run takes a zero count after a successful header as a finished multimedia block, so an LZ
  // block may not have one.
  if (symbolsLeft_ == 0) return host_->BadData();
  if (!ReadLzBlockCodes(b, LzBlockTables{preCode_, mainCode_, mainCode2_, repLengthCode_, distSlotCode_},
                        twoTables_, threshold_))
    return host_->BadData();
  // Equal to the threshold is not above it, so the first symbol of a block uses mainCode_.
  prevSymbol_ = threshold_;
  return true;
}

int LzDecoder11::Run(const DecodeRequest& request) {
  DecodeHost& host = *host_;
  DecodeJob& job = host.job;
  const u32 windowSize = request.windowSize;
  // A solid flag on this decoder's first run has no history to continue and is treated as a fresh
  // start.
  const bool solid = request.solid && hasRun_;
  hasRun_ = true;
  bits_->Start();
  symbolsLeft_ = 0;
  if (windowSize > kMaxWindow || windowSize == 0 || (solid && windowSize != win_.size)) {
    host.BadData();
    return 0;
  }
  win_.size = windowSize;
  // This works as a mask only for a power of two, which WindowSizeOf yields.
  win_.mask = windowSize - 1;
  slots_ = lz20::MakeDistSlotTables(windowSize);
  if (!solid) {
    for (u32& r : ring_) r = 0;
    counter_ = 0;
    lastRepLength_ = lastRepDistance_ = 0;
    win_.position = win_.flushed = 0;
  }
  twoTables_ = false;
  threshold_ = prevSymbol_ = 0;
  filters_.BeginEntry();
  if (request.filterHeader) ReadFilterHeader(*bits_, host, filters_);

  // One percent of the output, but at least 32768 bytes: 10,000,000 bytes give steps of 100,000,
  // while 1,000,000 bytes give 32768.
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
      if (!ReadBlockHeader()) break;
      if (symbolsLeft_ == 0) continue;  // a multimedia block, done at once
    }
    if (!DecodeOne()) break;
  }
  win_.FlushWindow(host, filters_);
  // Only the bytes since the last report are added, which brings bytesDone up by produced_ in
  // total over the run.
  const u64 d = produced_ - reported_;
  job.bytesDone += d;
  job.lastStep = static_cast<u32>(d);
  return ReportProgress(host);
}

Decoder* CreateLz11Decoder() { return new (std::nothrow) LzDecoder11; }

}  // namespace vlr::codec
