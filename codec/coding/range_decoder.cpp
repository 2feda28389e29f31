// Range decoder and adaptive models (see range_decoder.h).
#include "codec/coding/range_decoder.h"

#include <cstdlib>
#include <cstring>
#include <new>

namespace vlr::codec {

void RangeDecoder::Start() {
  low_ = 0;
  code_ = 0;
  range_ = 0xFFFFFFFFu;
  for (int i = 0; i < 4; ++i) code_ = (code_ << 8) | bits_->Read(8);
}

void RangeDecoder::Normalize() {
  // An empty interval (only a caller's Narrow with cumHigh <= cumLow gives one) would shift
  // for ever: it is corrupt data.
  if (range_ == 0) {
    owner_->BadData();
    return;
  }
  NormalizeRange(low_, range_, [this](u32) { code_ = (code_ << 8) | bits_->Read(8); });
}

u32 RangeDecoder::DirectBits(u32 n) {
  u32 result = 0;
  for (u32 i = 0; i < n; ++i) {
    range_ >>= 1;
    if (range_ == 0) {  // after an empty interval; never after a normalisation
      owner_->BadData();
      return 0;
    }
    // The quotient of a valid stream is 0 or 1; only damaged data needs the division.
    const u32 x = code_ - low_;
    const u32 bit = x < range_ ? 0 : x - range_ < range_ ? 1 : x / range_;
    low_ += bit * range_;
    Normalize();
    result = (result << 1) | bit;
  }
  return n >= 32 ? result : result & ((1u << n) - 1);
}

namespace {

// The helpers take the arrays, not vectors, so that no vector crosses a call (whose
// passing convention would depend on the processor features).
// The number of the 16 lanes at p (ascending, below 2^15) that are not above x.
inline u32 LanesAtMost(const u16* p, u32 x) {
  I16x8 low, high;
  std::memcpy(&low, p, sizeof low);
  std::memcpy(&high, p + 8, sizeof high);
  const I16x8 limit = I16x8{} + static_cast<short>(x);
  const I16x8 above = ((low > limit) & 1) + ((high > limit) & 1);
  u64 w[2];
  std::memcpy(w, &above, sizeof w);
  // Each 16-bit lane of the sum holds at most 4; the multiplication adds the four lanes into
  // the top one.
  const u32 count = static_cast<u32>(((w[0] + w[1]) * 0x0001000100010001u) >> 48);
  return 16 - count;
}

// Adds `increment` to the lanes at p after lane k.
inline void AddAfterLane(u16* p, u32 k, u32 increment) {
  constexpr I16x8 kLow = {0, 1, 2, 3, 4, 5, 6, 7};
  constexpr I16x8 kHigh = {8, 9, 10, 11, 12, 13, 14, 15};
  const I16x8 lane = I16x8{} + static_cast<short>(k);
  const short add = static_cast<short>(increment);
  I16x8 low, high;
  std::memcpy(&low, p, sizeof low);
  std::memcpy(&high, p + 8, sizeof high);
  low += (kLow > lane) & add;
  high += (kHigh > lane) & add;
  std::memcpy(p, &low, sizeof low);
  std::memcpy(p + 8, &high, sizeof high);
}

}  // namespace

FreqModel::~FreqModel() { Release(); }

void FreqModel::Release() {
  if (freq_ != local_) std::free(freq_);
  freq_ = inGroup_ = groupLow_ = nullptr;
}

bool FreqModel::Create(RangeDecoder* rc, u32 n, u32 increment, u32 limit) {
  Release();
  if (n == 0 || n > kMaxSymbols) return false;
  if (u64{limit} + increment > 0x7FFF) return false;  // counts are signed 16-bit lanes
  const u32 groups = (n + kGroup - 1) / kGroup;
  // Small models keep their arrays beside their fields (one or two cache lines for the
  // decode); larger ones take one block for all three.
  if (groups == 1) {
    freq_ = local_;
    inGroup_ = local_ + kGroup;
  } else {
    freq_ = static_cast<u16*>(std::malloc((2 * groups + 1) * kGroup * sizeof(u16)));
    if (freq_ == nullptr) return false;
    inGroup_ = freq_ + groups * kGroup;
    groupLow_ = inGroup_ + groups * kGroup;
  }
  rc_ = rc;
  n_ = n;
  groups_ = groups;
  increment_ = increment;
  limit_ = limit;
  Reset();
  return true;
}

void FreqModel::Reset(u32 initialFrequency) {
  for (u32 s = 0; s < groups_ * kGroup; ++s)
    freq_[s] = static_cast<u16>(s < n_ ? initialFrequency : 0);
  total_ = n_ * initialFrequency;
  Rebuild();
}

void FreqModel::Rebuild() {
  u32 low = 0;
  for (u32 g = 0; g < groups_; ++g) {
    if (groupLow_ != nullptr) groupLow_[g] = static_cast<u16>(low);
    u32 sum = 0;
    for (u32 k = g * kGroup; k < (g + 1) * kGroup; ++k) {
      inGroup_[k] = static_cast<u16>(sum);
      sum += freq_[k];
    }
    low += sum;
  }
  if (groupLow_ != nullptr)
    for (u32 g = groups_; g < kGroup; ++g) groupLow_[g] = static_cast<u16>(low);
}

u32 FreqModel::Cumulative(u32 s) const {
  if (s >= n_) return total_;
  return (groupLow_ != nullptr ? groupLow_[s / kGroup] : 0u) + inGroup_[s];
}

u32 FreqModel::DecodeSymbol() {
  const u32 t = rc_->GetFreq(total_);
  if (t >= total_) {
    rc_->owner().BadData();
    return 0;
  }
  // The group: the last whose lower end is not above t (group 0 starts at 0; unused groups
  // start at the total). Then the symbol inside it the same way.
  u32 g = 0, low = 0;
  if (groupLow_ != nullptr) {
    g = LanesAtMost(groupLow_, t) - 1;
    low = groupLow_[g];
  }
  u16* const inGroup = inGroup_ + g * kGroup;
  const u32 i = LanesAtMost(inGroup, t - low) - 1;
  const u32 s = g * kGroup + i;
  rc_->Decode(low + inGroup[i], freq_[s]);
  freq_[s] += increment_;
  total_ += increment_;
  AddAfterLane(inGroup, i, increment_);
  if (groupLow_ != nullptr) AddAfterLane(groupLow_, g, increment_);
  if (total_ > limit_) {
    u32 sum = 0;
    for (u32 j = 0; j < n_; ++j) {
      freq_[j] -= freq_[j] >> 1;
      sum += freq_[j];
    }
    total_ = sum;
    Rebuild();
  }
  return s;
}

u32 BitModel::DecodeBit() {
  const u32 t = rc_->GetFreq(total_);
  u32 bit = 0;
  if (t < freq0_) {
    rc_->Decode(0, freq0_);
    freq0_ += increment_;
  } else if (t < freq0_ + freq1_) {
    rc_->Decode(freq0_, freq1_);
    freq1_ += increment_;
    bit = 1;
  } else {
    rc_->owner().BadData();
  }
  total_ += increment_;
  if (total_ > limit_) {
    freq0_ -= freq0_ >> 1;
    freq1_ -= freq1_ >> 1;
    total_ = freq0_ + freq1_;
  }
  return bit;
}

bool NibbleByteModel::Create(RangeDecoder* rc, u32 increment, u32 limit) {
  if (!high_.Create(rc, 16, increment, limit)) return false;
  for (FreqModel& m : low_)
    if (!m.Create(rc, 16, increment, limit)) return false;
  return true;
}

void NibbleByteModel::Reset() {
  high_.Reset();
  for (FreqModel& m : low_) m.Reset();
}

u32 NibbleByteModel::DecodeByte() {
  const u32 high = high_.DecodeSymbol();
  if (high_.decoder().owner().result != kResultOk) return 0;  // no further model of this byte after bad data
  const u32 low = low_[high].DecodeSymbol();
  return high * 16 + low;
}

NibbleByteModelSet::~NibbleByteModelSet() { delete[] models_; }

bool NibbleByteModelSet::Create(RangeDecoder* rc, u32 increment, u32 limit) {
  delete[] models_;
  models_ = new (std::nothrow) NibbleByteModel[256];
  if (models_ == nullptr) return false;
  for (u32 i = 0; i < 256; ++i)
    if (!models_[i].Create(rc, increment, limit)) return false;
  return true;
}

void NibbleByteModelSet::Reset() {
  for (u32 i = 0; i < 256; ++i) models_[i].Reset();
}

}  // namespace vlr::codec
