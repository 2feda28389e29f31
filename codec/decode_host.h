// The archive reader as the decoders see it: the per-entry job record and the small
// interface through which every decoder reaches the reader (result code, packed input,
// target output, progress).
//
// The codec layer knows nothing of the engine beyond DecodeHost. The engine implements
// ReadPacked (crossing volumes, decrypting), ViewPacked (stored bytes in place, from a
// mapped view of the archive), WriteTarget (the open target file) and ProgressCallback
// (the shell's OnProgress slot); the tests implement them over memory.
#pragma once

#include <cstddef>

#include "common/result.h"
#include "common/types.h"

namespace vlr::codec {

// One record per archive reader, cleared and refilled at the start of every entry.
struct DecodeJob {
  u32 crc;              // running CRC register over every byte written out (after filters)
  u32 lastStep;         // output bytes reported with the latest progress call
  u64 bytesDone;        // output bytes reported so far for this entry
  u64 outputSize;       // the entry's unpacked size; decoders stop after this many bytes
  u64 packedRemaining;  // packed bytes of the current entry part not yet read
  i64 outputRemaining;  // unpacked size minus bytes passed on by FlushWindow
  u32 filterFlags;      // FilterFlags from the bitstream, 0 without a filter header
  u32 x86Position;      // bytes passed through the x86 filter in this entry
  u32 x86Limit;         // low 32 bits of the unpacked size
};

// Plain fields are read in hot loops (every decoder checks `result` once per iteration),
// so they are not behind virtual calls.
class DecodeHost {
 public:
  ResultCode result = kResultOk;  // 0 while all is well; the first failure stops decoding
  bool skipOutput = false;        // decode and check the CRC, write nothing
  bool continues = false;         // the current entry part goes on in the next volume
  u32 expectedCrc = 0;            // from the file block, replaced by each continuation block
  u32 encryption = 0;             // 0 none, 1 AES-128, 2 AES-256
  DecodeJob job{};

  // The one exit for corrupt data of every decoder, model and range decoder, and of the
  // engine's block reader: records 28080 unless an earlier failure is recorded, and returns
  // false (0), so that a caller can `return BadData();`.
  bool BadData() {
    if (result == kResultOk) result = kResultBadData;
    return false;
  }

  // Delivers up to count packed bytes of the current entry (crossing into the next volume
  // and decrypting as needed); -1 when a next volume could not be reached (result set).
  virtual i32 ReadPacked(u8* buffer, u32 count) = 0;
  // The copy-free form of ReadPacked for stored entries: consumes the packed bytes
  // ReadPacked(buffer, count) would deliver, exactly as it would (the same count, packed
  // remaining and file position), and points *data at them where they already lie in
  // memory. The first `used` of them (all when fewer were delivered) are read in by
  // continuing the CRC register *crc over them; the caller takes only those, and they
  // stay readable until the next ViewPacked or ReadPacked call. Returns the count
  // delivered, or 0, having consumed nothing and left *crc alone, when it cannot: a host
  // without views, an encrypted entry, a request that reaches the end of a part continued
  // in the next volume, nothing left, or bytes that cannot be mapped or read. The caller
  // then calls ReadPacked, which meets any read error itself.
  virtual u32 ViewPacked(const u8** data, u32 count, u64 used, u32* crc) {
    (void)data;
    (void)count;
    (void)used;
    (void)crc;
    return 0;
  }
  // Writes to the target file; false when fewer bytes were taken.
  virtual bool WriteTarget(const u8* data, std::size_t count) = 0;
  // The shell's progress callback; returns 1 when none is installed.
  virtual int ProgressCallback(u32 percent, u32 lastStep) = 0;

 protected:
  virtual ~DecodeHost() = default;
};

// Calls the progress callback with the job's counters: 1 to go on, 0 after a stop
// (result 28001 is then set).
int ReportProgress(DecodeHost& host);

}  // namespace vlr::codec
