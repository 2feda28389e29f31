// Picks filters for an entry from its first bytes: the x86 filter for Windows (PE) and ELF
// executables of the x86 family; on request also multimedia blocks for PCM wave files
// (8-bit samples in up to four channels, or 16-bit samples) and the RGB filter for
// uncompressed 24-bit bitmaps whose rows need no padding. Files of other kinds get none.
#pragma once

#include "common/types.h"
#include "pack/lz/lz20_encoder.h"

namespace vlr::pack {

enum class FilterSniff {
  Executables,  // x86 for PE and ELF x86 files only
  All,          // also waves (multimedia blocks) and bitmaps (RGB)
};

// Sets options.filters and the filter parameters (or options.media); returns a short name
// of what was chosen ("x86", "media", "rgb" or "" for none).
const char* SuggestFilters(const u8* data, std::size_t size, FilterSniff sniff,
                           Lz20Options& options);

}  // namespace vlr::pack
