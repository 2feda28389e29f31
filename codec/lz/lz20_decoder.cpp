// LZ decoder of format version 20, methods 1 to 4 (see lz20_decoder.h).
#include "codec/lz/lz20_decoder.h"
#include "codec/lz/lz_block_codes.h"
#include "codec/lz/match_copy.h"
#include "common/format.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace vlr::codec {

using namespace lz20;

namespace {

// Input a stream may consume beyond what ReadPacked delivered before it counts as corrupt.
// Valid streams consume none of it; the slack only keeps the guard clear of any padding
// question at the very end.
constexpr u64 kOverrunSlackBytes = 32;

// The fast loop starts no symbol beyond three words before the refill index: one symbol
// consumes at most 74 bits (main symbol, 14 length bits, slot, 15 high distance bits,
// low-distance symbol), so no symbol of the fast loop reaches the refill, and its fetches
// (three words from the current one; an append reads the two after the buffered bits, at
// most 64 bits on) read at most word 4089 of the 4096.
constexpr u32 kFastLimitBits = (BitReader::kRefillIndex - 3) * 32;

// The steps of OvershootCopy, which may run up to 15 bytes past d + len.
inline void OvershootSteps(u8* d, const u8* s, u32 len, u32 gap) {
  if (gap >= 16) {
    CopyChunk<16>(d, s);
    for (u32 j = 16; j < len; j += 16) CopyChunk<16>(d + j, s + j);
  } else if (gap >= 8) {
    CopyChunk<8>(d, s);
    for (u32 j = 8; j < len; j += 8) CopyChunk<8>(d + j, s + j);
  } else {
    // A short period: each eight-byte step is right in its first `gap` bytes (the rest is
    // rewritten by the next step), so the pattern advances gap bytes per step.
    for (u32 j = 0; j < len; j += gap) CopyChunk<8>(d + j, s + j);
  }
}

// The same for a window whose bytes from d + len on are not history yet (the window has
// not wrapped since the history started at position 0): the steps may run up to 15 bytes
// past the match end. Those bytes are put back afterwards: a corrupt stream can still read
// them (a distance of 0, or one that the window mask turns into bytes ahead of the write
// position) and must see what the simple loop would. Needs a source behind the
// destination (gap >= 1) and 16 bytes of room after d + len.
inline void OvershootCopy(u8* d, const u8* s, u32 len, u32 gap) {
  u8 after[16];
  std::memcpy(after, d + len, sizeof after);
  OvershootSteps(d, s, len, gap);
  std::memcpy(d + len, after, sizeof after);
}

// Entries of the decoder's distance-slot root: code length (bits 0..3), extra-bit count
// (bits 4..8) and base (bits 9..31; bases stay below 2^23). 0 sends the decode to the code's
// own tables.
constexpr u32 MakeSlotEntry(u32 length, u32 extra, u32 base) { return length | extra << 4 | base << 9; }
constexpr u32 SlotEntryLength(u32 e) { return e & 15; }
constexpr u32 SlotEntryExtra(u32 e) { return (e >> 4) & 31; }
constexpr u32 SlotEntryBase(u32 e) { return e >> 9; }
constexpr bool SlotBasesFit() {
  for (u32 exponent = 0; exponent <= 15; ++exponent) {
    const DistSlotTables t = MakeDistSlotTables(format::WindowSize(exponent));
    for (u32 s = 0; s < t.count; ++s)
      if (t.base[s] >= (1u << 23) || t.extra[s] > 31) return false;
  }
  return true;
}
static_assert(SlotBasesFit(), "every window class's slot bases fit the slot entries");

// What a main symbol from 256 on asks for, so that the fast loop needs one table read and
// a few branches per match instead of a chain of range tests.
enum MatchKind : u8 { kKindRepeatLast, kKindCurrentByte, kKindRep, kKindExplicit, kKindSlot };
struct MatchSymbol {
  u8 kind;
  u8 lengthExtra;    // extra length bits (kKindRep: the rep index)
  u8 distanceExtra;  // kKindExplicit: extra distance bits
  u16 lengthBase;    // length = base + extra (kKindExplicit, kKindSlot)
  u32 distanceBase;  // kKindExplicit: distance = base + extra (the + 1 included)
};
constexpr u32 kMatchSymbols = kMainSymbols - 256;

constexpr auto MakeMatchSymbols() {
  struct Table {
    MatchSymbol m[kMatchSymbols];
  } t{};
  t.m[kSymRepeatLast - 256] = {kKindRepeatLast, 0, 0, 0, 0};
  t.m[kSymCurrentByte - 256] = {kKindCurrentByte, 0, 0, 0, 0};
  for (u32 k = 0; k < kRepCount; ++k)
    t.m[kSymRepFirst + k - 256] = {kKindRep, static_cast<u8>(k), 0, 0, 0};
  for (u32 r = 0; r < kShortRows; ++r)
    t.m[kSymShortFirst + r - 256] = {kKindExplicit, 0, kShortDistExtra[r], 2, kShortDistBase[r] + 1};
  for (u32 r = 0; r < kMediumRows; ++r)
    t.m[kSymMediumFirst + r - 256] = {kKindExplicit, 0, kMediumDistExtra[r], 3, kMediumDistBase[r] + 1};
  for (u32 r = 0; r < kLengthRows; ++r)
    t.m[kSymLongFirst + r - 256] = {kKindSlot, kLengthExtra[r], 0,
                                    static_cast<u16>(kLengthBase[r] + kLongMatchMinLength), 0};
  t.m[kSymLongest - 256] = {kKindSlot, kLongLengthBits, 0, kLongLengthBase, 0};
  return t;
}
constexpr auto kMatchSymbolTable = MakeMatchSymbols();

}  // namespace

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

void LzDecoder20::PutByte(u8 value) {
  win_.window[win_.position] = value;
  ++produced_;
  --remaining_;
  if (++win_.position >= win_.size) {
    win_.FlushWindow(*host_, filters_);
    win_.position &= win_.mask;
    wrapped_ = true;
  }
}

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
  for (u32 j = 0; j < length; ++j) {
    w[pos] = w[(pos - distance) & mask];
    if (++pos >= win_.size) {
      win_.position = pos;
      win_.FlushWindow(*host_, filters_);
      pos &= mask;
      wrapped_ = true;
    }
  }
  win_.position = pos;
}

bool LzDecoder20::DecodeLongDistance(u32& distance) {
  BitReader& bits = *bits_;
  const u32 slot = DecodeSymbol(distSlotCode_, bits);
  if (slot >= slots_.count) return host_->BadData();
  const u32 extra = slots_.extra[slot];
  const u32 base = slots_.base[slot];
  if (lowDist_ && extra >= kLowDistBits) {
    const u32 high = bits.Read(extra - kLowDistBits);
    distance = base + (high << kLowDistBits) + DecodeSymbol(lowDistCode_, bits) + 1;
  } else {
    distance = base + bits.Read(extra) + 1;
  }
  return true;
}

bool LzDecoder20::DecodeOne() {
  BitReader& bits = *bits_;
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
    // Before any repeat-match of the entry there is nothing to repeat.
    if (lastRepLength_ == 0) return host_->BadData();
    length = lastRepLength_;
    distance = lastRepDistance_;
  } else if (sym == kSymCurrentByte) {
    PutByte(win_.window[(win_.position - currentDistance_) & win_.mask]);
    return true;
  } else if (sym < kSymShortFirst) {
    distance = rep_[sym - kSymRepFirst];
    lastRepDistance_ = distance;
    const u32 r = DecodeSymbol(repLengthCode_, bits);
    if (r == kRepLengthLongSymbol) {
      length = bits.Read(kLongLengthBits) + kLongLengthBase;
    } else {
      length = kLengthBase[r] + bits.Read(kLengthExtra[r]) + RepMatchMinLength(distance);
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
    if (!DecodeLongDistance(distance)) return false;
  } else {
    length = bits.Read(kLongLengthBits) + kLongLengthBase;
    if (!DecodeLongDistance(distance)) return false;
  }
  CopyMatch(length, distance);
  return true;
}

bool LzDecoder20::ReadMultimediaBlock() {
  const MediaHeader h = ReadMediaHeader(*bits_);
  const u32 length = h.length;
  // The bytes are written linearly from the write position on; a block crossing the window
  // end is not a valid stream.
  if (length > win_.size - win_.position) return host_->BadData();
  media_.Decode(h.predictor, h.wide, h.channels, h.models, win_.window + win_.position, length);
  if (host_->result != kResultOk) return host_->BadData();
  symbolsLeft_ = 0;
  win_.position += length;
  produced_ += length;
  remaining_ -= length;
  if (win_.position >= win_.size) {
    win_.FlushWindow(*host_, filters_);
    wrapped_ = true;
  }
  win_.position &= win_.mask;
  return true;
}

bool LzDecoder20::ReadBlockHeader() {
  BitReader& b = *bits_;
  // Every header consumes input; past the delivered input the reader serves stale buffer
  // contents, which could otherwise hold blocks that produce nothing, forever.
  if (b.Overrun(kOverrunSlackBytes)) return host_->BadData();
  if (b.Read(1) != 0) return ReadMultimediaBlock();
  symbolsLeft_ = b.Read(kSymbolCountBits);
  // A block without symbols does not occur in valid streams.
  if (symbolsLeft_ == 0) return host_->BadData();
  lowDist_ = b.Read(1) != 0;
  if (lowDist_ && !ReadFixedLengths(lowDistCode_, b, b.Read(kLowDistWidthBits))) return host_->BadData();
  const bool ok = ReadLzBlockCodes(
      b, LzBlockTables{preCode_, mainCode_, mainCode2_, repLengthCode_, distSlotCode_}, twoTables_,
      threshold_);
  if (!ok) return host_->BadData();
  prevSymbol_ = threshold_;
  pairLength_ = PairLength();
  BuildSlotRoot();
  return true;
}

u32 LzDecoder20::PairLength() const {
  // Literal runs continue in MainCode unless a literal can switch to MainCode2.
  if (twoTables_ && threshold_ < 255) return 0;
  // Code space per literal length, in units of 2^-15: a symbol's share of the decodes.
  u32 weight[kCodeWidth + 1] = {};
  u32 literals = 0;
  for (u32 s = 0; s < 256; ++s) {
    const u32 len = mainCode_.lengths[s];
    if (len == 0) continue;
    weight[len] += 1u << (kCodeWidth - len);
    literals += 1u << (kCodeWidth - len);
  }
  u32 best = 1;
  for (u32 len = 2; len <= kHuffRootBits; ++len)
    if (weight[len] > weight[best]) best = len;
  // A step that takes one literal, or meets a match, costs more than a plain decode, so
  // pairs pay only in blocks of long literal runs (literals at least 90% of the decodes)
  // whose literals nearly all (90%) have one length. Measured on the corpus: looser bounds
  // lose up to 6% on images, sampled audio and x86 code; these keep the gain on
  // incompressible data.
  const u32 space = 1u << kCodeWidth;
  const bool longRuns = literals >= space - space / 10;
  return longRuns && weight[best] * 10 >= literals * 9 ? best : 0;
}

void LzDecoder20::BuildSlotRoot() {
  // A code of length L fills 2^(10 - L) aligned root entries, so one entry is worked out
  // per code; the root ends with the 0 entries of the codes beyond it.
  constexpr u32 kRootSize = 1u << kHuffRootBits;
  u32 i = 0;
  while (i < kRootSize) {
    const u32 e = distSlotCode_.root[i];
    if (e == 0) break;
    const u32 slot = HuffSymbol(e);
    const u32 v = slot >= slots_.count ? 0 : MakeSlotEntry(HuffLength(e), slots_.extra[slot], slots_.base[slot]);
    const u32 span = 1u << (kHuffRootBits - HuffLength(e));
    for (u32 k = 0; k < span; ++k) slotRoot_[i + k] = v;
    i += span;
  }
  for (; i < kRootSize; ++i) slotRoot_[i] = 0;
}

bool LzDecoder20::RunFast() { return twoTables_ ? RunFastLoop<true>() : RunFastLoop<false>(); }

template <bool kTwoTables>
bool LzDecoder20::RunFastLoop() {
  // The hot state lives in locals for the length of the run and is written back on every
  // exit; the repeat history beyond rep0, the last repeat and the block's codes stay in the
  // decoder, read only by the symbols that need them. (rep0 is also the current distance.)
  const u32* const words = bits_->Words();
  u8* const w = win_.window;
  const u32 size = win_.size;
  const u32 mask = size - 1;
  u32 pos = win_.position;
  const u64 first = produced_;
  u64 produced = produced_;
  // Leave for the next progress report or the end of the entry, whichever comes first; a
  // failed write at a wrap sets the limit to 0.
  const u64 end = produced_ + static_cast<u64>(remaining_);
  const u64 report = reported_ + progressStep_;
  u64 limit = end < report ? end : report;
  u32 left = symbolsLeft_;
  u32 prev = prevSymbol_;
  u32 rep0 = rep_[0], rep1 = rep_[1], rep2 = rep_[2], rep3 = rep_[3];
  u32 lastRepLength = lastRepLength_, lastRepDistance = lastRepDistance_;
  const bool lowDist = lowDist_;
  const u32 slotCount = slots_.count;
  const u16* const root1 = mainCode_.root;
  const u16* const full1 = mainCode_.lookup;
  const u16* const root2 = mainCode2_.root;
  const u16* const full2 = mainCode2_.lookup;
  const u32 threshold = threshold_;
  const u32 pairLength = pairLength_;
  const u32* const slotRoot = slotRoot_;
  // Bytes from the write position on are not history until the window first wraps.
  bool fresh = !wrapped_;
  bool ok = true;

  // `bits` holds stream bits from bit 63 down, `avail` how many of them are unread, and
  // `at` is the buffer bit position of bit 63 at the latest fetch; a fetch is three word
  // loads and two shifts, without branches, and gives 64 bits.
  u32 at = bits_->Position();
  u64 bits = 0;
  u32 avail = 0;
  auto fetch = [&]() {
    at += 64 - avail;
    const u32 i = at >> 5;
    const u32 sh = at & 31;
    const u64 pair = (static_cast<u64>(words[i]) << 32) | words[i + 1];
    bits = (pair << sh) | (static_cast<u64>(words[i + 2]) >> (32 - sh));
    avail = 64;
  };
  avail = 64;  // nothing consumed yet: the first fetch starts at the reader's position
  fetch();
  auto need = [&](u32 n) {
    if (avail < n) fetch();
  };
  // Appends the 32 bits that follow the buffer (avail <= 32). Their address moves only with
  // the fetches, so the loads are off the path from one symbol to the next; the literal
  // pairs, which consume few bits per step, fetch this way.
  auto append = [&]() {
    const u32 q = at + 64;
    const u32 i = q >> 5;
    const u64 pair = (static_cast<u64>(words[i]) << 32) | words[i + 1];
    const u64 chunk = (pair << (q & 31)) >> 32;
    bits |= chunk << (32 - avail);
    avail += 32;
    at += 32;
  };
  auto take = [&](u32 n) -> u32 {  // n <= 32
    const u32 v = static_cast<u32>(static_cast<u64>(static_cast<u32>(bits >> 32)) >> (32 - n));
    bits <<= n;
    avail -= n;
    return v;
  };
  auto decodeWith = [&](const u16* root, const u16* full) -> u32 {
    u32 e = root[bits >> (64 - kHuffRootBits)];
    if (e == 0) e = full[bits >> (64 - kCodeWidth)];
    bits <<= e & 63;  // the length: bits 4 and 5 of an entry are 0
    avail -= HuffLength(e);
    return HuffSymbol(e);
  };
  auto decode = [&](const HuffTable& table) { return decodeWith(table.root, table.lookup); };
  auto decodeMain = [&]() -> u32 {
    if constexpr (kTwoTables) {
      const bool second = prev > threshold;
      prev = decodeWith(second ? root2 : root1, second ? full2 : full1);
      return prev;
    } else {
      return decodeWith(root1, full1);
    }
  };
  auto position = [&]() { return at + 64 - avail; };
  auto wrap = [&]() {
    // The write position reached the window end: flush, then continue at 0.
    win_.position = size;
    win_.FlushWindow(*host_, filters_);
    pos = 0;
    fresh = false;
    wrapped_ = true;
    if (host_->result != kResultOk) limit = 0;
  };

  // Each symbol consumes at most kMaxSymbolBits, so a budget of symbols can run without
  // looking at the bit position.
  constexpr u32 kMaxSymbolBits = 74;
  while (left > 0 && produced < limit && position() < kFastLimitBits) {
    u32 budget = (kFastLimitBits - position()) / kMaxSymbolBits + 1;
    if (budget > left) budget = left;
    // No symbol is decoded once the limit is reached, as in the simple loop: the window and
    // the bit position after the entry are what a solid entry after it continues from, and
    // symbols past the end may be corrupt. Literals produce one byte each, so a budget no
    // larger than the bytes left needs no check until a match has produced more.
    if (budget > limit - produced) budget = static_cast<u32>(limit - produced);
    left -= budget;
    u32 sym = 0;
    bool pending = false;  // sym holds a match symbol decoded at the end of a literal run
    do {
      if (!pending) {
        need(kCodeWidth);
        sym = decodeMain();
      }
      pending = false;
      if (sym < 256) {
        // A run of literals, bounded once by the budget and the window end instead of per
        // byte. It ends at the bound or with a match symbol, which the next round handles.
        u8* const start = w + pos;
        u8* out = start;
        u8* const bound =
            start + std::min<u64>(std::min<u32>(budget, size - pos), limit - produced);
        *out++ = static_cast<u8>(sym);
        while (out != bound) {
          if (pairLength != 0) {
            // Two literals per step when the first has the block's most common literal
            // length: the second one's lookup starts at once from where that length ends,
            // in parallel with the first. Otherwise the step takes the first literal alone.
            while (bound - out >= 2) {
              if (avail < pairLength + kHuffRootBits) append();
              const u32 e1 = root1[bits >> (64 - kHuffRootBits)];
              if (e1 == 0 || HuffSymbol(e1) >= 256) break;  // a long code or a match
              const u32 e2 = root1[(bits << pairLength) >> (64 - kHuffRootBits)];
              const bool two = HuffLength(e1) == pairLength && e2 != 0 && HuffSymbol(e2) < 256;
              const u8 keep = out[1];  // history when the step takes one literal
              out[0] = static_cast<u8>(HuffSymbol(e1));
              out[1] = two ? static_cast<u8>(HuffSymbol(e2)) : keep;
              const u32 used = two ? pairLength + HuffLength(e2) : HuffLength(e1);
              bits <<= used;
              avail -= used;
              out += two ? 2 : 1;
            }
            if (out == bound) break;
          }
          need(kCodeWidth);
          sym = decodeMain();
          if (sym >= 256) {
            pending = true;
            break;
          }
          *out++ = static_cast<u8>(sym);
        }
        if constexpr (kTwoTables) {
          if (!pending) prev = out[-1];
        }
        const u32 n = static_cast<u32>(out - start);
        pos += n;
        produced += n;
        // The loop's decrement counts the last literal. With a pending match n < budget,
        // so the loop goes on to it.
        budget -= n - 1;
        if (pos == size) wrap();
        if (produced >= limit) {
          --budget;
          break;
        }
        continue;
      }
      const MatchSymbol& m = kMatchSymbolTable.m[sym - 256];
      u32 length;
      u32 distance;
      if (m.kind == kKindSlot) {
        // Each field fetches only when the bits it needs are not there: a fetch is on the
        // path to the next symbol, and asking for exactly the field's bits makes fetches rare.
        need(m.lengthExtra);
        length = m.lengthBase + take(m.lengthExtra);
        need(kCodeWidth);
        // The slot's code length, extra-bit count and base in one entry; codes beyond the
        // root and slots at or above the valid count take the tables.
        u32 extra, base;
        const u32 se = slotRoot[bits >> (64 - kHuffRootBits)];
        if (se != 0) {
          bits <<= SlotEntryLength(se);
          avail -= SlotEntryLength(se);
          extra = SlotEntryExtra(se);
          base = SlotEntryBase(se);
        } else {
          const u32 slot = decode(distSlotCode_);
          if (slot >= slotCount) {
            ok = false;
            break;
          }
          extra = slots_.extra[slot];
          base = slots_.base[slot];
        }
        if (lowDist && extra >= kLowDistBits) {
          need(extra - kLowDistBits + kCodeWidth);
          const u32 high = take(extra - kLowDistBits);
          distance = base + (high << kLowDistBits) + decode(lowDistCode_) + 1;
        } else {
          need(extra);
          distance = base + take(extra) + 1;
        }
      } else if (m.kind == kKindExplicit) {
        need(m.distanceExtra);
        length = m.lengthBase;
        distance = m.distanceBase + take(m.distanceExtra);
      } else if (m.kind == kKindRep) {
        const u32 k = m.lengthExtra;
        distance = k == 0 ? rep0 : k == 1 ? rep1 : k == 2 ? rep2 : rep3;
        lastRepDistance = distance;
        need(kCodeWidth);
        const u32 r = decode(repLengthCode_);
        if (r == kRepLengthLongSymbol) {
          need(kLongLengthBits);
          length = take(kLongLengthBits) + kLongLengthBase;
        } else {
          need(kLengthExtra[r]);
          length = kLengthBase[r] + take(kLengthExtra[r]) + RepMatchMinLength(distance);
        }
        lastRepLength = length;
      } else if (m.kind == kKindCurrentByte) {
        w[pos] = w[(pos - rep0) & mask];
        ++produced;
        if (++pos == size) wrap();
        if (produced >= limit) {
          --budget;
          break;
        }
        continue;
      } else {  // kKindRepeatLast
        length = lastRepLength;
        distance = lastRepDistance;
        if (length == 0) {
          ok = false;
          break;
        }
      }
      rep3 = rep2;
      rep2 = rep1;
      rep1 = rep0;
      rep0 = distance;
      produced += length;
      if (distance - 1 < pos && length + 16 <= size - pos) {
        // The common case: a source behind the write position (distance 1 up to the
        // position) and room after the match, so no wrap and no flush.
        if (fresh) {
          OvershootCopy(w + pos, w + pos - distance, length, distance);
        } else {
          WideCopy(w + pos, w + pos - distance, length, distance);
        }
        pos += length;
        if (produced >= limit) {
          --budget;
          break;
        }
        continue;
      }
      const u32 src = (pos - distance) & mask;
      if (pos + length < size && src + length <= size) {
        // Neither run reaches the window end: no wrap, no flush.
        const u32 gap = src < pos ? pos - src : (src - pos >= length ? kDisjoint : 0);
        if (gap == 0) {
          if (src != pos)
            for (u32 j = 0; j < length; ++j) w[pos + j] = w[src + j];  // overlapping, ahead
        } else {
          WideCopy(w + pos, w + src, length, gap);
        }
        pos += length;
      } else {
        for (u32 j = 0; j < length; ++j) {
          w[pos] = w[(pos - distance) & mask];
          if (++pos == size) wrap();
        }
      }
      if (produced >= limit) {
        --budget;
        break;
      }
    } while (--budget > 0);
    left += budget;  // symbols of the budget not decoded
    if (!ok) break;
  }

  win_.position = pos;
  remaining_ -= static_cast<i64>(produced - first);
  produced_ = produced;
  symbolsLeft_ = left;
  prevSymbol_ = prev;
  rep_[0] = rep0;
  rep_[1] = rep1;
  rep_[2] = rep2;
  rep_[3] = rep3;
  lastRepLength_ = lastRepLength;
  lastRepDistance_ = lastRepDistance;
  currentDistance_ = rep0;
  bits_->Seek(position());
  if (!ok) return host_->BadData();
  return true;
}

Decoder* CreateLz20Decoder() { return new (std::nothrow) LzDecoder20; }

int LzDecoder20::Run(const DecodeRequest& request) {
  DecodeHost& host = *host_;
  DecodeJob& job = host.job;
  const u32 windowSize = request.windowSize;
  const bool solid = request.solid && hasRun_;
  hasRun_ = true;
  bits_->Start();
  symbolsLeft_ = 0;
  if (windowSize != win_.size) {
    if (solid && win_.size != 0) {
      host.BadData();  // a solid entry cannot change the window size
      return 0;
    }
    if (!win_.Allocate(windowSize)) {
      host.result = kResultNoMemory;
      return 0;
    }
  }
  slots_ = MakeDistSlotTables(windowSize);
  if (!solid) {
    win_.position = win_.flushed = 0;
    wrapped_ = false;
  }
  for (u32& r : rep_) r = 0;
  lastRepLength_ = lastRepDistance_ = 0;
  currentDistance_ = 0;
  twoTables_ = lowDist_ = false;
  threshold_ = prevSymbol_ = 0;
  pairLength_ = 0;
  filters_.BeginEntry();
  if (request.filterHeader) ReadFilterHeader(*bits_, host, filters_);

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
    if (fastLoop_ && bits_->Position() < kFastLimitBits) {
      if (!RunFast()) break;
      continue;
    }
    if (!DecodeOne()) break;
  }
  if (host.result != kResultBadData) win_.FlushWindow(host, filters_);
  const u64 d = produced_ - reported_;
  job.bytesDone += d;
  job.lastStep = static_cast<u32>(d);
  return ReportProgress(host);
}

}  // namespace vlr::codec
