// Inputs and round trips of the encoder tests (see pack_support.h).
#include "pack_support.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <cstdio>

#include "common/crc32.h"
#include "common/format.h"

namespace vlr::test {
namespace {

// Xorshift over 32 bits of state. Zero maps to itself and would yield zeros forever, so the
// generators below seed with seed | 1 or a nonzero constant. As a result seeds 2 and 3 give the
// same sequence.
struct Rng {
  u32 s;
  u32 Next() {
    s ^= s << 13;
    s ^= s >> 17;
    s ^= s << 5;
    return s;
  }
};

}  // namespace

// Every push checks the size first, so the last word may be cut short but the length is exact.
std::vector<u8> TextLike(std::size_t size, u32 seed) {
  static const char* kWords[] = {"the",    "archive", "entry",  "window", "of",     "and",
                                 "a",      "block",   "stream", "data",   "to",     "is",
                                 "bytes",  "match",   "code",   "length", "symbol", "in",
                                 "filter", "solid",   "header", "table",  "with",   "for"};
  Rng r{seed | 1};
  std::vector<u8> out;
  while (out.size() < size) {
    const char* w = kWords[r.Next() % 24];
    for (const char* p = w; *p && out.size() < size; ++p) out.push_back(static_cast<u8>(*p));
    if (out.size() < size) out.push_back(r.Next() % 11 == 0 ? '\n' : ' ');
  }
  return out;
}

std::vector<u8> RandomBytes(std::size_t size, u32 seed) {
  Rng r{seed | 1};
  std::vector<u8> out(size);
  for (auto& b : out) b = static_cast<u8>(r.Next() >> 11);
  return out;
}

// Each 16-byte record holds a fixed tag, a little-endian counter that rises by 1 to 3, and two
// varying bytes among zeros. The last record is cut to fit the size.
std::vector<u8> Records(std::size_t size, u32 seed) {
  Rng r{seed | 1};
  std::vector<u8> out;
  u32 id = 1000;
  while (out.size() < size) {
    u8 rec[16] = {0x52, 0x45, 0x43, 0};
    id += 1 + r.Next() % 3;
    for (int i = 0; i < 4; ++i) rec[4 + i] = static_cast<u8>(id >> (8 * i));
    rec[8] = static_cast<u8>(r.Next() % 5);
    // Only the low byte survives, so its lower four bits are always 0: id 1001 gives 16016, stored
    // as 0x90.
    rec[12] = static_cast<u8>(id * 16);
    for (u8 b : rec)
      if (out.size() < size) out.push_back(b);
  }
  return out;
}

std::vector<u8> X86Like(std::size_t size, u32 seed) {
  Rng r{seed | 1};
  std::vector<u8> out;
  u32 funcs[16];
  // Sixteen shared targets make calls from different places repeat the same absolute address with
  // different operands. The + 1 allows a target at the very end and avoids a modulo by zero for
  // size 0.
  for (u32& f : funcs) f = r.Next() % (static_cast<u32>(size) + 1);
  while (out.size() < size) {
    const u32 k = r.Next() % 8;
    // A call needs five free bytes; nearer the end single opcodes fill the rest, so no operand is
    // cut.
    if (k < 3 && out.size() + 5 <= size) {
      const u32 target = funcs[r.Next() % 16];
      // Relative to the end of the call, wrapping for backward targets: at position 100 with
      // target 5, 5 - 105 becomes 0xFFFFFF9C.
      const u32 rel = target - static_cast<u32>(out.size() + 5);
      out.push_back(0xE8);
      for (int i = 0; i < 4; ++i) out.push_back(static_cast<u8>(rel >> (8 * i)));
    } else {
      static const u8 kOps[] = {0x55, 0x89, 0xE5, 0x8B, 0x45, 0x08, 0x5D, 0xC3, 0x83, 0xEC};
      out.push_back(kOps[r.Next() % 10]);
    }
  }
  return out;
}

// Waves with a little noise: smooth enough for prediction, too noisy for long matches.
std::vector<u8> Samples8(std::size_t size, u32 channels) {
  Rng r{77};
  std::vector<u8> out(size);
  for (std::size_t i = 0; i < size; ++i) {
    // Samples are interleaved, so channels must not be 0. With three channels, byte 7 is time step
    // 2 of channel 1.
    const double t = static_cast<double>(i / channels);
    const u32 c = static_cast<u32>(i % channels);
    // Stays within 28 to 231, so the cast never wraps and breaks the wave.
    out[i] = static_cast<u8>(128 + 100 * std::sin(t * (0.01 + 0.013 * c)) + r.Next() % 4);
  }
  return out;
}

std::vector<u8> Samples16(std::size_t size) {
  Rng r{78};
  std::vector<u8> out(size);
  // With an odd size the last byte has no partner and stays 0.
  for (std::size_t i = 0; i + 1 < size; i += 2) {
    const double t = static_cast<double>(i / 2);
    const auto v = static_cast<i32>(12000 * std::sin(t * 0.005) + 3000 * std::sin(t * 0.031)) +
                   static_cast<i32>(r.Next() % 64);
    out[i] = static_cast<u8>(v);
    out[i + 1] = static_cast<u8>(v >> 8);
  }
  return out;
}

std::vector<u8> RgbImage(u32 width, u32 height) {
  std::vector<u8> out;
  for (u32 y = 0; y < height; ++y)
    for (u32 x = 0; x < width; ++x) {
      // Rows follow each other without padding, three bytes per pixel; the casts wrap modulo 256
      // on larger images.
      out.push_back(static_cast<u8>(x * 2 + y));
      out.push_back(static_cast<u8>(y * 3 + (x ^ y) % 4));
      out.push_back(static_cast<u8>((x + y) / 2));
    }
  return out;
}

EntryDecoder::EntryDecoder() { bits_.Create(&host_); }

// Output and result are reset for each entry, but set_ is left alone, so a solid entry must be
// decoded right after its predecessor on the same object.
Decoded EntryDecoder::Decode(const std::vector<u8>& packed, u64 size, u32 crc, u32 exponent,
                             bool solid, u32 filterHeader, u32 method, u32 version) {
  host_.output.clear();
  host_.result = kResultOk;
  host_.SetPacked(packed);
  const codec::DecodeRequest request{
      .filterHeader = filterHeader != 0, .solid = solid, .windowSize = format::WindowSize(exponent)};
  const codec::EntryParams entry{version, method, request, packed.size(), size, crc};
  set_.DecodeEntryData(entry, bits_, host_);
  return {host_.output, host_.result};
}

// A refusal returns before the decoder sees anything, and packedSize then still belongs to the
// previous entry.
std::string RoundTrip::Run(const std::vector<u8>& data, const pack::Lz20Options& options,
                           bool solid) {
  std::vector<u8> packed;
  if (!encoder.Encode(data.data(), data.size(), options, solid, packed, &info))
    return "encoder refused the options";
  return Check(data, packed, options, solid);
}

std::string RoundTrip::RunStream(const std::vector<u8>& data, const pack::Lz20Options& options,
                                 bool solid, std::size_t readSize) {
  std::vector<u8> packed;
  ChoppySource source(data, readSize);
  pack::VectorSink sink(packed);
  if (!encoder.EncodeStream(source, data.size(), options, solid, sink, &info))
    return "encoder failed";
  return Check(data, packed, options, solid);
}

std::string RoundTrip::Check(const std::vector<u8>& data, const std::vector<u8>& packed,
                             const pack::Lz20Options& options, bool solid) {
  // Set before decoding, so it is valid even when the check fails.
  packedSize = packed.size();
  const u32 crc = Crc32Update(kCrcStart, data.data(), data.size());
  const Decoded d =
      decoder.Decode(packed, data.size(), crc, options.dictExponent, solid, info.filterHeader);
  char msg[160];
  if (d.result != kResultOk) {
    // If the output is right but short, this stops at its length, which tells truncation from
    // corruption.
    std::size_t i = 0;
    while (i < d.bytes.size() && i < data.size() && d.bytes[i] == data[i]) ++i;
    std::snprintf(msg, sizeof msg, "result %u after %zu of %zu bytes, first difference at %zu",
                  d.result, d.bytes.size(), data.size(), i);
    return msg;
  }
  // Must precede the byte loop, which indexes the output up to the input's size.
  if (d.bytes.size() != data.size()) {
    std::snprintf(msg, sizeof msg, "%zu bytes out, %zu expected", d.bytes.size(), data.size());
    return msg;
  }
  for (std::size_t i = 0; i < data.size(); ++i)
    if (d.bytes[i] != data[i]) {
      std::snprintf(msg, sizeof msg, "first difference at byte %zu of %zu", i, data.size());
      return msg;
    }
  return "";
}

}  // namespace vlr::test
