// TextDecoder: method 6 of format version 20, bytes coded by the context model of
// codec/text/text_model.h under the range decoder.
//
// Stream of an entry: the filter header when the entry has one, then the range coder's
// four start bytes, then one equally likely bit `keep`; when it is 0, the model order (8
// bits) and the model memory in MiB (10 bits) follow and the model starts empty, when it
// is 1 the entry continues the model of the entry before it, as it stands. Then every byte
// of the entry is coded by the model. There is no end marker: decoding stops after the
// entry's size. Decoded bytes go to WriteOut in chunks of 262144 bytes (the last one
// shorter), which is where the output filters cut.
//
// The model and its memory live as long as the decoder object (one archive reader's run);
// the memory block is allocated by the first entry that starts a model and replaced only
// when an entry asks for another size.
//
// Faults. Every check is explicit and nothing is thrown: a decision whose code value lies
// outside its total (which includes a range worn down to 0), a model record that fails
// its check, a stream that reads past its packed data, and start parameters no compressor
// writes (continuing without a model, orders outside 2..16, 0 MiB) end the entry through
// the host's bad-data exit (28080; the checksum verdict makes it 28063 unless the bytes
// came out right); memory that cannot be had gives 28003. An escape from the order-0 context is not a fault: it decodes as the
// byte 0xFF and decoding goes on (the CRC then fails).
#pragma once

#include "codec/bit_reader.h"
#include "codec/coding/range_decoder.h"
#include "codec/decoder.h"
#include "codec/filters/output_filters.h"
#include "codec/text/text_model.h"

namespace vlr::codec {

inline constexpr u32 kTextChunkSize = 262144;  // bytes per WriteOut

class TextDecoder final : public Decoder {
 public:
  TextDecoder() = default;
  ~TextDecoder() override;
  TextDecoder(const TextDecoder&) = delete;
  TextDecoder& operator=(const TextDecoder&) = delete;

  bool Init(BitReader& bits, DecodeHost& host) override;
  // The request's solid flag and window size play no part: the stream's keep bit decides.
  int Run(const DecodeRequest& request) override;

  const TextModel& Model() const { return model_; }

 private:
  int NextByte();  // 0..255, -1 when order 0 escaped, -2 on corrupt data

  BitReader* bits_ = nullptr;
  DecodeHost* host_ = nullptr;
  RangeDecoder rc_;
  TextModel model_;
  OutputFilters filters_;
  u8* chunk_ = nullptr;         // decoded bytes of the current chunk
  u8* filterBuffer_ = nullptr;  // WriteOut's output
};

Decoder* CreateTextDecoder();

}  // namespace vlr::codec
