// Fuzz target: the LZ decoder of format 20 with its fast loop beside the same decoder with
// the simple loop only, on the same streams; any difference in the bytes written, the
// checksum or the result aborts. The input is that of lz20_stream_fuzz (up to four entries
// on one decoder each, solid continuation, every dictionary exponent, filter header on or
// off, test-only runs); the loop bit of its head is not used.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "codec/dispatch.h"
#include "codec/lz/lz20_decoder.h"
#include "common/crc32.h"
#include "common/format.h"
#include "support/memory_host.h"

using namespace vlr;

namespace {

// One decoder on its own host and bit reader.
struct Side {
  test::MemoryHost host;
  codec::BitReader bits;
  codec::LzDecoder20 decoder;
  bool ready = false;

  explicit Side(bool fast) {
    ready = bits.Create(&host) && decoder.Init(bits, host);
    decoder.UseFastLoop(fast);
  }
  void Run(const std::uint8_t* packed, std::size_t size, u32 unpacked, bool testOnly,
           const codec::DecodeRequest& request) {
    host.SetPacked(std::vector<u8>(packed, packed + size));
    host.output.clear();
    host.result = kResultOk;
    host.skipOutput = testOnly;
    host.job = codec::DecodeJob{};
    host.job.crc = kCrcStart;
    host.job.packedRemaining = size;
    host.job.outputSize = unpacked;
    host.job.outputRemaining = static_cast<i64>(unpacked);
    host.job.x86Limit = unpacked;
    decoder.Run(request);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool verbose = std::getenv("VLR_FUZZ_VERBOSE") != nullptr;  // for triage
  Side fast(true), simple(false);
  if (!fast.ready || !simple.ready) return 0;
  std::size_t pos = 0;
  for (int entry = 0; entry < 4 && size - pos >= 7; ++entry) {
    const std::uint8_t* head = data + pos;
    pos += 7;
    const u32 exponent = head[0] & 15;
    const bool testOnly = (head[0] & 16) != 0;
    const u32 unpacked = (head[2] | head[3] << 8 | head[4] << 16) & ((4u << 20) - 1);
    const std::size_t packed = std::min<std::size_t>(head[5] | head[6] << 8, size - pos);
    const codec::DecodeRequest request{.filterHeader = (head[1] & 1) != 0,
                                       .solid = (head[1] & 2) != 0,
                                       .windowSize = format::WindowSize(exponent)};
    fast.Run(data + pos, packed, unpacked, testOnly, request);
    simple.Run(data + pos, packed, unpacked, testOnly, request);
    pos += packed;
    const bool same = fast.host.result == simple.host.result &&
                      fast.host.job.crc == simple.host.job.crc &&
                      fast.host.output == simple.host.output;
    if (verbose || !same)
      std::fprintf(stderr, "entry %d: exponent %u head %02x packed %zu unpacked %u -> fast %d "
                   "crc %08x %zu bytes, simple %d crc %08x %zu bytes\n", entry, exponent,
                   head[1], packed, unpacked, static_cast<int>(fast.host.result),
                   fast.host.job.crc, fast.host.output.size(),
                   static_cast<int>(simple.host.result), simple.host.job.crc,
                   simple.host.output.size());
    if (!same) {
      const auto& a = fast.host.output;
      const auto& b = simple.host.output;
      std::size_t i = 0;
      while (i < a.size() && i < b.size() && a[i] == b[i]) ++i;
      std::fprintf(stderr, "first difference at byte %zu of the entry's output\n", i);
      std::abort();
    }
  }
  return 0;
}
