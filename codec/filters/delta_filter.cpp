// Adaptive delta filter (see delta_filter.h).
#include "codec/filters/delta_filter.h"

#include <cstring>
#include <new>

namespace vlr::codec {

namespace {

u32 NonzeroCount(const u32* table) {
  u32 n = 0;
  for (u32 i = 0; i < 256; ++i) n += table[i] != 0;
  return n;
}

}  // namespace

void DeltaChannel::Reset(u32 initialPredictor) {
  predictor = initialPredictor;
  mask = 255;
  count = 0;
  std::memset(h8, 0, sizeof h8);
  std::memset(h16, 0, sizeof h16);
  std::memset(counters, 0, sizeof counters);
}

u8 DeltaChannel::Decode8(u8 x, u32 predictors) {
  // Predictor p >= 1 predicts from the sample p positions back; the stored byte is the
  // prediction minus the sample. Predictors run 0..8 (an initial one from a multimedia block
  // header is at most 7, even above the kind's range), so h8[p - 1] stays in the history.
  const u32 p = predictor;
  const u8 v = p == 0 ? x : static_cast<u8>(h8[p - 1] - x);
  ++counters[0][v];
  for (u32 q = 1; q < predictors; ++q) ++counters[q][static_cast<u8>(h8[q - 1] - v)];
  for (u32 q = predictors - 2; q > 0; --q) h8[q] = h8[q - 1];
  h8[0] = v;
  if ((count & mask) == mask) {
    u32 best = 0, bestCount = NonzeroCount(counters[0]);
    for (u32 q = 1; q < predictors; ++q) {
      const u32 c = NonzeroCount(counters[q]);
      if (c < bestCount) {
        best = q;
        bestCount = c;
      }
    }
    mask = best == predictor ? ((2 * mask + 1) & 0xFFF) : 0x1FF;
    predictor = best;
    std::memset(counters, 0, sizeof(counters[0]) * predictors);
  }
  ++count;
  return v;
}

u16 DeltaChannel::Decode16(u16 x) {
  // Predictor p predicts from the sample p + 1 positions back. An initial predictor above 2
  // (at most 7, from a multimedia block header) reads a history slot that stays 0.
  const u16 v = static_cast<u16>(h16[predictor] - x);
  for (u32 q = 0; q < 3; ++q) {
    const u16 r = static_cast<u16>(h16[q] - v);
    ++counters[q][r >> 8];
    ++counters[3 + q][r & 0xFF];
  }
  h16[2] = h16[1];
  h16[1] = h16[0];
  h16[0] = v;
  if ((count & mask) == mask) {
    u32 best = 0, bestCount = ~0u;
    for (u32 q = 0; q < 3; ++q) {
      const u32 c = NonzeroCount(counters[q]) + NonzeroCount(counters[3 + q]);
      if (c < bestCount) {
        best = q;
        bestCount = c;
      }
    }
    predictor = best;
    std::memset(counters, 0, sizeof(counters[0]) * 6);
  }
  ++count;
  return v;
}

DeltaFilter::~DeltaFilter() { delete[] channels_state_; }

bool DeltaFilter::Create() {
  if (channels_state_ == nullptr) channels_state_ = new (std::nothrow) DeltaChannel[4];
  if (channels_state_ == nullptr) return false;
  for (u32 i = 0; i < 4; ++i) channels_state_[i].Reset(0);
  return true;
}

void DeltaFilter::Reset(u32 initialPredictor, u32 kind, u32 channels) {
  kind_ = kind;
  channels_ = channels;
  if (kind == kDeltaKind8 || kind == kDeltaKindWide8) {
    for (u32 i = 0; i < 4; ++i) channels_state_[i].Reset(initialPredictor);
  } else if (kind == kDeltaKind16) {
    channels_state_[0].Reset(initialPredictor);
  }
}

void DeltaFilter::Apply(u8* bytes, u32 length) {
  DeltaChannel* ch = channels_state_;
  switch (kind_) {
    case kDeltaKind8:
      if (channels_ == 1) {
        for (u32 i = 0; i < length; ++i) bytes[i] = ch[0].Decode8(bytes[i], 5);
      } else if (channels_ >= 2 && channels_ <= 4) {
        const u32 c = channels_;
        const u32 whole = length - length % c;
        for (u32 i = 0; i < whole; i += c)
          for (u32 j = 0; j < c; ++j) bytes[i + j] = ch[j].Decode8(bytes[i + j], 5);
      }
      break;
    case kDeltaKind16:
      for (u32 i = 0; i + 1 < length; i += 2) {
        const u16 x = static_cast<u16>(bytes[i] | (bytes[i + 1] << 8));
        const u16 v = ch[0].Decode16(x);
        bytes[i] = static_cast<u8>(v);
        bytes[i + 1] = static_cast<u8>(v >> 8);
      }
      break;
    case kDeltaKindWide8:
      for (u32 i = 0; i < length; ++i) bytes[i] = ch[0].Decode8(bytes[i], 9);
      break;
    default:
      break;
  }
}

}  // namespace vlr::codec
