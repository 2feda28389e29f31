// The carry-less range decoder and the adaptive models coded under it: a frequency model
// over n symbols (FreqModel), a two-symbol model (BitModel), a byte model made of two
// 16-symbol nibble models (NibbleByteModel) and 256 such byte models selected by a context
// byte (NibbleByteModelSet).
//
// The decoder takes its input bytes with Read(8) from the bit reader, so it sees the packed
// data as consecutive 8-bit groups of the MSB-first bit stream, not in file byte order. All
// interval arithmetic is modulo 2^32. Corrupt data shows as a code value outside a model's
// total; the model then records 28080 in the host's result code and its caller stops.
//
// FreqModel keeps its symbols in groups of 16, with the cumulative frequencies inside each
// group and those of the groups: a search is two comparisons of 16 lanes at once and an
// update two additions of 16 lanes, without branches on the data, for any n up to 256.
#pragma once

#include "codec/bit_reader.h"
#include "common/compiler.h"
#include "common/types.h"

namespace vlr::codec {

// The normalisation of the coder's interval, the same on the encoding side: while the top
// byte of the interval is settled it is shifted out; when the range falls below 2^16
// without a settled top byte, it is cut at the next 2^16 boundary and shifted. `shift(low)`
// is called before each shift of low and range by one byte (the encoder writes the top
// byte of low, the decoder reads the next byte into its code).
inline constexpr u32 kRangeTop = 1u << 24;
inline constexpr u32 kRangeBottom = 1u << 16;

template <typename Shift>
inline void NormalizeRange(u32& lowState, u32& rangeState, Shift shift) {
  u32 low = lowState, range = rangeState;
  for (;;) {
    if ((low ^ (low + range)) >= kRangeTop) {
      if (range >= kRangeBottom) break;
      // (-low) & 0xFFFF cannot be 0 here, so the loop ends.
      range = (0u - low) & (kRangeBottom - 1);
    }
    shift(low);
    low <<= 8;
    range <<= 8;
  }
  lowState = low;
  rangeState = range;
}

class RangeDecoder {
 public:
  void Attach(BitReader* bits, DecodeHost* owner) {
    bits_ = bits;
    owner_ = owner;
  }
  DecodeHost& owner() const { return *owner_; }

  // low = 0, code = 0, range = 0xFFFFFFFF, then four input bytes into code.
  void Start();
  // Divides the range by total and returns the code's place in it; total itself when the
  // range fell to 0 (which every model treats as corrupt data).
  u32 GetFreq(u32 total) {
    range_ /= total;
    if (range_ == 0) return total;
    return (code_ - low_) / range_;
  }
  void Decode(u32 cumLow, u32 freq) {
    low_ += cumLow * range_;
    range_ *= freq;
    Normalize();
  }
  // Decode without normalisation, for callers that normalise themselves. An empty interval
  // (cumHigh <= cumLow) makes the next Normalize or DirectBits record 28080.
  void Narrow(u32 cumLow, u32 cumHigh) {
    low_ += cumLow * range_;
    range_ *= cumHigh - cumLow;
  }
  void Normalize();
  // n equally likely bits, first bit most significant; 0 reads nothing. The result is kept
  // to n bits, so corrupt data cannot give a larger value.
  u32 DirectBits(u32 n);

  u32 low() const { return low_; }
  u32 code() const { return code_; }
  u32 range() const { return range_; }

 private:
  BitReader* bits_ = nullptr;
  DecodeHost* owner_ = nullptr;  // receives 28080 from the models
  u32 low_ = 0;                  // lower end of the current interval
  u32 code_ = 0;                 // the last 32 input bits
  u32 range_ = 0;                // width of the interval; 0xFFFFFFFF after Start
};

// Adaptive frequency model over n symbols. Every frequency is at least 1; a decoded
// symbol's frequency grows by `increment`, and when the total passes `limit` every frequency
// is halved, rounding up.
class FreqModel {
 public:
  FreqModel() = default;
  ~FreqModel();
  FreqModel(const FreqModel&) = delete;
  FreqModel& operator=(const FreqModel&) = delete;

  // Allocates the arrays and resets; false when out of memory (the owner reports 28003),
  // when n is not 1..256 or when limit + increment is not below 2^15 (the counts' lanes).
  bool Create(RangeDecoder* rc, u32 n, u32 increment, u32 limit);
  void Reset() { Reset(increment_); }  // every frequency = increment
  void Reset(u32 initialFrequency);    // every frequency = initialFrequency (>= 1)
  // Next symbol; 0 with 28080 recorded when the code value lies outside the total.
  u32 DecodeSymbol();

  RangeDecoder& decoder() const { return *rc_; }
  u32 n() const { return n_; }
  u32 total() const { return total_; }
  u32 Frequency(u32 s) const { return freq_[s]; }
  u32 Cumulative(u32 s) const;  // sum of the frequencies of the symbols below s

 private:
  static constexpr u32 kGroup = 16;  // symbols per group, two I16x8
  static constexpr u32 kMaxSymbols = kGroup * kGroup;
  void Rebuild();  // the cumulative arrays from freq_
  void Release();

  RangeDecoder* rc_ = nullptr;
  u32 total_ = 0;      // sum of all frequencies
  u32 n_ = 0;          // number of symbols
  u32 groups_ = 0;     // ceil(n / 16)
  u32 increment_ = 0;  // added per decode; every frequency after a reset
  u32 limit_ = 0;      // halve when the total exceeds it
  // Counts are kept in 16 bits and compared as signed lanes: every total stays below the
  // limit plus one increment, which Create holds below 2^15. The lanes past the last symbol hold frequency 0, so
  // every cumulative array continues with its total, which no search value reaches.
  u16* freq_ = nullptr;  // groups_ * 16 frequencies (in local_ for one group)
  // inGroup_[s] = sum of the frequencies of the symbols of s's group below s.
  u16* inGroup_ = nullptr;
  // groupLow_[g] = sum of the frequencies of the groups below g, for 16 groups; unused
  // with one group (all 0).
  u16* groupLow_ = nullptr;
  u16 local_[2 * kGroup];  // frequencies and inGroup_ of a model up to 16 symbols
};

// Adaptive model over the symbols 0 and 1.
class BitModel {
 public:
  void Create(RangeDecoder* rc, u32 increment, u32 limit) {
    rc_ = rc;
    increment_ = increment;
    limit_ = limit;
    Reset();
  }
  void Reset() {
    freq0_ = freq1_ = increment_;
    total_ = 2 * increment_;
  }
  u32 DecodeBit();

  u32 freq0() const { return freq0_; }
  u32 freq1() const { return freq1_; }
  u32 total() const { return total_; }

 private:
  RangeDecoder* rc_ = nullptr;
  u32 freq0_ = 0, freq1_ = 0;  // frequencies of 0 and 1
  u32 increment_ = 0;          // added to the decoded symbol's frequency and to the total
  u32 total_ = 0;              // frequency 0 + frequency 1, plus the increment of failed decodes
  u32 limit_ = 0;              // halve when the total exceeds it
};

// A byte as two nibbles: one 16-symbol model for the high nibble and sixteen for the low
// nibble, one per high-nibble value.
class NibbleByteModel {
 public:
  bool Create(RangeDecoder* rc, u32 increment, u32 limit);
  void Reset();
  u32 DecodeByte();  // stops after the high nibble when that failed

 private:
  FreqModel high_;
  FreqModel low_[16];
};

// 256 byte models selected by a context byte.
class NibbleByteModelSet {
 public:
  NibbleByteModelSet() = default;
  ~NibbleByteModelSet();
  NibbleByteModelSet(const NibbleByteModelSet&) = delete;
  NibbleByteModelSet& operator=(const NibbleByteModelSet&) = delete;

  bool Create(RangeDecoder* rc, u32 increment, u32 limit);
  void Reset();  // all 4352 models
  u32 DecodeByte(u32 context) { return models_[context & 255].DecodeByte(); }

 private:
  NibbleByteModel* models_ = nullptr;  // 256
};

}  // namespace vlr::codec
