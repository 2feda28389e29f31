// Method dispatch and the parts of the frame that need no decoder: stored entries, the
// progress report and the CRC verdict that ends every entry.
#include <cstdlib>

#include "codec/dispatch.h"
#include "common/compiler.h"
#include "common/crc32.h"

namespace vlr::codec {
namespace {

// Stored entries move in steps of 1 MiB, few enough read and write calls that the copy
// runs at the speed of the file system's own. Each step is checked and written straight
// from the host's view of the archive when it has one (one copy of every byte, into the
// target file), through this transfer buffer otherwise (encrypted entries, the step that
// crosses into the next volume, files that cannot be mapped). The size is a multiple of
// the 16-byte cipher block, so an encrypted entry decrypts whole blocks.
constexpr u32 kStoredBufferBytes = 1u << 20;

}  // namespace

int ReportProgress(DecodeHost& host) {
  u32 percent = 0;
  if (host.job.outputSize != 0) {
    const i64 p = static_cast<i64>(host.job.bytesDone) * 100 /
                  static_cast<i64>(host.job.outputSize);
    percent = p > 100 ? 100 : static_cast<u32>(p < 0 ? 0 : p);
  }
  if (host.ProgressCallback(percent, host.job.lastStep) == 1) return 1;
  host.result = kResultUserAbort;
  return 0;
}

DecoderSet::~DecoderSet() {
  DestroyDecoders();
  ReleaseStoredBuffer();
}

void DecoderSet::DestroyDecoders() {
  for (auto*& d : decoders_) {
    delete d;
    d = nullptr;
  }
}

void DecoderSet::ReleaseStoredBuffer() {
  FreeAligned(storedBuffer_);
  storedBuffer_ = nullptr;
}

void DecoderSet::StoredCopy(DecodeHost& host) {
  if (!EnsureStoredBuffer(host)) return;
  DecodeJob& job = host.job;
  u64 left = job.outputSize;
  // A part without packed bytes of its own may still go on in the next volume: the read
  // crosses over to it.
  while (job.packedRemaining > 0 || host.continues) {
    // The bytes where the host keeps them when it can point at them (a view of the
    // archive, no copy into the buffer; the host takes their CRC as it reads them in),
    // read into the buffer otherwise. The steps are the same either way.
    const u8* data = nullptr;
    u32 viewCrc = job.crc;
    i32 got = static_cast<i32>(host.ViewPacked(&data, kStoredBufferBytes, left, &viewCrc));
    const bool viewed = got > 0;
    if (!viewed) {
      got = host.ReadPacked(storedBuffer_, kStoredBufferBytes);
      data = storedBuffer_;
    }
    if (got < 0) break;
    u64 n = static_cast<u64>(got);
    if (n > left) n = left;  // cipher padding beyond the unpacked size is dropped
    left -= n;
    job.crc = viewed ? viewCrc : Crc32Update(job.crc, data, n);
    // The step is written before it is reported, so that a view has been used up before
    // the callback runs (which may take long: the shell dispatches its window messages).
    // A write failure still outranks a stop asked for in the same step.
    const bool written = host.skipOutput || n == 0 || host.WriteTarget(data, n);
    job.bytesDone += n;
    job.lastStep = static_cast<u32>(n);
    ReportProgress(host);
    if (!written) host.result = kResultWriteFailed;
    if (host.result != kResultOk) break;
    // A short read that delivers nothing would otherwise spin on a truncated archive.
    if (got == 0) break;
  }
  job.outputRemaining = static_cast<i64>(left);
}

bool DecoderSet::EnsureStoredBuffer(DecodeHost& host) {
  if (storedBuffer_ != nullptr) return true;
  // 16 bytes of room for a cipher block decrypted past a short read.
  storedBuffer_ = static_cast<u8*>(AllocateAligned(16, kStoredBufferBytes + 16));
  if (storedBuffer_ == nullptr) host.result = kResultNoMemory;
  return storedBuffer_ != nullptr;
}

void DecoderSet::DrainContinuation(DecodeHost& host) {
  // A decoder stops when its output is complete. Packed bytes it did not need may still
  // lie in the entry's later parts (the end of its stream); they are read past so that the
  // entry ends in the volume of its last part, whose CRC is the one compared.
  while (host.continues && host.result == kResultOk && EnsureStoredBuffer(host)) {
    if (host.ReadPacked(storedBuffer_, kStoredBufferBytes) <= 0 && host.job.packedRemaining > 0)
      break;
  }
}

void DecoderSet::RunDecoder(const EntryParams& entry, BitReader& bits, DecodeHost& host) {
  const DecoderFamily* family = FindDecoderFamily(entry.version, entry.method);
  if (family == nullptr || family->create == nullptr) {
    host.result = kResultMethodUnknown;
    return;
  }
  Decoder*& decoder = decoders_[family - DecoderFamilies().data()];
  if (decoder == nullptr) {
    decoder = family->create();
    if (decoder == nullptr || !decoder->Init(bits, host)) {
      delete decoder;
      decoder = nullptr;
      host.result = kResultNoMemory;
      return;
    }
  }
  // Every decoder reports its own faults through the host; nothing is thrown.
  decoder->Run(entry.request);
  DrainContinuation(host);
}

void DecoderSet::DecodeEntryData(const EntryParams& entry, BitReader& bits, DecodeHost& host) {
  if (!KnownVersion(entry.version)) {
    host.result = kResultUnsupported;
    return;
  }
  DecodeJob& job = host.job;
  job = DecodeJob{};
  job.crc = kCrcStart;
  job.packedRemaining = entry.packedSize;
  job.outputSize = entry.unpackedSize;
  job.outputRemaining = static_cast<i64>(entry.unpackedSize);
  job.x86Limit = static_cast<u32>(entry.unpackedSize);
  host.expectedCrc = entry.crc;

  if (entry.method == 0) {
    StoredCopy(host);
  } else {
    RunDecoder(entry, bits, host);
  }

  // A part that could not go on into its next volume keeps that volume's code (a missing
  // volume, a stop, invalid data). An entry is complete only with all its parts read and
  // exactly its listed size written; then its CRC decides. Anything less fails as a CRC
  // mismatch does: the data is not what the archive lists.
  if (host.continues && host.result != kResultOk) return;
  const bool complete = !host.continues && job.outputRemaining <= 0;
  if (complete && job.crc == host.expectedCrc) return;
  const ResultCode r = host.result;
  if (r == kResultUserAbort || r == kResultNoMemory || r == kResultWriteFailed) return;
  host.result = host.encryption != 0 ? kResultWrongPassword : kResultCrcError;
}

}  // namespace vlr::codec
