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

u32 RangeDecoder::DirectBits(u32 n) {
  u32 result = 0;
  for (u32 i = 0; i < n; ++i) {
    range_ >>= 1;
    if (range_ == 0) {  // after an empty interval; never after a normalisation
      owner_->BadData();
      return 0;
    }
    const u32 bit = (code_ - low_) / range_;
    low_ += bit * range_;
    Normalize();
    result = (result << 1) | bit;
  }
  return n >= 32 ? result : result & ((1u << n) - 1);
}

FreqModel::~FreqModel() {
  std::free(freq_);
  std::free(tree_);
}

bool FreqModel::Create(RangeDecoder* rc, u32 n, u32 increment, u32 limit) {
  std::free(freq_);
  std::free(tree_);
  u32 p = 1;
  while (p < n) p <<= 1;
  freq_ = static_cast<u32*>(std::malloc(n * sizeof(u32)));
  tree_ = static_cast<u32*>(std::malloc(p * sizeof(u32)));
  if (freq_ == nullptr || tree_ == nullptr) {
    std::free(freq_);
    std::free(tree_);
    freq_ = tree_ = nullptr;
    return false;
  }
  // Entries from n up to the power of two are never taken by the search (see DecodeSymbol).
  for (u32 k = n; k < p; ++k) tree_[k] = 0xFFFFFFFFu;
  rc_ = rc;
  n_ = n;
  increment_ = increment;
  limit_ = limit;
  searchStep_ = p >> 1;
  Reset();
  return true;
}

void FreqModel::Reset() {
  for (u32 s = 0; s < n_; ++s) freq_[s] = increment_;
  total_ = n_ * increment_;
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
