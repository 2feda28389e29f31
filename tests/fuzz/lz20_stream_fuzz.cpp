// Fuzz target: raw packed streams for the LZ decoder of format 20 through the method
// dispatch, as the reader runs them: one to four entries on one decoder set, so that solid
// entries continue the window of the one before (and a changed window size meets a solid
// flag), every dictionary exponent, with and without the filter header.
//
// Input: entries, each a 7-byte head followed by its packed bytes:
//   byte 0      dictionary exponent (low 4 bits), bit 4: test only (no output written)
//   byte 1      bit 0: filter header, bit 1: solid, bits 2-3: method - 1
//   bytes 2..4  unpacked size, little endian (at most 4 MiB)
//   bytes 5..6  packed size, little endian (cut to the bytes that follow)
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "codec/frame.h"
#include "support/memory_host.h"

using namespace vlr;

namespace {
constexpr std::size_t kMaxOvershoot = 1u << 16;
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool verbose = std::getenv("VLR_FUZZ_VERBOSE") != nullptr;  // for triage
  test::MemoryHost host;
  codec::BitReader bits;
  if (!bits.Create(&host)) return 0;
  codec::DecoderSet decoders;
  std::size_t pos = 0;
  for (int entry = 0; entry < 4 && size - pos >= 7; ++entry) {
    const std::uint8_t* head = data + pos;
    pos += 7;
    const u32 exponent = head[0] & 15;
    const u32 unpacked = (head[2] | head[3] << 8 | head[4] << 16) & ((4u << 20) - 1);
    const std::size_t packed = std::min<std::size_t>(head[5] | head[6] << 8, size - pos);

    codec::EntryParams params{};
    params.version = 20;
    params.method = 1 + ((head[1] >> 2) & 3);
    params.flags = exponent << 8 | ((head[1] & 2) != 0 ? 4 : 0);
    params.filterHeader = head[1] & 1;
    params.packedSize = packed;
    params.unpackedSize = unpacked;
    params.crc = 0;

    host.SetPacked(std::vector<u8>(data + pos, data + pos + packed));
    pos += packed;
    host.output.clear();
    host.result = kResultOk;
    host.skipOutput = (head[0] & 16) != 0;
    decoders.DecodeEntryData(params, bits, host);
    if (verbose)
      std::fprintf(stderr, "entry %d: exponent %u method %u filter %u solid %u packed %zu "
                   "unpacked %u -> result %d, %zu bytes out\n", entry, exponent, params.method,
                   params.filterHeader, params.flags & 4, packed, unpacked,
                   static_cast<int>(host.result), host.output.size());
    // The last match or multimedia block of a corrupt stream may run past the entry's size
    // and is written out whole (the CRC then fails), but never more than one of them.
    if (host.output.size() > unpacked + kMaxOvershoot) __builtin_trap();
  }
  return 0;
}
