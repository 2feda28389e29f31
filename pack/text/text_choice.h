// Whether an entry goes to method 6 (the text model) or to the LZ methods, and the tool's
// options for it (documented with vlr a): --method=6 always, --method=lz never, otherwise
// by a sample of the file; --order=N and --model-memory=MiB fix the model's parameters.
//
// The automatic choice packs the first bytes of the file (up to kTextSampleBytes) both
// ways at the entry's level and takes method 6 where it came out smaller. Files that do
// not look like text (many control bytes) are left to the LZ methods without trying.
#pragma once

#include <string>

#include "common/types.h"

namespace vlr::pack {

inline constexpr std::size_t kTextSampleBytes = 256 * 1024;

enum class TextMethod { Auto, Always, Never };

struct TextSettings {
  TextMethod method = TextMethod::Auto;
  u32 order = 0;      // 0: by level
  u32 memoryMiB = 0;  // 0: by level and file size
};

// Reads one option ("--method=6", "--method=lz", "--order=8", "--model-memory=64").
// Returns false when the argument is none of these; error is set when its value is wrong.
// "--method=auto" is noted and left to the LZ packer's options as well (false).
bool ParseTextOption(const char* arg, TextSettings& settings, std::string& error);

// Few control bytes other than tab, line feed, form feed and carriage return.
bool LooksLikeText(const u8* data, std::size_t n);

// Packs the sample with the text model and with the LZ packer at `level`; true when the
// text model's stream is smaller.
bool TextWins(const u8* sample, std::size_t n, u32 level, const TextSettings& settings);

}  // namespace vlr::pack
