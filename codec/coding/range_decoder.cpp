// Range decoder and adaptive models (see range_decoder.h).
#include "codec/coding/range_decoder.h"

#include <cstdlib>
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

FreqModel::~FreqModel() { Release(); }

void FreqModel::Release() {
  if (freq_ != local_) std::free(freq_);
  freq_ = tree_ = nullptr;
}

bool FreqModel::Create(RangeDecoder* rc, u32 n, u32 increment, u32 limit) {
  Release();
  if (u64{limit} + increment > 0xFFFF) return false;  // counts are 16-bit
  u32 p = 1;
  while (p < n) p <<= 1;
  // Small models keep their arrays beside their fields (one or two cache lines for the
  // decode); larger ones take one block for both.
  if (p <= kLocalSymbols) {
    freq_ = local_;
    tree_ = local_ + kLocalSymbols;
  } else {
    freq_ = static_cast<u16*>(std::malloc((n + p) * sizeof(u16)));
    if (freq_ == nullptr) return false;
    tree_ = freq_ + n;
  }
  // Entries from n up to the power of two are never taken by the search (see DecodeSymbol).
  for (u32 k = n; k < p; ++k) tree_[k] = 0xFFFF;
  rc_ = rc;
  n_ = n;
  increment_ = increment;
  limit_ = limit;
  searchStep_ = p >> 1;
  Reset();
  return true;
}

void FreqModel::Reset(u32 initialFrequency) {
  for (u32 s = 0; s < n_; ++s) freq_[s] = static_cast<u16>(initialFrequency);
  total_ = n_ * initialFrequency;
  RebuildTree();
}

void FreqModel::RebuildTree() {
  // tree_[k] = sum of freq_[k - lowbit(k) + 1 .. k] for k = 1..n-1.
  tree_[0] = 0;
  for (u32 k = 1; k < n_; ++k) tree_[k] = freq_[k];
  for (u32 k = 1; k < n_; ++k) {
    const u32 parent = k + (k & (0u - k));
    if (parent < n_) tree_[parent] += tree_[k];
  }
}

u32 FreqModel::Cumulative(u32 s) const {
  if (s == 0) return 0;
  u32 sum = freq_[0];
  for (u32 k = s - 1; k > 0; k &= k - 1) sum += tree_[k];
  return sum;
}

u32 FreqModel::DecodeSymbol() {
  const u32 t = rc_->GetFreq(total_);
  if (t >= total_) {
    rc_->owner().BadData();
    return 0;
  }
  u32 s;
  u32 cum;
  if (t < freq_[0]) {
    s = 0;
    cum = 0;
  } else {
    // Largest i with prefix(1..i) < a; the symbol is i + 1.
    u32 a = t + 1 - freq_[0];
    u32 i = 0;
    cum = freq_[0];
    // Without branches on the data: the tree is padded to the power of two with entries
    // no count reaches, so the index needs no bound check.
    for (u32 step = searchStep_; step > 0; step >>= 1) {
      const u32 tk = tree_[i + step];
      const u32 take = 0u - static_cast<u32>(tk < a);  // all ones when the step is taken
      a -= tk & take;
      cum += tk & take;
      i += step & take;
    }
    s = i + 1;
  }
  rc_->Decode(cum, freq_[s]);
  freq_[s] += increment_;
  total_ += increment_;
  if (s != 0)
    for (u32 k = s; k < n_; k += k & (0u - k)) tree_[k] += increment_;
  if (total_ > limit_) {
    u32 sum = 0;
    for (u32 j = 0; j < n_; ++j) {
      freq_[j] -= freq_[j] >> 1;
      sum += freq_[j];
    }
    total_ = sum;
    RebuildTree();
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
