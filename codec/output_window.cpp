// Output window and its flush (see output_window.h).
#include "codec/output_window.h"

#include <cstdlib>

namespace vlr::codec {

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
  // Writes n bytes from `from`, but never past the entry's size: a damaged stream whose
  // last match or sample block runs beyond the end must not make the file longer than
  // listed (the bytes beyond count as flushed all the same).
  const auto put = [&](const u8* from, u32 n) {
    if (remaining > 0) {
      const u32 take = static_cast<u64>(n) > static_cast<u64>(remaining)
                           ? static_cast<u32>(remaining)
                           : n;
      WriteOut(host, filters, from, take, filterBuffer);
    }
    remaining -= n;
  };
  if (position == size && flushed == size) {
    put(window, size);
    flushed = 0;
  } else if (position < flushed) {
    put(window + flushed, size - flushed);
    put(window, position);
    flushed = position;
  } else {
    put(window + flushed, position - flushed);
    flushed = position;
  }
}

}  // namespace vlr::codec
