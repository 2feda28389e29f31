// The x86 CALL filter: turns the absolute 32-bit targets stored after CALL opcodes (0xE8)
// back into relative ones. It runs over every output chunk of an entry from the first byte
// on; the job keeps the entry's output position and its size limit (the low 32 bits of the
// unpacked size). Chunks shorter than 256 bytes and the last seven bytes of every chunk are
// never examined; their positions still count.
#pragma once

#include "codec/decode_host.h"
#include "common/types.h"

namespace vlr::codec {

struct X86CallFilter {
  // In place over one chunk of n bytes; advances the job's position counter by n.
  static void Apply(u8* bytes, u32 n, DecodeJob& job);
};

}  // namespace vlr::codec
