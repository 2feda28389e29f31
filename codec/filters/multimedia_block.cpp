// Multimedia block decoding (see multimedia_block.h).
#include "codec/filters/multimedia_block.h"

namespace vlr::codec {

bool MultimediaBlock::Create(BitReader* bits, DecodeHost* host, MediaModels generation) {
  bits_ = bits;
  host_ = host;
  generation_ = generation;
  rc_.Attach(bits, host);
  for (FreqModel& m : models_)
    if (!m.Create(&rc_, 256, kMediaModelIncrement, kMediaModelLimit)) return false;
  return delta_.Create();
}

void MultimediaBlock::Decode(u32 initialPredictor, u32 wide, u32 filterChannels,
                             u32 byteModels, u8* destination, u32 length) {
  const u32 m = byteModels;  // 1..4 from the header's two bits
  const bool older = generation_ == MediaModels::Version11;
  for (u32 j = 0; j < m; ++j) {
    if (older)
      models_[j].Reset(1);
    else
      models_[j].Reset();
  }
  rc_.Start();
  // With 10 bytes and 4 models there are 2 whole frames; bytes 8 and 9 are left to the raw tail
  // loop.
  const u32 frames = length / m;
  u32 i = 0;
  for (u32 f = 0; f < frames && host_->result == kResultOk; ++f) {
    for (u32 j = 0; j < m; ++j) {
      const u32 sym = models_[j].DecodeSymbol();
      // Once the result is an error the symbol is not stored as data. The outer loop tests the
      // same result and stops; bytes not reached keep what destination held before and still pass
      // through the delta filter.
      if (host_->result != kResultOk) {
        if (older) destination[i + j] = 0xFF;
        break;
      }
      destination[i + j] = static_cast<u8>(sym);
    }
    i += m;
  }
  // The tail position comes from frames * m, not from i, because i stops short when a symbol
  // fails.
  for (u32 k = frames * m; k < length; ++k) destination[k] = static_cast<u8>(bits_->Read(8));
  if (wide == 0)
    delta_.Reset(initialPredictor, kDeltaKind8, filterChannels);
  else
    delta_.Reset(initialPredictor, kDeltaKind16, 1);
  delta_.Apply(destination, length);
}

}  // namespace vlr::codec
