// Fuzz target: raw packed streams for the LZ decoders of format 20 (methods 1 to 4 and the
// range-coded method 7) and of format 11 (methods 1 to 4), set up per entry as the method
// dispatch does: one to four entries on one decoder object of each kind, so that solid
// entries continue the window (and the statistics, or the older format's recent distances)
// of the one before and a changed window size meets a solid flag, every dictionary exponent, with and without the filter header, through the fast loop or only
// the simple one (which otherwise runs only near the end of the bit reader's buffer).
//
// Input: entries, each a 7-byte head followed by its packed bytes:
//   byte 0      dictionary exponent (low 4 bits), bit 4: test only (no output written)
//   byte 1      bit 0: filter header, bit 1: solid, bit 4: simple loop only, bit 5: method 7,
//               bit 6: format 11 (before bit 5)
//   bytes 2..4  unpacked size, little endian (at most 4 MiB)
//   bytes 5..6  packed size, little endian (cut to the bytes that follow)
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "codec/dispatch.h"
#include "codec/lz/lz11_decoder.h"
#include "codec/lz/lz20_decoder.h"
#include "codec/lz/range_lz20_decoder.h"
#include "common/format.h"
#include "support/memory_host.h"

using namespace vlr;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool verbose = std::getenv("VLR_FUZZ_VERBOSE") != nullptr;  // for triage
  test::MemoryHost host;
  codec::BitReader bits;
  if (!bits.Create(&host)) return 0;
  codec::LzDecoder20 decoder;
  codec::RangeLzDecoder20 ranged;
  codec::LzDecoder11 older;
  if (!decoder.Init(bits, host) || !ranged.Init(bits, host) || !older.Init(bits, host)) return 0;
  std::size_t pos = 0;
  for (int entry = 0; entry < 4 && size - pos >= 7; ++entry) {
    const std::uint8_t* head = data + pos;
    pos += 7;
    const u32 exponent = head[0] & 15;
    const u32 unpacked = (head[2] | head[3] << 8 | head[4] << 16) & ((4u << 20) - 1);
    const std::size_t packed = std::min<std::size_t>(head[5] | head[6] << 8, size - pos);

    const bool filterHeader = (head[1] & 1) != 0;
    const u32 solid = (head[1] & 2) != 0 ? 4 : 0;
    host.BeginEntry(std::vector<u8>(data + pos, data + pos + packed), unpacked);
    host.skipOutput = (head[0] & 16) != 0;
    pos += packed;
    decoder.UseFastLoop((head[1] & 16) == 0);
    const bool format11 = (head[1] & 64) != 0;
    const bool method7 = !format11 && (head[1] & 32) != 0;
    codec::Decoder& d = format11  ? static_cast<codec::Decoder&>(older)
                        : method7 ? static_cast<codec::Decoder&>(ranged)
                                  : static_cast<codec::Decoder&>(decoder);
    d.Run(codec::DecodeRequest{.filterHeader = filterHeader != 0, .solid = solid != 0,
                               .windowSize = format::WindowSize(exponent)});
    if (verbose)
      std::fprintf(stderr, "entry %d: decoder %d exponent %u filter %d solid %u fast %d packed %zu "
                   "unpacked %u -> result %d, %zu bytes out\n", entry,
                   format11 ? 11 : method7 ? 7 : 2, exponent,
                   filterHeader, solid, (head[1] & 16) == 0, packed, unpacked,
                   static_cast<int>(host.result), host.output.size());
    // Whatever the stream holds, no entry comes out longer than its size.
    if (host.output.size() > unpacked) std::abort();
  }
  return 0;
}
