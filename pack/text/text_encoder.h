// The encoder of method 6: the text model of codec/text/text_model.h driving the range
// encoder, decision for decision as the decoder makes them (the decoder's deferred
// normalisation falls between the same decisions as the encoder's immediate one).
//
// TextEncoder writes one entry's stream: the range coder, the keep bit and, for a fresh
// model, the order (8 bits) and the memory in MiB (10 bits), then the bytes. The model
// lives on from entry to entry, so a following entry can continue it (keep = 1), as the
// decoder's model does.
//
// TextEntryEncoder is the archive writer's entry encoder for method 6 with the tool's
// settings: the order and memory chosen by level or given, and in solid archives the
// model continued from the entry before.
#pragma once

#include <optional>
#include <vector>

#include "codec/text/text_model.h"
#include "pack/archive_writer.h"
#include "pack/coding/bit_writer.h"
#include "pack/coding/range_encoder.h"

namespace vlr::pack {

inline constexpr u32 kTextMethod = 6;

// Order and model memory of method 6 for a level 1..9 (and the size of the entry: the
// memory need not be much larger than the entry asks for).
struct TextParams {
  u32 order = 6;
  u32 memoryMiB = 16;
};
TextParams TextParamsFor(u32 level, u64 size);

class TextEncoder {
 public:
  // Starts an entry's stream in `out` (appended to): keep = true continues the model as
  // it stands (only after an earlier entry); otherwise a fresh model of that order and
  // memory. False when the model memory cannot be allocated.
  bool Begin(std::vector<u8>& out, bool keep, u32 order, u32 memoryMiB);
  void Encode(const u8* data, std::size_t n);
  // Ends the stream (the range coder's last bytes, padding to a whole word).
  void End();

  const codec::TextModel& Model() const { return model_; }

 private:
  void EncodeByte(u32 symbol);

  codec::TextModel model_;
  std::optional<BitWriter> bits_;   // over the stream's output, per stream
  std::optional<RangeEncoder> rc_;
};

class TextEntryEncoder final : public EntryEncoder {
 public:
  // order or memoryMiB 0: by level (and entry size, except in a solid group).
  TextEntryEncoder(u32 level, u32 order, u32 memoryMiB, bool solidGroup)
      : level_(level), order_(order), memoryMiB_(memoryMiB), solidGroup_(solidGroup) {}

  u8 Version() const override { return 20; }
  u8 Method() const override { return kTextMethod; }
  bool Encode(ByteSource& input, u64 size, bool solid, ByteSink& output) override;
  // The order and memory the next entry of `size` bytes gets.
  TextParams ParamsFor(u64 size) const;

 private:
  u32 level_, order_, memoryMiB_;
  bool solidGroup_;
  bool started_ = false;  // a model exists that a solid entry may continue
  TextParams current_;    // its order and memory
  TextEncoder encoder_;
};

}  // namespace vlr::pack
