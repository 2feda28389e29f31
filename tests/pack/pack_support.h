// Helpers of the encoder tests: generated inputs of typical kinds and the round trip through
// the real decoder of the codec layer.
#pragma once

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "codec/dispatch.h"
#include "common/types.h"
#include "pack/lz/lz20_encoder.h"
#include "support/memory_host.h"

namespace vlr::test {

// Deterministic generators (the same seed gives the same bytes).
std::vector<u8> TextLike(std::size_t size, u32 seed);       // words, spaces, line breaks
std::vector<u8> RandomBytes(std::size_t size, u32 seed);    // incompressible
std::vector<u8> Records(std::size_t size, u32 seed);        // fixed-size records, counters
std::vector<u8> X86Like(std::size_t size, u32 seed);        // code with CALL rel32 targets
std::vector<u8> Samples8(std::size_t size, u32 channels);   // interleaved 8-bit waves
std::vector<u8> Samples16(std::size_t size);                // 16-bit little-endian wave
std::vector<u8> RgbImage(u32 width, u32 height);            // smooth 24-bit raster

// Serves data in reads of at most `most` bytes (streaming across the encoders' pieces).
struct ChoppySource final : pack::ByteSource {
  const std::vector<u8>& data;
  std::size_t at = 0, most;
  ChoppySource(const std::vector<u8>& d, std::size_t m) : data(d), most(m) {}
  i64 Read(u8* b, std::size_t n) override {
    n = std::min({n, most, data.size() - at});
    std::memcpy(b, data.data() + at, n);
    at += n;
    return static_cast<i64>(n);
  }
};

// Decodes one entry with the decoder set (which keeps its history between calls, as for a
// solid run) and returns the output; result is the reader's result code.
struct Decoded {
  std::vector<u8> bytes;
  ResultCode result = 0;
};

class EntryDecoder {
 public:
  EntryDecoder();
  Decoded Decode(const std::vector<u8>& packed, u64 size, u32 crc, u32 exponent, bool solid,
                 u32 filterHeader, u32 method = 2, u32 version = 20);

 private:
  MemoryHost host_;
  codec::BitReader bits_;
  codec::DecoderSet set_;
};

// Packs with the encoder and unpacks with the decoder; the returned text is empty when the
// bytes come back identical, otherwise it says what went wrong.
struct RoundTrip {
  pack::Lz20Encoder encoder;
  EntryDecoder decoder;
  std::size_t packedSize = 0;
  pack::Lz20EntryResult info;  // of the last entry
  std::string Run(const std::vector<u8>& data, const pack::Lz20Options& options, bool solid);
  // The same through the streaming interface: the input arrives in reads of at most
  // readSize bytes.
  std::string RunStream(const std::vector<u8>& data, const pack::Lz20Options& options,
                        bool solid, std::size_t readSize);

 private:
  std::string Check(const std::vector<u8>& data, const std::vector<u8>& packed,
                    const pack::Lz20Options& options, bool solid);
};

}  // namespace vlr::test
