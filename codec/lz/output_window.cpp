// Output window and its flush (see output_window.h).
#include "codec/lz/output_window.h"

#include <cstdlib>

namespace vlr::codec {

// Keeps decoded bytes in a circular buffer and passes those between flushed and position to
// WriteOut. Both buffers start zeroed, and if either allocation fails both are released and size
// stays 0. mask wraps correctly only when newSize is a power of two.
bool OutputWindow::Allocate(u32 newSize) {
  Free();
  window = static_cast<u8*>(std::calloc(newSize, 1));
  filterBuffer = static_cast<u8*>(std::calloc(newSize, 1));
  if (window == nullptr || filterBuffer == nullptr) {
    Free();
    return false;
  }
  size = newSize;
  mask = newSize - 1;
  position = flushed = 0;
  return true;
}

void OutputWindow::Free() {
  std::free(window);
  std::free(filterBuffer);
  window = filterBuffer = nullptr;
  size = mask = position = flushed = 0;
}

void OutputWindow::FlushWindow(DecodeHost& host, OutputFilters& filters) {
  i64& remaining = host.job.outputRemaining;
  if (remaining <= 0) return;
  // Both at size means a whole new lap since the last flush, not an empty range.
  if (position == size && flushed == size) {
    WriteOut(host, filters, window, size, filterBuffer);
    flushed = 0;
    remaining -= size;
  } else if (position < flushed) {
    // Wrapped range: with size 16, flushed 12 and position 3, 4 bytes go out, then 3.
    WriteOut(host, filters, window + flushed, size - flushed, filterBuffer);
    remaining -= size - flushed;
    WriteOut(host, filters, window, position, filterBuffer);
    remaining -= position;
    flushed = position;
  } else {
    WriteOut(host, filters, window + flushed, position - flushed, filterBuffer);
    remaining -= position - flushed;
    flushed = position;
  }
}

}  // namespace vlr::codec
