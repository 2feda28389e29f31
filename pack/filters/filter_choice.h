// Picks filters for an entry from its first bytes: the x86 filter for Windows (PE) and ELF
// executables of the x86 family; on request also the delta filter or multimedia blocks for
// PCM wave files (8-bit samples in up to four channels, or 16-bit samples), whichever packs
// a sample smaller, and the RGB filter for uncompressed 24-bit bitmaps whose rows need no
// padding. Files of other kinds get none.
#pragma once

#include "common/types.h"
#include "pack/lz/lz20_encoder.h"

namespace vlr::pack {

enum class FilterSniff {
  Executables,  // x86 for PE and ELF x86 files only
  All,          // also waves (delta or multimedia blocks) and bitmaps (RGB)
};

// Sets options.filters and the filter parameters; returns a short name of what was chosen
// ("x86", "rgb", "wave" or "" for none). For "wave" both the delta filter and multimedia
// blocks are prepared: ChooseWaveCoding, given the whole entry, keeps one of them.
const char* SuggestFilters(const u8* data, std::size_t size, FilterSniff sniff,
                           Lz20Options& options);

// When both the delta filter and multimedia blocks are set, packs a sample of the entry
// both ways and keeps the smaller (true: a choice was made); *packed, when given, receives
// the smaller packed size of the sample.
bool ChooseWaveCoding(const u8* data, std::size_t size, Lz20Options& options,
                      std::size_t* packed = nullptr);

}  // namespace vlr::pack
