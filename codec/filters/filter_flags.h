// FilterFlags bits carried at the start of a filtered entry's bitstream, read by the output
// filters and written by the forward filters of pack/.
#pragma once

#include "common/types.h"

namespace vlr::codec {

inline constexpr u32 FILTER_X86 = 0x0002;
inline constexpr u32 FILTER_DELTA = 0x0004;
inline constexpr u32 FILTER_RGB = 0x0008;

}  // namespace vlr::codec
