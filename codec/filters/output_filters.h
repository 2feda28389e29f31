// The output side shared by every decoder that reads a filter header (the LZ decoders and
// the text decoder): the filter header at the start of an entry's bitstream, and WriteOut,
// the one path by which decoded chunks reach the target file.
//
// WriteOut takes each chunk exactly as the decoder hands it over (the chunk boundaries are
// part of the format: framing of interleaved channels, 16-bit pairing, the RGB raster and
// the x86 limits restart at every chunk), produces the output in the decoder's filter
// buffer (delta or RGB from the filter start offset on, then x86 over the whole chunk),
// writes it unless output is skipped, and adds it to the entry's CRC. Without filters the
// chunk is written straight from the source.
//
// Filter header, read with Read(8) per byte, multi-byte fields little-endian:
//   FilterFlags (2 bytes): 0x0002 x86, 0x0004 delta, 0x0008 RGB; other bits ignored
//   delta parameters (6 bytes, with the delta flag): kind, channels, start offset (4)
//   RGB parameters (17 bytes, with the RGB flag): start offset (4), width (4), period step
//     (4), period maximum (4), adaptive flag (1)
// With both delta and RGB flags both blocks are read, the RGB start offset is the one in
// force and only the delta filter runs.
#pragma once

#include "codec/bit_reader.h"
#include "codec/filters/delta_filter.h"
#include "codec/filters/filter_flags.h"
#include "codec/filters/rgb_filter.h"
#include "common/types.h"

namespace vlr::codec {

// Per entry: whether a delta or RGB filter runs and how far the output has come towards
// its start offset.
struct FilterProgress {
  bool active = false;   // a delta or RGB filter was announced by the header
  bool pending = false;  // its start offset has not been reached yet
  u32 startOffset = 0;   // FilterStartOffset in force
  u64 passed = 0;        // bytes passed through WriteOut while pending
};

class OutputFilters {
 public:
  // rgbKnown = false gives the older format's filter set: no RGB parameters are read, the
  // RGB flag is ignored and delta kind 2 leaves the data unchanged.
  bool Create(bool rgbKnown = true);  // false when out of memory (28003)
  void BeginEntry() { progress = FilterProgress{}; }

  DeltaFilter delta;  // the flush-time delta filter; reset only by a filter header
  RgbFilter rgb;
  FilterProgress progress;

  bool rgbKnown() const { return rgbKnown_; }

 private:
  bool rgbKnown_ = true;
};

// Reads the filter header (the entry's first bits), stores the flags in host.job and sets
// up the filters it announces. Stops early when a read error sets the result code.
void ReadFilterHeader(BitReader& bits, DecodeHost& host, OutputFilters& filters);

// Filters, writes and checksums one chunk of n decoded bytes from src. `buffer` is the
// decoder's filter buffer of at least n bytes. Sets 28004 when the target takes fewer bytes.
void WriteOut(DecodeHost& host, OutputFilters& filters, const u8* src, u32 n, u8* buffer);

}  // namespace vlr::codec
