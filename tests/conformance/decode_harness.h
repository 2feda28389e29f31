// Runs the product's decoders in-process on streams from the test-only writer: a decode
// host over memory (packed bytes in, written bytes out), one decoder set and bit reader
// kept across entries so that solid entries continue their history.
#pragma once

#include <memory>

#include "codec/dispatch.h"
#include "conformance/bytes.h"

namespace vlr::conf {

class MemoryDecoder {
 public:
  MemoryDecoder();
  ~MemoryDecoder();

  struct Outcome {
    ResultCode result;
    Bytes written;
  };
  // Decodes one entry of format version 20; flags carry the dictionary exponent and the
  // solid bit.
  Outcome Decode(const Bytes& packed, u64 unpackedSize, u32 crc, u32 method, u32 flags,
                 bool filterHeader);

 private:
  struct Host;
  std::unique_ptr<Host> host_;
  codec::BitReader bits_;
  codec::DecoderSet set_;
};

}  // namespace vlr::conf
