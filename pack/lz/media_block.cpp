// Writing multimedia blocks of the version 20 LZ stream (see media_block.h).
#include "pack/lz/media_block.h"

namespace vlr::pack::lz20 {

// Byte models of a multimedia block: 256 symbols, increment 8, limit 4096.
MediaBlockEncoder::MediaBlockEncoder(u32 resetFrequency)
    : models_(4, FreqModelEncoder(256, 8, 4096)), resetFrequency_(resetFrequency) {}

void MediaBlockEncoder::Write(BitWriter& out, const MediaBlockParams& p, const u8* data,
                              u32 length) {
  out.Put(1, 1);
  out.Put(p.wide, 1);
  out.Put(p.predictor, 3);
  out.Put(p.channels - 1, 2);
  out.Put(p.models - 1, 2);
  out.Put(length, 15);

  stored_.assign(data, data + length);
  delta_.Reset(p.predictor, p.wide ? 1 : 0, p.channels);
  delta_.Apply(stored_.data(), length);

  for (u32 j = 0; j < p.models; ++j) models_[j].Reset(resetFrequency_);
  RangeEncoder rc(out);
  const u32 whole = length - length % p.models;
  for (u32 i = 0; i < whole; i += p.models)
    for (u32 j = 0; j < p.models; ++j) models_[j].Encode(rc, stored_[i + j]);
  rc.Finish();
  for (u32 i = whole; i < length; ++i) out.PutByte(stored_[i]);
}

}  // namespace vlr::pack::lz20
