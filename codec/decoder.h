// The decoder interface and the family table the method dispatch reads.
//
// A decoder family is one kind of compressed stream: a format version and a range of
// methods, decoded by one Decoder class. Every family the format knows has one row in
// kDecoderFamilies (codec/families.cpp); the dispatch (codec/dispatch.h) finds an entry's
// row by version and method and knows nothing else about the families.
//
// Adding a family:
//   1. Put the decoder in its folder (codec/lz/ LZ families, codec/text/ the text model,
//      codec/samples/ the sample coders): a class derived from Decoder, and a creator
//      `Decoder* CreateXxxDecoder()` (nothrow, nullptr when out of memory) declared in the
//      family's header. Shared parts come from codec/ (BitReader, OutputWindow with its
//      flush, the output filters) and codec/coding/ (prefix tables, range decoder, models).
//   2. Fill in its row in codec/families.cpp with the creator. A family the format knows
//      but this build lacks keeps `nullptr` there; its entries report "method not
//      supported". Decoders throw nothing (the product builds without exceptions): every
//      fault goes to the host's result code.
// Nothing else in the tree changes. The folder's sources are picked up by the build.
#pragma once

#include <span>

#include "codec/bit_reader.h"
#include "codec/decode_host.h"
#include "common/types.h"

namespace vlr::codec {

// What a decoder needs to know of one entry besides its sizes (those are in host.job).
// The engine builds it from the file block's named flags.
struct DecodeRequest {
  bool filterHeader = false;  // the bitstream starts with a filter header
  bool solid = false;         // the entry continues the history of the entry before it
  u32 windowSize = 0;         // dictionary size in bytes, a power of two
};

// A decoder object: created on first use by an entry of its family, kept for the rest of
// the run so that solid entries continue its history.
class Decoder {
 public:
  virtual ~Decoder() = default;
  virtual bool Init(BitReader& bits, DecodeHost& host) = 0;
  // Decodes one entry; returns the answer of the final progress report. The outcome is in
  // host.result and host.job. The solid flag of the first run after Init is ignored.
  virtual int Run(const DecodeRequest& request) = 0;
};

// One row of the family table.
struct DecoderFamily {
  u8 version;             // format version byte of the file block (11, 20)
  u8 firstMethod;         // the methods firstMethod..lastMethod of that version
  u8 lastMethod;
  Decoder* (*create)();   // nullptr: the family is not in this build
};

// Slots a DecoderSet keeps for the decoder objects, one per row.
inline constexpr std::size_t kMaxDecoderFamilies = 8;

std::span<const DecoderFamily> DecoderFamilies();
// The row for a version and method, or nullptr.
const DecoderFamily* FindDecoderFamily(u32 version, u32 method);
// True when some row has this version (a version nobody knows is "unsupported", an
// unknown method of a known version "method not supported").
bool KnownVersion(u32 version);
// True when this build decodes the version and method.
bool DecoderBuilt(u32 version, u32 method);

}  // namespace vlr::codec
