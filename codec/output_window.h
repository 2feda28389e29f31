// The output window of the LZ decoders: a circular buffer of a power-of-two size that is
// both the match history and the staging area of the output, and a second buffer of the
// same size in which WriteOut filters each chunk before writing it.
//
// FlushWindow passes the bytes between the flushed position and the write position to
// WriteOut. The decoder calls it when its write position reaches the window size (before
// wrapping it to 0) and once when the entry is finished, so chunk boundaries fall at every
// wrap and at the end of every entry; a flush across the wrap gives two chunks, the first
// possibly empty. These boundaries are part of the format (the output filters restart at
// every chunk), so nothing else may call WriteOut on window bytes.
#pragma once

#include "codec/decode_host.h"
#include "codec/filters/output_filters.h"
#include "common/types.h"

namespace vlr::codec {

class OutputWindow {
 public:
  OutputWindow() = default;
  ~OutputWindow() { Free(); }
  OutputWindow(const OutputWindow&) = delete;
  OutputWindow& operator=(const OutputWindow&) = delete;

  // Frees both buffers and allocates two of `size` bytes (a power of two), zeroed so that a
  // corrupt stream reaching behind the decoded history reads zeros, never old heap data.
  // False when out of memory; size is then 0.
  bool Allocate(u32 size);
  void Free();

  void FlushWindow(DecodeHost& host, OutputFilters& filters);

  u8* window = nullptr;        // the history, `size` bytes
  u8* filterBuffer = nullptr;  // WriteOut's output buffer, `size` bytes
  u32 size = 0;                // window size, a power of two; 0 before the first allocation
  u32 mask = 0;                // size - 1
  u32 position = 0;            // write position, 0..size (size only until the flush)
  u32 flushed = 0;             // bytes before it have been passed to WriteOut
};

}  // namespace vlr::codec
