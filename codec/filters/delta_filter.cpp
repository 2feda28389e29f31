// Adaptive delta filter (see delta_filter.h).
#include "codec/filters/delta_filter.h"

#include <cstring>
#include <new>

namespace vlr::codec {

namespace {

// The selection of an 8-bit channel (see Decode8): the predictor whose table has the fewest
// nonzero counters wins, the lowest number on ties.
void Select8(DeltaChannel& c, u32 predictors, u32& predictor, u32& mask) {
  u32 best = 0, bestCount = DeltaNonzeroCount(c.counters[0]);
  for (u32 q = 1; q < predictors; ++q) {
    const u32 n = DeltaNonzeroCount(c.counters[q]);
    if (n < bestCount) {
      best = q;
      bestCount = n;
    }
  }
  mask = best == predictor ? ((2 * mask + 1) & 0xFFF) : 0x1FF;
  predictor = best;
  std::memset(c.counters, 0, sizeof(c.counters[0]) * predictors);
}

// Decode8 over `samples` bytes `step` apart, with the history in a register: byte k of `h`
// is h8[k]. Bytes P-1 and up never move (an initial predictor above the kind's range reads
// one of them).
template <u32 P>
void Run8(DeltaChannel& c, u8* bytes, u32 samples, u32 step) {
  constexpr u64 kMoving = P >= 9 ? ~u64{0} : (u64{1} << (8 * (P - 1))) - 1;
  u64 h;
  std::memcpy(&h, c.h8, 8);
  u32 predictor = c.predictor, mask = c.mask, count = c.count;
  for (u32 k = 0; k < samples; ++k) {
    u8* const at = bytes + static_cast<std::size_t>(k) * step;
    const u8 x = *at;
    const u8 v = predictor == 0 ? x : static_cast<u8>((h >> (8 * (predictor - 1))) - x);
    *at = v;
    ++c.counters[0][v];
    for (u32 q = 1; q < P; ++q) ++c.counters[q][static_cast<u8>((h >> (8 * (q - 1))) - v)];
    h = (((h << 8) | v) & kMoving) | (h & ~kMoving);
    if ((count & mask) == mask) Select8(c, P, predictor, mask);
    ++count;
  }
  std::memcpy(c.h8, &h, 8);
  c.predictor = predictor;
  c.mask = mask;
  c.count = count;
}

// Decode16 over `samples` little-endian samples, the three moving history values in
// registers (an initial predictor above 2 reads a slot that stays 0).
void Run16(DeltaChannel& c, u8* bytes, u32 samples) {
  u32 h0 = c.h16[0], h1 = c.h16[1], h2 = c.h16[2];
  u32 predictor = c.predictor, count = c.count;
  const u32 mask = c.mask;
  for (u32 k = 0; k < samples; ++k) {
    u8* const at = bytes + 2 * static_cast<std::size_t>(k);
    const u32 x = at[0] | (u32{at[1]} << 8);
    const u32 hp = predictor == 0 ? h0 : predictor == 1 ? h1 : predictor == 2 ? h2 : c.h16[predictor];
    const u32 v = (hp - x) & 0xFFFF;
    at[0] = static_cast<u8>(v);
    at[1] = static_cast<u8>(v >> 8);
    const u32 r0 = (h0 - v) & 0xFFFF, r1 = (h1 - v) & 0xFFFF, r2 = (h2 - v) & 0xFFFF;
    ++c.counters[0][r0 >> 8];
    ++c.counters[3][r0 & 0xFF];
    ++c.counters[1][r1 >> 8];
    ++c.counters[4][r1 & 0xFF];
    ++c.counters[2][r2 >> 8];
    ++c.counters[5][r2 & 0xFF];
    h2 = h1;
    h1 = h0;
    h0 = v;
    if ((count & mask) == mask) {
      u32 best = 0, bestCount = ~0u;
      for (u32 q = 0; q < 3; ++q) {
        const u32 n = DeltaNonzeroCount(c.counters[q]) + DeltaNonzeroCount(c.counters[3 + q]);
        if (n < bestCount) {
          best = q;
          bestCount = n;
        }
      }
      predictor = best;
      std::memset(c.counters, 0, sizeof(c.counters[0]) * 6);
    }
    ++count;
  }
  c.h16[0] = static_cast<u16>(h0);
  c.h16[1] = static_cast<u16>(h1);
  c.h16[2] = static_cast<u16>(h2);
  c.predictor = predictor;
  c.count = count;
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
  // Channels are independent, so each runs over its own bytes in turn.
  DeltaChannel* ch = channels_state_;
  switch (kind_) {
    case kDeltaKind8:
      if (channels_ == 1) {
        Run8<5>(ch[0], bytes, length, 1);
      } else if (channels_ >= 2 && channels_ <= 4) {
        const u32 c = channels_;
        for (u32 j = 0; j < c; ++j) Run8<5>(ch[j], bytes + j, length / c, c);
      }
      break;
    case kDeltaKind16:
      Run16(ch[0], bytes, length / 2);
      break;
    case kDeltaKindWide8:
      Run8<9>(ch[0], bytes, length, 1);
      break;
    default:
      break;
  }
}

}  // namespace vlr::codec
