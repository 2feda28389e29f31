// A test-only writer of format version 20 LZ streams (methods 1-4), and of the older
// version 11 streams (methods 1-4) by a constructor argument, written from the stream
// layout alone: the bit order, the block header, the two code-length schemes,
// canonical prefix codes, every main symbol, the distance slot tables of each window size,
// the multimedia block with its range-coded bytes and block delta filter, and the filter
// header with the forward x86, delta and RGB transforms.
//
// It is not a compressor anyone would ship: the parser is greedy over a small hash, the
// prefix codes come from plain Huffman lengths scaled down until they fit. What matters is
// that every field is placed exactly where the decoder reads it. A caller either scripts the
// tokens by hand or lets the parser produce them from data; the writer keeps the decoder's
// window, repeat distances and position so that it can tell which bytes a stream decodes to.
#pragma once

#include <array>
#include <vector>

#include "conformance/bytes.h"

namespace vlr::conf::lz {

// Bits go into little-endian 32-bit words from bit 31 down; the stream ends padded with
// zero bits to a whole word.
class BitWriter {
 public:
  void Put(u32 value, u32 count);  // the low `count` bits of value, most significant first
  Bytes Finish() const;
  u64 BitCount() const { return static_cast<u64>(out_.size()) * 8 + used_; }

 private:
  Bytes out_;
  u32 acc_ = 0;
  u32 used_ = 0;
};

// The carry-less range coder's writing side: each Encode narrows the interval to
// [cum, cum + freq) of total (range divided by total first) and shifts out the settled top
// bytes of low; when the range falls below 2^16 without a settled top byte it is cut at the
// next 2^16 boundary. DirectBits codes equally likely bits, the first most significant.
// Flush writes the four bytes of low the decoder holds in its code register at the end.
class RangeEncoder {
 public:
  explicit RangeEncoder(BitWriter& bw) : bw_(bw) {}
  void Encode(u32 cum, u32 freq, u32 total);
  void DirectBits(u32 value, u32 count);
  void Flush();

 private:
  void Normalize();
  BitWriter& bw_;
  u32 low_ = 0, range_ = 0xFFFFFFFFu;
};

// ---- Format tables ------------------------------------------------------------------
struct SlotTable {
  u32 count = 0;  // valid slots
  std::array<u32, 54> base{};
  std::array<u32, 54> extra{};
};
SlotTable SlotsFor(u32 windowSize);

// Prefix codes: lengths from counts, at most `limit` bits, always a complete code (an
// alphabet with fewer than two used symbols gets dummy symbols); canonical code values in
// the order the decoder's lookup table assigns them.
std::vector<u32> CodeLengths(const std::vector<u64>& counts, u32 limit);
std::vector<u32> CanonicalCodes(const std::vector<u32>& lengths, u32 width);

// ---- Tokens -------------------------------------------------------------------------
enum class Kind {
  Literal,   // main symbols 0-255
  Match,     // 262-269 (length 2), 270-285 (length 3), 286-309, 310 (length 14 bits)
  Rep,       // 258-261: length at repeat distance `index`
  LastRep,   // 256: the last repeat-match again
  OneByte,   // 257: one byte from the current distance
};
struct Token {
  Kind kind = Kind::Literal;
  u32 value = 0;      // literal byte, or repeat index 0-3
  u32 length = 0;
  u32 distance = 0;
  bool long14 = false;  // Match: symbol 310 / Rep: length symbol 24, even where a shorter form fits
};
inline Token Lit(u8 b) { return {Kind::Literal, b, 0, 0, false}; }
inline Token Copy(u32 length, u32 distance, bool long14 = false) {
  return {Kind::Match, 0, length, distance, long14};
}
inline Token Rep(u32 index, u32 length, bool long14 = false) {
  return {Kind::Rep, index, length, 0, long14};
}
inline Token LastRep() { return {Kind::LastRep, 0, 0, 0, false}; }
inline Token OneByte() { return {Kind::OneByte, 0, 0, 0, false}; }

// The decoder state that decides what repeat symbols mean.
struct LzState {
  u32 rep[4] = {0, 0, 0, 0};
  u32 lastLength = 0, lastDistance = 0;
  u32 current = 0;  // distance of the latest copy
};

struct BlockStyle {
  bool lowDist = false;      // long distances send their low 4 bits through the low-distance code
  bool twoTable = false;     // two main codes switched by the previous symbol
  u32 threshold = 255;
  bool deltaScheme = false;  // single-table blocks: code lengths by the delta scheme
  bool overlongTail = false; // pre-code scheme: the last table's trailing zeros as one 138-run
};

struct Block {
  bool multimedia = false;
  BlockStyle style;
  std::vector<Token> tokens;  // LZ block
  // Multimedia block: header fields and the bytes the block puts into the window.
  u32 wide = 0, predictor = 0, channels = 1, models = 1;
  Bytes bytes;
};

// The filter header and the parameters of the forward transforms.
struct FilterParams {
  u16 flags = 0;  // 2 x86, 4 delta, 8 RGB
  u8 deltaKind = 0, deltaChannels = 1;
  u32 deltaStart = 0;
  u32 rgbStart = 0, rgbWidth = 1, rgbStep = 16, rgbMax = 256;
  u8 rgbAdaptive = 1;
};

// The filter header: the flags, then the delta and the RGB parameters they announce.
void WriteFilterHeader(BitWriter& bw, const FilterParams& f);

class Writer {
 public:
  // version 11: 310 main symbols (repeats 257-260, length 2 at 261-268, length 3 up to
  // distance 16384 at 269-283, long matches 284-307 one longer beyond distance 262143, 308
  // for 14-bit lengths), repeat lengths one longer beyond 16383 and again beyond 262143, no
  // symbol 257 of version 20, no low-distance code, 56 slot lengths, multimedia byte models
  // starting at frequency 1, and repeat distances that solid entries keep.
  explicit Writer(u32 windowSize, u32 version = 20)
      : window_(windowSize), version_(version), slots_(SlotsFor(windowSize)) {}

  // Encodes one entry made of `blocks`. A solid entry continues the window of the entry
  // before; otherwise the window starts empty at position 0. Returns the packed stream and
  // appends the window bytes it decodes to (before the output filters) to History().
  Bytes Encode(const std::vector<Block>& blocks, const FilterParams* filter, bool solid);

  // Window bytes since the last non-solid entry, in output order.
  const Bytes& History() const { return history_; }
  u32 WindowSize() const { return window_; }
  u32 Version() const { return version_; }
  const LzState& Kept() const { return kept_; }  // the repeat state after the last entry
  u32 Position() const { return static_cast<u32>(history_.size() % window_); }

 private:
  void EncodeLz(BitWriter& bw, const Block& b, LzState& st);
  void EncodeMultimedia(BitWriter& bw, const Block& b);
  void CopyBytes(LzState& st, u32 length, u32 distance);

  u32 window_;
  u32 version_;
  SlotTable slots_;
  Bytes history_;
  LzState kept_;  // version 11: the repeat state a solid entry continues
};

// ---- Planning helpers ---------------------------------------------------------------
struct ParseOptions {
  u32 maxLength = 16640;
  bool useLastRep = true;  // symbol 256 where it fits
  bool useOneByte = true;  // symbol 257 where it fits
  u32 version = 20;        // 11: only what the older tables code (CompressEntry sets it)
};
// Greedy tokens for data[from ..] with data[0 .. from) as history (solid or earlier
// blocks), continuing the state `st` and updating it.
std::vector<Token> Parse(const Bytes& data, std::size_t from, u32 windowSize, LzState& st,
                         const ParseOptions& opt = {});
// Cuts tokens into LZ blocks of at most maxSymbols, the styles taken in turn.
std::vector<Block> SplitBlocks(const std::vector<Token>& tokens, std::size_t maxSymbols,
                               const std::vector<BlockStyle>& styles);

// Where the decoder's output chunks fall for an entry starting at window position `start`.
std::vector<std::size_t> ChunkSizes(u32 start, u32 windowSize, std::size_t length);
// The window bytes whose output filters (applied chunk by chunk) yield `output`; throws
// when an x86 call target has no stored form.
Bytes ForwardFilters(const FilterParams& f, const Bytes& output,
                     const std::vector<std::size_t>& chunks);

// One entry from its final bytes: forward filters, greedy parse, blocks in the styles
// given. Checks that the stream's window bytes are what the filters need.
struct EntryPlan {
  const FilterParams* filter = nullptr;
  std::size_t maxBlockSymbols = 3000;
  std::vector<BlockStyle> styles = {BlockStyle{}};
  ParseOptions parse;
};
Bytes CompressEntry(Writer& w, const Bytes& output, const EntryPlan& plan, bool solid);

}  // namespace vlr::conf::lz
