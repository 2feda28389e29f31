// Construction of the decoder objects, one per kind. A kind that this build does not
// contain reports itself as not built; the dispatch then answers "method not supported".
#include <new>

#include "codec/frame.h"

namespace vlr::codec {

bool DecoderBuilt(DecoderKind kind) {
  switch (kind) {
    default:
      return false;
  }
}

Decoder* CreateDecoder(DecoderKind kind) {
  switch (kind) {
    default:
      return nullptr;
  }
}

}  // namespace vlr::codec
