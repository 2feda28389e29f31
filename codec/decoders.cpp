// Construction of the decoder objects, one per kind. A kind that this build does not
// contain reports itself as not built; the dispatch then answers "method not supported".
#include <new>

#include "codec/frame.h"
#include "codec/lz/lz20_decoder.h"
#include "codec/lz/range_lz20_decoder.h"
#include "codec/samples/sample_decoder20.h"
#include "codec/text/text_decoder.h"

namespace vlr::codec {

bool DecoderBuilt(DecoderKind kind) {
  switch (kind) {
    case DecoderKind::Lz20:
    case DecoderKind::Lz20Modelled:
    case DecoderKind::Media20:
    case DecoderKind::Text20:
      return true;
    default:
      return false;
  }
}

Decoder* CreateDecoder(DecoderKind kind) {
  switch (kind) {
    case DecoderKind::Lz20:
      return new (std::nothrow) LzDecoder20;
    case DecoderKind::Lz20Modelled:
      return new (std::nothrow) RangeLzDecoder20;
    case DecoderKind::Media20:
      return new (std::nothrow) SampleDecoder20;
    case DecoderKind::Text20:
      return new (std::nothrow) TextDecoder;
    default:
      return nullptr;
  }
}

}  // namespace vlr::codec
