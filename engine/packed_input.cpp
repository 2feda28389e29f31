// The reader as the decoders' host: packed bytes of the current entry (crossing into the
// next volume when the part in this one is used up, decrypting what one call delivered),
// the same bytes in place for stored entries (a mapped view of the archive file), the
// target file, and the shell's progress callback.
#include "common/crc32.h"
#include "engine/crypto_hooks.h"
#include "engine/reader_core.h"
#include "platform/platform.h"

namespace vlr::engine {

i32 ReaderCore::ReadPacked(u8* buffer, u32 count) {
  ReleaseView();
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
      BadData();
      return -1;
    }
  }
  if (encryption != 0 && total > 0) DecryptPacked(*this, start, total);
  return static_cast<i32>(total);
}

namespace {

// Reading a view in: the CRC over its bytes, the first touch of every page.
struct ViewCrc {
  const u8* bytes;
  u64 count;
  u32 crc;
};

void TakeViewCrc(void* context) {
  auto* w = static_cast<ViewCrc*>(context);
  w->crc = Crc32Update(w->crc, w->bytes, w->count);
}

}  // namespace

u32 ReaderCore::ViewPacked(const u8** data, u32 count, u64 used, u32* crc) {
  ReleaseView();
  // Encrypted bytes are decrypted in place, which needs a buffer of their own.
  if (!packedViews || encryption != 0 || st.archiveFile == kNoFile) return 0;
  // A request that reaches the end of a part continued in the next volume goes on there
  // in the same call: ReadPacked does that.
  if (continues && job.packedRemaining <= count) return 0;
  u64 n = count < job.packedRemaining ? count : job.packedRemaining;
  const i64 position = FilePosition(st.archiveFile);
  const i64 size = FileSize(st.archiveFile);
  if (position < 0 || size < 0) return 0;
  // A cut archive ends the request at the end of the file, as a short read would.
  const u64 inFile = size > position ? static_cast<u64>(size - position) : 0;
  if (n > inFile) n = inFile;
  if (n == 0) return 0;
  const u8* view = MapFileView(st.archiveFile, static_cast<u64>(position), n);
  if (view == nullptr) return 0;
  // Bytes that cannot be read (a read error, the file shortened meanwhile) leave the
  // request to ReadPacked, whose read meets the same failure.
  ViewCrc reading{view, used < n ? used : n, *crc};
  if (!ReadFileViews(TakeViewCrc, &reading) ||
      SeekFile(st.archiveFile, position + static_cast<i64>(n), SeekOrigin::Begin) < 0) {
    UnmapFileView(view, n);
    return 0;
  }
  packedView = view;
  packedViewLength = static_cast<u32>(n);
  job.packedRemaining -= n;
  viewedBytes += n;
  *data = view;
  *crc = reading.crc;
  return static_cast<u32>(n);
}

void ReaderCore::ReleaseView() {
  if (packedView == nullptr) return;
  UnmapFileView(packedView, packedViewLength);
  packedView = nullptr;
  packedViewLength = 0;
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
  // A stop asked for from outside (a signal) ends the run as the user's stop does.
  if (plat::StopRequested()) return 0;
  const auto& slot = callbacks.onProgress;
  return slot.fn != nullptr ? slot.fn(slot.user, percent, lastStep) : 1;
}

}  // namespace vlr::engine
