// Helpers of the text model tests: a harness that runs TextDecoder entries the way the
// method dispatch does, and sample inputs.
#pragma once

#include <random>
#include <string>
#include <vector>

#include "codec/text/text_decoder.h"
#include "common/crc32.h"
#include "support/memory_host.h"

namespace vlr::test {

// Runs packed entries through one TextDecoder over an in-memory host and makes repeatable input
// for such tests. The constructor wires the reader to the host and the decoder to both, and ok
// tells whether that worked. Decode resets the result and the job but keeps the decoder, so a
// later entry can continue the model an earlier one left.
struct TextHarness {
  MemoryHost host;
  codec::BitReader bits;
  codec::TextDecoder dec;
  bool ok = false;

  TextHarness() { ok = bits.Create(&host) && dec.Init(bits, host); }

  // Decodes one entry; returns the bytes it wrote.
  std::vector<u8> Decode(const std::vector<u8>& packed, u64 size, bool filterHeader = false) {
    host.result = kResultOk;
    host.job = codec::DecodeJob{};
    host.job.crc = kCrcStart;
    host.job.packedRemaining = packed.size();
    host.job.outputSize = size;
    host.job.outputRemaining = static_cast<i64>(size);
    host.job.x86Limit = static_cast<u32>(size);
    host.SetPacked(packed);
    // The host's output grows over successive entries, so only the bytes after this mark belong to
    // this call.
    const std::size_t before = host.output.size();
    codec::DecodeRequest request;
    request.filterHeader = filterHeader;
    dec.Run(request);
    return std::vector<u8>(host.output.begin() + static_cast<std::ptrdiff_t>(before), host.output.end());
  }
};

// English-like text from a small vocabulary, deterministic.
inline std::vector<u8> SampleText(std::size_t n, u32 seed = 1) {
  static const char* const kWords[] = {"the", "model", "of", "text", "predicts", "each",
                                       "byte", "from", "context", "and", "escape", "when",
                                       "a", "symbol", "is", "new", "order", "memory", "runs",
                                       "out", "restart", "\n", "compression", "archive"};
  // Raw mt19937 values with a modulo are the same on every standard library, unlike the standard
  // distributions.
  std::mt19937 g(seed);
  std::vector<u8> v;
  while (v.size() < n) {
    const std::string w = kWords[g() % (sizeof kWords / sizeof kWords[0])];
    v.insert(v.end(), w.begin(), w.end());
    v.push_back(g() % 7 == 0 ? ',' : ' ');
  }
  // The last word may overshoot n and is cut here.
  v.resize(n);
  return v;
}

inline std::vector<u8> RandomBytes(std::size_t n, u32 seed = 2) {
  std::mt19937 g(seed);
  std::vector<u8> v(n);
  for (u8& b : v) b = static_cast<u8>(g());
  return v;
}

}  // namespace vlr::test
