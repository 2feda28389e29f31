// Filter choice from an entry's first bytes (see filter_choice.h).
#include "pack/filters/filter_choice.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "codec/filters/filter_flags.h"
#include "common/byte_order.h"

namespace vlr::pack {
namespace {


bool IsX86Executable(const u8* d, std::size_t n) {
  if (n >= 64 && d[0] == 'M' && d[1] == 'Z') {
    const u32 pe = Get32(d + 60);
    if (pe + 6 <= n && std::memcmp(d + pe, "PE\0\0", 4) == 0) {
      const u32 machine = Get16(d + pe + 4);
      return machine == 0x014C || machine == 0x8664;  // i386, x86-64
    }
    return false;
  }
  if (n >= 20 && std::memcmp(d, "\x7F" "ELF", 4) == 0) {
    const u32 machine = d[5] == 1 ? Get16(d + 18) : (d[18] << 8) | d[19];
    return machine == 3 || machine == 62;  // i386, x86-64
  }
  return false;
}

// PCM wave: finds the format and data chunks and prepares both ways of coding the samples:
// the delta filter under LZ blocks (o.delta) and multimedia blocks (o.media: 8-bit samples
// with one delta channel per audio channel, 16-bit samples with a model each for the low
// and the high byte). ChooseWaveCoding keeps the one that packs a sample smaller.
bool Wave(const u8* d, std::size_t n, Lz20Options& o) {
  if (n < 44 || std::memcmp(d, "RIFF", 4) != 0 || std::memcmp(d + 8, "WAVE", 4) != 0) return false;
  u32 channels = 0, bits = 0;
  std::size_t at = 12;
  while (at + 8 <= n) {
    const u32 len = Get32(d + at + 4);
    if (std::memcmp(d + at, "fmt ", 4) == 0 && len >= 16 && at + 8 + 16 <= n) {
      if (Get16(d + at + 8) != 1) return false;  // PCM only
      channels = Get16(d + at + 10);
      bits = Get16(d + at + 22);
    } else if (std::memcmp(d + at, "data", 4) == 0) {
      if (channels == 0) return false;
      o.delta.startOffset = static_cast<u32>(at + 8);
      if (bits == 8 && channels <= 4) {
        o.delta.kind = 0;
        o.delta.channels = channels;
        o.media = {true, 0, 0, channels, 1};
      } else if (bits == 16) {
        o.delta.kind = 1;
        o.delta.channels = channels;
        o.media = {true, 1, 0, 1, 2};
      } else {
        return false;
      }
      return true;
    }
    at += 8 + static_cast<std::size_t>(len) + (len & 1);
  }
  return false;
}

// Bottom-up or top-down 24-bit bitmap without row padding.
bool Bitmap(const u8* d, std::size_t n, Lz20Options& o) {
  if (n < 54 || d[0] != 'B' || d[1] != 'M') return false;
  const u32 offset = Get32(d + 10);
  const u32 header = Get32(d + 14);
  if (header < 40 || offset >= n) return false;
  const u32 width = Get32(d + 18);
  const u32 planesBits = Get32(d + 26);
  const u32 compression = Get32(d + 30);
  if (planesBits != (24u << 16 | 1) || compression != 0 || width == 0 || width > 0x1000000)
    return false;
  if ((3 * width) % 4 != 0) return false;
  o.rgb.startOffset = offset;
  o.rgb.width = width;
  return true;
}

}  // namespace

const char* SuggestFilters(const u8* data, std::size_t size, FilterSniff sniff,
                           Lz20Options& options) {
  options.filters = 0;
  if (IsX86Executable(data, size)) {
    options.filters = codec::FILTER_X86;
    return "x86";
  }
  if (sniff == FilterSniff::All) {
    if (Wave(data, size, options)) {
      options.filters = codec::FILTER_DELTA;  // until ChooseWaveCoding has tried both
      return "wave";
    }
    if (Bitmap(data, size, options)) {
      options.filters = codec::FILTER_RGB;
      return "rgb";
    }
  }
  return "";
}

bool ChooseWaveCoding(const u8* data, std::size_t size, Lz20Options& options,
                      std::size_t* packed) {
  if (!(options.media.enabled && (options.filters & codec::FILTER_DELTA))) return false;
  // Up to 1 MiB from the start of the samples, packed both ways at the entry's level
  // (at most 5).
  const std::size_t from = std::min<std::size_t>(options.delta.startOffset, size);
  const std::size_t n = std::min<std::size_t>(size - from, 1u << 20);
  Lz20Options delta = options, media = options;
  delta.media.enabled = false;
  delta.delta.startOffset = 0;
  media.filters &= ~codec::FILTER_DELTA;
  delta.level = media.level = std::min<u32>(options.level, 5);
  delta.dictExponent = media.dictExponent = Lz20ExponentFor(n);
  std::vector<u8> a, b;
  Lz20Encoder enc;
  enc.Encode(data + from, n, delta, false, a);
  enc.Encode(data + from, n, media, false, b);
  if (packed != nullptr) *packed = std::min(a.size(), b.size());
  if (b.size() < a.size()) {
    options.filters &= ~codec::FILTER_DELTA;
    return true;
  }
  options.media.enabled = false;
  return true;
}

}  // namespace vlr::pack
