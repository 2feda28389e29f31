// x86 CALL filter (see x86_filter.h).
#include "codec/filters/x86_filter.h"
#include "common/byte_order.h"

#include <cstring>

namespace vlr::codec {

namespace {
constexpr u32 kMinChunk = 256;
constexpr u32 kTail = 7;  // an opcode among the last seven bytes is never examined

}  // namespace

void X86CallFilter::Apply(u8* bytes, u32 n, DecodeJob& job) {
  if (n >= kMinChunk) {
    // Limit and position are signed 32-bit values; positions wrap like the counter does.
    const i64 limit = static_cast<i32>(job.x86Limit);
    const u32 base = job.x86Position;
    const u32 end = n - kTail;
    for (u32 off = 0; off < end;) {
      // The opcodes are sparse: the library's vectorised search finds the next one.
      const void* hit = std::memchr(bytes + off, 0xE8, end - off);
      if (hit == nullptr) break;
      off = static_cast<u32>(static_cast<const u8*>(hit) - bytes);
      const i32 s = static_cast<i32>(Get32(bytes + off + 1));
      if (s != INT32_MIN && s != INT32_MAX) {
        const i64 pos = static_cast<i32>(base + off);
        const i64 sv = s;
        if (sv > 0 && sv < limit)
          Put32(bytes + off + 1, static_cast<u32>(sv - pos));
        else if (sv < 0 && -sv < pos)
          Put32(bytes + off + 1, static_cast<u32>(sv + limit));
      }
      off += 5;
    }
  }
  job.x86Position += n;
}

}  // namespace vlr::codec
