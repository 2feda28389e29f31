// The product's decoders run in-process on test-written streams (see decode_harness.h).
#include "conformance/decode_harness.h"

#include <algorithm>
#include <cstring>

#include "engine/decode_request.h"

namespace vlr::conf {

// Feeds one entry's packed bytes from memory to the decoders and gathers what they write. Decode
// first rewinds the host and clears the previous output and result. DecodeEntryData then takes
// input through ReadPacked and hands output to WriteTarget, which appends it.
struct MemoryDecoder::Host final : codec::DecodeHost {
  Bytes packed;
  std::size_t at = 0;
  Bytes written;

  i32 ReadPacked(u8* buffer, u32 count) override {
    // With count 100, packedRemaining 40 and 60 bytes left in the vector, n is 40, so neither at
    // nor packedRemaining can pass its end.
    const u64 n = std::min<u64>({count, job.packedRemaining, packed.size() - at});
    if (n != 0) std::memcpy(buffer, packed.data() + at, n);  // an empty stream has no data()
    at += n;
    job.packedRemaining -= n;
    return static_cast<i32>(n);
  }
  bool WriteTarget(const u8* data, std::size_t count) override {
    written.insert(written.end(), data, data + count);
    return true;
  }
  int ProgressCallback(u32, u32) override { return 1; }
};

MemoryDecoder::MemoryDecoder() : host_(std::make_unique<Host>()) { bits_.Create(host_.get()); }
// Runs before any member is destroyed, so the decoders go while bits_ and host_ still exist.
MemoryDecoder::~MemoryDecoder() { set_.DestroyDecoders(); }

MemoryDecoder::Outcome MemoryDecoder::Decode(const Bytes& packed, u64 unpackedSize, u32 crc,
                                             u32 method, u32 flags, bool filterHeader) {
  Host& h = *host_;
  h.packed = packed;
  h.at = 0;
  h.written.clear();
  h.result = kResultOk;
  h.skipOutput = false;
  h.continues = false;
  h.expectedCrc = crc;
  h.encryption = 0;
  const codec::EntryParams p{20, method, engine::DecodeRequestOf(flags, filterHeader), packed.size(),
                             unpackedSize, crc};
  set_.DecodeEntryData(p, bits_, h);
  return {h.result, h.written};
}

}  // namespace vlr::conf
