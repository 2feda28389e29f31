// The decoder family table: one row per version and method range the format knows (see
// codec/decoder.h for how a family is added).
#include "codec/decoder.h"
#include "codec/lz/lz11_decoder.h"
#include "codec/lz/lz20_decoder.h"
#include "codec/lz/range_lz20_decoder.h"
#include "codec/samples/sample_decoder20.h"
#include "codec/text/text_decoder.h"

namespace vlr::codec {
namespace {

constexpr DecoderFamily kDecoderFamilies[] = {
    // version, methods, creator (nullptr: not in this build)

    // Version 11 LZ (codec/lz/lz11_decoder.h).
    {11, 1, 4, CreateLz11Decoder},

    // Version 11 samples (codec/samples/).
    {11, 5, 5, nullptr},

    // Version 20 LZ with prefix codes (codec/lz/lz20_decoder.h).
    {20, 1, 4, CreateLz20Decoder},

    // Version 20 samples (codec/samples/sample_decoder20.h).
    {20, 5, 5, CreateSampleDecoder20},

    // Version 20 text model (codec/text/text_decoder.h).
    {20, 6, 6, CreateTextDecoder},

    // Version 20 LZ with range-coded models (codec/lz/range_lz20_decoder.h).
    {20, 7, 7, CreateRangeLzDecoder20},
};
static_assert(std::size(kDecoderFamilies) <= kMaxDecoderFamilies);

}  // namespace

std::span<const DecoderFamily> DecoderFamilies() { return kDecoderFamilies; }

const DecoderFamily* FindDecoderFamily(u32 version, u32 method) {
  for (const DecoderFamily& f : kDecoderFamilies)
    if (f.version == version && method >= f.firstMethod && method <= f.lastMethod) return &f;
  return nullptr;
}

bool KnownVersion(u32 version) {
  for (const DecoderFamily& f : kDecoderFamilies)
    if (f.version == version) return true;
  return false;
}

bool DecoderBuilt(u32 version, u32 method) {
  const DecoderFamily* f = FindDecoderFamily(version, method);
  return f != nullptr && f->create != nullptr;
}

}  // namespace vlr::codec
