// The reader as the decoders' host: packed bytes of the current entry (crossing into the
// next volume when the part in this one is used up, decrypting what one call delivered),
// the target file, and the shell's progress callback.
#include "engine/crypto_hooks.h"
#include "engine/reader_core.h"

namespace vlr::engine {

i32 ReaderCore::ReadPacked(u8* buffer, u32 count) {
  u8* const start = buffer;
  u32 total = 0;
  while (count > 0) {
    u32 n = count;
    if (job.packedRemaining < n) n = static_cast<u32>(job.packedRemaining);
    i64 got = n > 0 ? ReadBytes(st.archiveFile, buffer, n) : 0;
    if (got < 0) got = 0;  // a read error ends the request like the end of the data
    job.packedRemaining -= static_cast<u64>(got);
    buffer += got;
    total += static_cast<u32>(got);
    count -= static_cast<u32>(got);
    if (!continues || job.packedRemaining > 0) break;
    if (!SwitchVolume()) {
      // The entry cannot be completed. It stays marked as continuing, so the CRC verdict
      // leaves the volume's code alone; a volume without the continuation block is
      // invalid data.
      if (result == kResultOk) result = kResultBadData;
      return -1;
    }
  }
  if (encryption != 0 && total > 0) DecryptPacked(*this, start, total);
  return static_cast<i32>(total);
}

bool ReaderCore::WriteTarget(const u8* data, std::size_t count) {
  if (st.outputFile == kNoFile) return false;
  while (count > 0) {
    const i64 put = WriteBytes(st.outputFile, data, count);
    if (put <= 0) return false;
    data += put;
    count -= static_cast<std::size_t>(put);
  }
  return true;
}

int ReaderCore::ProgressCallback(u32 percent, u32 lastStep) {
  const auto& slot = callbacks.onProgress;
  return slot.fn != nullptr ? slot.fn(slot.user, percent, lastStep) : 1;
}

}  // namespace vlr::engine
