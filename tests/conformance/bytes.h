// Little helpers of the test-only archive writer: a byte vector with little-endian
// appenders and a CRC-32 register of its own (bit by bit, so that it shares nothing with
// the table-driven one of the product).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace vlr::conf {

using u8 = std::uint8_t;
using u16 = std::uint16_t;
using u32 = std::uint32_t;
using u64 = std::uint64_t;
using i32 = std::int32_t;
using i64 = std::int64_t;
using Bytes = std::vector<u8>;

inline void Put8(Bytes& b, u32 v) { b.push_back(static_cast<u8>(v)); }
inline void Put16(Bytes& b, u32 v) {
  Put8(b, v);
  Put8(b, v >> 8);
}
inline void Put32(Bytes& b, u32 v) {
  Put16(b, v & 0xFFFF);
  Put16(b, v >> 16);
}
inline void Put64(Bytes& b, u64 v) {
  Put32(b, static_cast<u32>(v));
  Put32(b, static_cast<u32>(v >> 32));
}
inline void PutText(Bytes& b, const std::string& s) { b.insert(b.end(), s.begin(), s.end()); }
inline void Append(Bytes& b, const Bytes& more) { b.insert(b.end(), more.begin(), more.end()); }

inline u32 Get16(const u8* p) { return p[0] | (p[1] << 8); }
inline u32 Get32(const u8* p) { return Get16(p) | (Get16(p + 2) << 16); }
inline void Set16(u8* p, u32 v) {
  p[0] = static_cast<u8>(v);
  p[1] = static_cast<u8>(v >> 8);
}
inline void Set32(u8* p, u32 v) {
  Set16(p, v & 0xFFFF);
  Set16(p + 2, v >> 16);
}

inline Bytes ToBytes(const std::string& s) { return Bytes(s.begin(), s.end()); }

// The archive's CRC register: reflected polynomial 0xEDB88320, started at 0xFFFFFFFF and
// never inverted. Computed one bit at a time.
inline u32 CrcRegister(const u8* data, std::size_t n, u32 reg = 0xFFFFFFFFu) {
  for (std::size_t i = 0; i < n; ++i) {
    reg ^= data[i];
    for (int k = 0; k < 8; ++k) reg = (reg >> 1) ^ (0xEDB88320u & (0u - (reg & 1u)));
  }
  return reg;
}
inline u32 CrcRegister(const Bytes& b) { return CrcRegister(b.data(), b.size()); }

// Deterministic pseudo-random bytes for fixtures (xorshift; the seed picks the sequence).
class Noise {
 public:
  explicit Noise(u32 seed) : s_(seed * 2654435761u + 0x9E3779B9u) {}
  u32 Next() {
    s_ ^= s_ << 13;
    s_ ^= s_ >> 17;
    s_ ^= s_ << 5;
    return s_;
  }
  Bytes Fill(std::size_t n) {
    Bytes b(n);
    for (auto& x : b) x = static_cast<u8>(Next() >> 24);
    return b;
  }

 private:
  u32 s_;
};

// Text that compresses: words from a small vocabulary with numbers, so that the parser
// finds short, medium and long matches and repeated distances.
Bytes SampleText(std::size_t n, u32 seed);

}  // namespace vlr::conf
