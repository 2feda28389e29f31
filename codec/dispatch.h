// The method dispatch of one archive reader: stored entries, the decoder objects picked
// through the family table (codec/decoder.h), and the CRC verdict that ends every entry.
#pragma once

#include "codec/bit_reader.h"
#include "codec/decode_host.h"
#include "codec/decoder.h"
#include "common/types.h"

namespace vlr::codec {

// What DecodeEntryData needs to know of one file entry.
struct EntryParams {
  u32 version;            // format version byte (11 or 20)
  u32 method;             // 0 stored, 1-7 compressed
  DecodeRequest request;  // filter header, solid, window size
  u64 packedSize;
  u64 unpackedSize;
  u32 crc;                // expected CRC register value
};

class DecoderSet {
 public:
  DecoderSet() = default;
  ~DecoderSet();
  DecoderSet(const DecoderSet&) = delete;
  DecoderSet& operator=(const DecoderSet&) = delete;

  // Picks the decoder by version and method, decodes the entry and gives the CRC verdict.
  void DecodeEntryData(const EntryParams& entry, BitReader& bits, DecodeHost& host);
  void DestroyDecoders();     // before and after every run
  void ReleaseStoredBuffer(); // when the archive is closed

 private:
  void StoredCopy(DecodeHost& host);
  bool EnsureStoredBuffer(DecodeHost& host);  // false (28003 set) when out of memory
  void DrainContinuation(DecodeHost& host);
  void RunDecoder(const EntryParams& entry, BitReader& bits, DecodeHost& host);

  Decoder* decoders_[kMaxDecoderFamilies] = {};  // by row of the family table
  u8* storedBuffer_ = nullptr;  // 1 MiB transfer buffer, created on first use
};

}  // namespace vlr::codec
