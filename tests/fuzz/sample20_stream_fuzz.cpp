// Fuzz target: raw packed streams for the sample decoder of format 20 (method 5), set up
// per entry as the method dispatch does: one to four entries on one decoder, so that the
// channel records and the output buffer grown by one entry meet the next.
//
// Input: entries, each a 7-byte head followed by its packed bytes (the head of
// lz20_stream_fuzz, so that fuzz_stream_seeds --method 5 makes the seeds):
//   byte 0      bit 4: test only (no output written); the other bits are not used
//   byte 1      bit 2: the unpacked size is the sum of the three counts in the stream's
//               header (at most 4 MiB), so that mutated streams get past the size check
//   bytes 2..4  unpacked size, little endian (at most 4 MiB)
//   bytes 5..6  packed size, little endian (cut to the bytes that follow)
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "codec/decoder.h"
#include "codec/samples/sample_decoder20.h"
#include "support/memory_host.h"

using namespace vlr;

namespace {

// The three byte counts at the start of a stream, as the bit reader delivers its bytes
// (the packed bytes are little-endian words read from their top bit).
u64 HeaderCounts(const std::uint8_t* packed, std::size_t n) {
  if (n < 12) return 0;
  u64 sum = 0;
  for (std::size_t field = 0; field < 3; ++field) {
    u32 v = 0;
    for (std::size_t i = 0; i < 4; ++i) {
      const std::size_t j = field * 4 + i;
      v |= static_cast<u32>(packed[(j & ~std::size_t{3}) | (3 - (j & 3))]) << (8 * i);
    }
    sum += v;
  }
  return sum;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool verbose = std::getenv("VLR_FUZZ_VERBOSE") != nullptr;  // for triage
  constexpr u32 kMaxSize = 4u << 20;
  test::MemoryHost host;
  codec::BitReader bits;
  if (!bits.Create(&host)) return 0;
  codec::SampleDecoder20 decoder;
  if (!decoder.Init(bits, host)) return 0;
  std::size_t pos = 0;
  for (int entry = 0; entry < 4 && size - pos >= 7; ++entry) {
    const std::uint8_t* head = data + pos;
    pos += 7;
    const std::size_t packed = std::min<std::size_t>(head[5] | head[6] << 8, size - pos);
    u64 unpacked = (head[2] | head[3] << 8 | head[4] << 16) & (kMaxSize - 1);
    if (head[1] & 4) unpacked = std::min<u64>(HeaderCounts(data + pos, packed), kMaxSize);
    host.BeginEntry(std::vector<u8>(data + pos, data + pos + packed), unpacked);
    host.skipOutput = (head[0] & 16) != 0;
    pos += packed;
    decoder.Run(codec::DecodeRequest{});
    if (verbose)
      std::fprintf(stderr, "entry %d: packed %zu unpacked %llu -> result %d, %zu bytes out\n", entry,
                   packed, static_cast<unsigned long long>(unpacked), static_cast<int>(host.result),
                   host.output.size());
    // Whatever the stream holds, no entry comes out longer than its size.
    if (host.output.size() > unpacked) std::abort();
  }
  return 0;
}
