// The decode request of a file entry, from the named flags of its file block: the one place
// where the flags word becomes the decoder's filter header, solid and window size.
#pragma once

#include "codec/decoder.h"
#include "common/format.h"
#include "common/types.h"

namespace vlr::engine {

inline codec::DecodeRequest DecodeRequestOf(u32 fileFlags, bool filterHeader) {
  return codec::DecodeRequest{
      .filterHeader = filterHeader,
      .solid = (fileFlags & format::kFileSolid) != 0,
      .windowSize = format::WindowSize(format::DictionaryExponent(fileFlags))};
}

}  // namespace vlr::engine
