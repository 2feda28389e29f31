// The block header pieces the LZ decoders of versions 20 and 11 share (see lz_block_codes.h).
#include "codec/lz/lz_block_codes.h"

#include "codec/lz/lz20_constants.h"

namespace vlr::codec {

using namespace lz20;

// Reads block header fields from the bit stream into the caller's tables. The && chains run left
// to right and stop at the first code that does not build, so their order is the stream's order,
// and the pre-code comes first because the length lists after it are coded with it.
bool ReadLzBlockCodes(BitReader& b, const LzBlockTables& t, bool& twoTables, u32& threshold) {
  twoTables = b.Read(1) != 0;
  if (twoTables) {
    threshold = b.Read(kThresholdBits);
    return ReadFixedLengths(t.preCode, b, kPreCodeLengthBits) &&
           ReadPreCodeLengths(t.mainCode, t.preCode, b) &&
           ReadPreCodeLengths(t.mainCode2, t.preCode, b) && ReadDeltaLengths(t.repLengthCode, b) &&
           ReadDeltaLengths(t.distSlotCode, b);
  }
  if (b.Read(1) == 0) {
    return ReadFixedLengths(t.preCode, b, kPreCodeLengthBits) &&
           ReadPreCodeLengths(t.mainCode, t.preCode, b) &&
           ReadPreCodeLengths(t.repLengthCode, t.preCode, b) &&
           ReadPreCodeLengths(t.distSlotCode, t.preCode, b);
  }
  return ReadDeltaLengths(t.mainCode, b) && ReadDeltaLengths(t.repLengthCode, b) &&
         ReadDeltaLengths(t.distSlotCode, b);
}

// Each field is read in its own statement to fix the stream order; stored counts 0..3 become 1..4.
MediaHeader ReadMediaHeader(BitReader& b) {
  MediaHeader h;
  h.wide = b.Read(1);
  h.predictor = b.Read(kMediaPredictorBits);
  h.channels = b.Read(kMediaChannelBits) + 1;
  h.models = b.Read(kMediaModelBits) + 1;
  h.length = b.Read(kMediaLengthBits);
  return h;
}

}  // namespace vlr::codec
