// Fuzz target: method 6 streams for the text decoder, up to four entries on one decoder
// object, so that an entry that keeps the model meets whatever the entry before left (a
// restarted, a refused or a broken-off model), with and without the filter header, and
// test-only runs. An entry either takes its bytes as a packed stream, or, with the pack
// bit, as data that our encoder packs first (order and memory from the head, continuing
// its model when the keep bit is set), with one byte of the stream then changed when the
// flip byte is nonzero; an unchanged stream must decode to its data exactly.
//
// Input: entries, each a 6-byte head followed by its bytes:
//   byte 0      bit 0: filter header, bit 1: pack, bit 2: keep (pack only), bit 4: test only
//   byte 1      pack: order - 2 (low 4 bits), memory - 1 in MiB (high 2 bits, bits 6..7)
//   byte 2      pack: the flip byte (the byte XORed into the stream at a position from it)
//   bytes 3..4  unpacked size, little endian, times 4 (raw streams; at most 256 KiB)
//   byte 5      bytes that follow, times 64 (cut to what the input holds)
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "codec/text/text_decoder.h"
#include "pack/text/text_encoder.h"
#include "support/memory_host.h"

using namespace vlr;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  test::MemoryHost host;
  codec::BitReader bits;
  if (!bits.Create(&host)) return 0;
  codec::TextDecoder decoder;
  if (!decoder.Init(bits, host)) return 0;
  pack::TextEncoder encoder;
  bool encoderStarted = false;
  std::size_t pos = 0;
  for (int entry = 0; entry < 4 && size - pos >= 6; ++entry) {
    const std::uint8_t* head = data + pos;
    pos += 6;
    const std::size_t n = std::min<std::size_t>(head[5] * 64u + 63u, size - pos);
    std::vector<u8> bytes(data + pos, data + pos + n);
    pos += n;
    const bool filterHeader = (head[0] & 1) != 0;
    const bool packMode = (head[0] & 2) != 0 && !filterHeader;
    u64 unpacked = (head[3] | head[4] << 8) * 4u;
    std::vector<u8> stream;
    bool intact = false;
    if (packMode) {
      const bool keep = (head[0] & 4) != 0 && encoderStarted;
      if (!encoder.Begin(stream, keep, 2 + (head[1] & 15), 1 + (head[1] >> 6))) return 0;
      encoderStarted = true;
      encoder.Encode(bytes.data(), bytes.size());
      encoder.End();
      unpacked = bytes.size();
      if (head[2] != 0 && !stream.empty()) stream[(head[2] * 2654435761u) % stream.size()] ^= head[2];
      intact = head[2] == 0;
    } else {
      stream = bytes;
    }
    host.BeginEntry(stream, unpacked);
    host.skipOutput = (head[0] & 16) != 0;
    decoder.Run(codec::DecodeRequest{.filterHeader = filterHeader});
    // Whatever the stream holds, no entry comes out longer than its size.
    if (host.output.size() > unpacked) std::abort();
    // A stream our encoder wrote decodes to its bytes, provided the decoder's model is the
    // encoder's (every packed entry so far intact and decoded in full).
    if (intact && !host.skipOutput && host.result == kResultOk && host.output != bytes &&
        (head[0] & 4) == 0)
      std::abort();
  }
  return 0;
}
