// Filter header and the write path of decoded chunks (see output_filters.h).
#include "codec/filters/output_filters.h"

#include <cstring>

#include "codec/filters/x86_filter.h"
#include "common/crc32.h"

namespace vlr::codec {

namespace {

// Bytes arrive lowest first: 0x34 and then 0x12 give 0x1234.
u32 ReadLe(BitReader& bits, u32 bytes) {
  u32 v = 0;
  for (u32 i = 0; i < bytes; ++i) v |= bits.Read(8) << (8 * i);
  return v;
}

// The unknown kind: Apply changes nothing.
constexpr u32 kDeltaKindNone = 0xFF;

}  // namespace

bool OutputFilters::Create(bool rgbKnown) {
  rgbKnown_ = rgbKnown;
  progress = FilterProgress{};
  return delta.Create();
}

void ReadFilterHeader(BitReader& bits, DecodeHost& host, OutputFilters& filters) {
  const u32 flags = ReadLe(bits, 2);
  host.job.filterFlags = flags;
  if (host.result != kResultOk) return;
  FilterProgress& progress = filters.progress;
  if (flags & FILTER_DELTA) {
    u32 kind = bits.Read(8);
    const u32 channels = bits.Read(8);
    const u32 start = ReadLe(bits, 4);
    if (host.result != kResultOk) return;
    // Only the kind is replaced, after all six parameter bytes have been read, so the bitstream
    // position stays right and Apply leaves the data alone.
    if (!filters.rgbKnown() && kind == kDeltaKindWide8) kind = kDeltaKindNone;
    filters.delta.Reset(0, kind, channels);
    progress.active = true;
    progress.pending = true;
    progress.startOffset = start;
  }
  if ((flags & FILTER_RGB) && filters.rgbKnown()) {
    const u32 start = ReadLe(bits, 4);
    const u32 width = ReadLe(bits, 4);
    const u32 step = ReadLe(bits, 4);
    const u32 maximum = ReadLe(bits, 4);
    const u32 adaptive = bits.Read(8);
    if (host.result != kResultOk) return;
    filters.rgb.Init(width, step, maximum, adaptive);
    progress.active = true;
    progress.pending = true;
    progress.startOffset = start;
  }
}

void WriteOut(DecodeHost& host, OutputFilters& filters, const u8* src, u32 n, u8* buffer) {
  DecodeJob& job = host.job;
  const u32 flags = job.filterFlags;
  const bool useDelta = (flags & FILTER_DELTA) != 0;
  const bool useRgb = !useDelta && (flags & FILTER_RGB) != 0 && filters.rgbKnown();
  FilterProgress& progress = filters.progress;
  const u8* out = src;
  if (progress.active && n != 0) {
    u32 k = 0;  // bytes at the chunk start that stay unchanged
    bool run = true;
    if (progress.pending) {
      // A chunk that ends exactly at the start offset still passes unfiltered. With offset 100 and
      // chunks of 30 bytes, passed reaches 90 and the fourth chunk gets k = 10: its first 10 bytes
      // stay and filtering begins at its byte 10. With offset 0 the first chunk is filtered from
      // its first byte.
      if (progress.passed + n <= progress.startOffset) {
        progress.passed += n;
        run = false;
      } else {
        progress.pending = false;
        k = static_cast<u32>(progress.startOffset - progress.passed);
      }
    }
    if (run && useDelta) {
      // Delta works in place, so the whole chunk must be in buffer first, the unfiltered head
      // included.
      if (buffer != src) std::memcpy(buffer, src, n);
      filters.delta.Apply(buffer + k, n - k);
      out = buffer;
    } else if (run && useRgb) {
      // RGB reads src and fills buffer itself, so only the head it does not touch is copied.
      if (buffer != src) std::memcpy(buffer, src, k);
      filters.rgb.Apply(src + k, buffer + k, n - k);
      out = buffer;
    }
  }
  if (flags & FILTER_X86) {
    // The copy is made only when no earlier filter has filled buffer; copying src again would
    // overwrite that filter's result.
    if (out != buffer) {
      if (buffer != src) std::memcpy(buffer, src, n);
      out = buffer;
    }
    X86CallFilter::Apply(buffer, n, job);
  }
  if (!host.skipOutput && n > 0 && !host.WriteTarget(out, n)) {
    host.result = kResultWriteFailed;
    return;
  }
  // The CRC covers the bytes after filtering and is kept up even when output is skipped, since the
  // entry's verdict depends on it.
  if (n > 0) job.crc = Crc32Update(job.crc, out, n);
}

}  // namespace vlr::codec
