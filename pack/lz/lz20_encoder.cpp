// Entry packing for format version 20, methods 1 to 4: filters, parse, blocks.
#include "pack/lz/lz20_encoder.h"

#include <algorithm>
#include <cstring>

#include "codec/filters/filter_flags.h"
#include "common/format.h"
#include "pack/coding/bit_writer.h"
#include "pack/lz/lz20_block.h"
#include "pack/lz/lz20_packer.h"
#include "pack/lz/match_finder.h"
#include "pack/lz/media_block.h"

namespace vlr::pack {

using namespace lz20;

u32 Lz20ExponentFor(u64 size, u32 maxExponent) {
  u32 e = 0;
  while (e < maxExponent && format::WindowSize(e) < size) ++e;
  return e;
}

bool Lz20OptionsValid(const Lz20Options& o) {
  if (o.level < kLz20MinLevel || o.level > kLz20MaxLevel) return false;
  if (o.dictExponent > kLz20MaxDictExponent) return false;
  if ((o.filters & codec::FILTER_DELTA) && (o.filters & codec::FILTER_RGB)) return false;
  if (o.filters & codec::FILTER_DELTA) {
    if (o.delta.kind > 2) return false;
    if (o.delta.kind == 0 && (o.delta.channels < 1 || o.delta.channels > 4)) return false;
  }
  if (o.filters & codec::FILTER_RGB) {
    if (o.rgb.width == 0 || o.rgb.width > 0x2AAAAAAA) return false;
    if (o.rgb.periodStep == 0 || o.rgb.periodMax < o.rgb.periodStep ||
        o.rgb.periodMax > 0x7FFFFFFF)
      return false;
  }
  if (o.media.enabled) {
    if (o.media.wide > 1 || o.media.channels < 1 || o.media.channels > 4 ||
        o.media.models < 1 || o.media.models > 4)
      return false;
    if (o.media.predictor > (o.media.wide ? 2u : 4u)) return false;
  }
  return true;
}

// Streaming: the entry's bytes pass through one buffer that holds the history a match may
// reach (maxDistance bytes), a piece of new input and a look-ahead. When the parse has
// reached the piece's end the buffer slides down by the piece size, and the match finder's
// positions with it; a piece is a multiple of the finder's ring, so chain and tree slots
// keep their place. Parsing stops kLookahead bytes short of the filtered data, so that
// matches and the optimal parse's window never miss bytes that are still to come.
constexpr u32 kLookahead = 64 * 1024;
constexpr u32 kSlack = 64;  // readable bytes after the data (8-byte compares, hashes)

struct Lz20Encoder::Impl {
  bool haveHistory = false;
  u32 exponent = 0;
  u32 position = 0;    // the decoder's window position after the last entry
  std::vector<u8> buf;  // history and data; the group's history stays here between entries
  u32 filled = 0;      // bytes of buf in use
  std::unique_ptr<Packer> packer;  // kept across the entries of a solid group
  std::unique_ptr<DistSlots> slots;
  u32 level = 0;
  MediaBlockEncoder media;
};

Lz20Encoder::Lz20Encoder() : impl_(std::make_unique<Impl>()) {}
Lz20Encoder::~Lz20Encoder() = default;

void Lz20Encoder::Reset() {
  impl_->haveHistory = false;
  impl_->filled = 0;
  impl_->position = 0;
  impl_->packer.reset();
}

u64 Lz20Encoder::BufferBytes() const { return impl_->buf.size(); }
bool Lz20Encoder::HasHistory() const { return impl_->haveHistory; }
u32 Lz20Encoder::WindowPosition() const { return impl_->position; }

namespace {

// Writes a run of tokens as one block, or as two where its halves come out smaller on their
// own (the statistics change inside it), each half tried again down to the level's depth.
// The split is decided on single-table plans, which cost a fraction of the full search.
class BlockSplitter {
 public:
  BlockSplitter(BitWriter& bits, const DistSlots& slots, const BlockSearch& search,
                Packer& packer, Lz20EntryResult& stats)
      : bits_(bits), slots_(slots), search_(search), quick_(search), packer_(packer),
        stats_(stats) {
    quick_.twoTables = false;
    if (quick_.layout != BlockLayout::OnePreCoded && quick_.layout != BlockLayout::OneDelta)
      quick_.layout = BlockLayout::Auto;
  }

  void Write(const Token* t, u32 n, u32 depth) {
    if (depth > 0 && n >= 2048) {
      PlanBlock(t, n, slots_, quick_, plan_);
      const u64 whole = plan_.bits;
      PlanBlock(t, n / 2, slots_, quick_, half_);
      const u64 first = half_.bits;
      PlanBlock(t + n / 2, n - n / 2, slots_, quick_, half_);
      if (first + half_.bits < whole) {
        Write(t, n / 2, depth - 1);
        Write(t + n / 2, n - n / 2, depth - 1);
        return;
      }
    }
    PlanBlock(t, n, slots_, search_, plan_);
    WriteBlock(bits_, t, n, slots_, plan_);
    packer_.GetPrices().Update(plan_, t, n);
    ++stats_.lzBlocks;
    stats_.twoTableBlocks += plan_.twoTables;
    stats_.deltaCodedBlocks += !plan_.twoTables && plan_.deltaCoded;
    stats_.lowDistBlocks += plan_.lowDist;
  }

 private:
  BitWriter& bits_;
  const DistSlots& slots_;
  const BlockSearch& search_;
  BlockSearch quick_;  // the search of the split decisions
  Packer& packer_;
  Lz20EntryResult& stats_;
  BlockPlan plan_;
  BlockPlan half_;
};

}  // namespace

bool Lz20Encoder::Encode(const u8* data, std::size_t size, const Lz20Options& options,
                         bool solid, std::vector<u8>& out, Lz20EntryResult* result) {
  // The whole entry is at hand: a CALL target without stored form drops the x86 filter
  // before anything is written.
  Lz20Options o = options;
  if ((o.filters & codec::FILTER_X86) && Lz20OptionsValid(o)) {
    const Impl& im = *impl_;
    const bool continues = solid && im.haveHistory;
    const u32 window = format::WindowSize(continues ? im.exponent : o.dictExponent);
    if (!X86Representable(data, size, FlushChunks(size, window, continues ? im.position : 0)))
      o.filters &= ~codec::FILTER_X86;
  }
  MemorySource source(data, size);
  VectorSink sink(out);
  return EncodeStream(source, size, o, solid, sink, result);
}

bool Lz20Encoder::EncodeStream(ByteSource& input, u64 size, const Lz20Options& options,
                               bool solid, ByteSink& output, Lz20EntryResult* result) {
  if (!Lz20OptionsValid(options)) return false;
  Impl& im = *impl_;
  if (solid && im.haveHistory && im.exponent != options.dictExponent) return false;
  const bool continues = solid && im.haveHistory;
  if (!continues) {
    im.filled = 0;
    im.position = 0;
    im.exponent = options.dictExponent;
    im.packer.reset();
  }
  const u32 windowSize = format::WindowSize(im.exponent);
  if (!im.slots || im.slots->maxDistance != DistSlots(windowSize).maxDistance ||
      im.slots->count != DistSlots(windowSize).count)
    im.slots = std::make_unique<DistSlots>(windowSize);
  const DistSlots& slots = *im.slots;
  const u32 maxDistance = static_cast<u32>(std::min<u64>(windowSize, slots.maxDistance));
  const LevelParams& lv = options.tuning != nullptr ? *options.tuning : LevelRow(options.level);

  // Buffer: history, a piece (a power of two of at least 1 MiB, at least the ring), the
  // look-ahead; smaller when the whole entry fits.
  const u32 piece = std::max<u32>(std::bit_ceil(maxDistance), 1u << 20);
  const u64 full = u64{maxDistance} + piece + kLookahead + 256;
  const u64 needed = u64{im.filled} + size;
  const u32 capacity = static_cast<u32>(std::min(full, needed));
  if (im.buf.size() < u64{capacity} + kSlack) {
    im.buf.resize(u64{capacity} + kSlack, 0);
    im.packer.reset();  // the buffer moved; the history is inserted again below
  }
  // The finder's tables are sized for the data they will see: the history, the entry and,
  // in a group, what may follow (the window).
  const u32 span = static_cast<u32>(std::min<u64>(
      u64{maxDistance}, std::max<u64>(needed, continues ? u64{maxDistance} : needed)));
  if (im.packer && (im.level != options.level || im.packer->Span() < span)) im.packer.reset();
  if (!im.packer) {
    im.packer = std::make_unique<Packer>(im.buf.data(), std::max<u32>(span, 1), im.filled,
                                         maxDistance, lv, slots);
    im.level = options.level;
  }
  Packer& packer = *im.packer;
  packer.NewEntry();

  u32 filters = options.filters & (codec::FILTER_X86 | codec::FILTER_DELTA | codec::FILTER_RGB);
  if (size >= (u64{1} << 31)) filters &= ~codec::FILTER_X86;  // beyond the filter's counters

  // entry offset of buffer position p: p + origin (origin grows with every slide).
  u64 origin = 0 - u64{im.filled};
  u64 read = 0;  // entry bytes read so far
  auto fill = [&]() -> bool {
    while (read < size && im.filled < capacity) {
      const u64 want = std::min<u64>(capacity - im.filled, size - read);
      const i64 n = input.Read(im.buf.data() + im.filled, static_cast<std::size_t>(want));
      if (n <= 0) return false;
      im.filled += static_cast<u32>(n);
      read += static_cast<u64>(n);
    }
    return true;
  };
  if (!fill()) return false;
  // With the whole entry in the buffer the x86 test is exact before anything is written;
  // otherwise a target without stored form, met later, fails the entry.
  if ((filters & codec::FILTER_X86) && read == size &&
      !X86Representable(im.buf.data() + (im.filled - size), size,
                        FlushChunks(size, windowSize, im.position)))
    filters &= ~codec::FILTER_X86;

  std::vector<u8> out;
  BitWriter bits(out);
  const bool header = filters != 0 || options.alwaysFilterHeader;
  if (header) WriteFilterHeader(bits, filters, options.delta, options.rgb);
  FilterStream filterStream;
  filterStream.Begin(filters, options.delta, options.rgb, size, windowSize, im.position);
  auto drain = [&]() -> bool {
    if (out.empty()) return true;
    const bool ok = output.Write(out.data(), out.size());
    out.clear();
    return ok;
  };

  BlockSearch search;
  search.twoTables = lv.twoTables;
  search.layout = options.layout;
  search.lowDist = options.lowDist;
  std::vector<Token> tokens;
  tokens.reserve(kBlockSymbolsMax);
  BlockPlan plan;
  Lz20EntryResult stats;
  BlockSplitter splitter(bits, slots, search, packer, stats);
  auto writeTokens = [&](const Token* t, u32 n) {
    if (n == 0) return;
    splitter.Write(t, n, lv.split);
    packer.Adapt(t, n);
  };

  const MediaBlockParams mp{options.media.wide, options.media.predictor, options.media.channels,
                            options.media.models};
  std::vector<u8> trial;
  std::vector<Token> pending;
  auto flushPending = [&]() {
    for (std::size_t i = 0; i < pending.size(); i += kBlockSymbolsMax) {
      const u32 n = static_cast<u32>(std::min<std::size_t>(kBlockSymbolsMax, pending.size() - i));
      writeTokens(pending.data() + i, n);
    }
    pending.clear();
  };
  // 32760 bytes, a multiple of every frame size up to 8 bytes, keeps the samples of later
  // blocks aligned as in the first.
  constexpr u32 kSegment = kMediaBlockBytesMax / 24 * 24;

  for (;;) {
    // Filter what arrived; the frontier is where the parse may look up to.
    const u64 doneBefore = filterStream.Done();
    if (!filterStream.Advance(im.buf.data() + static_cast<u32>(doneBefore - origin),
                              read)) return false;
    const u32 avail = static_cast<u32>(filterStream.Done() - origin);
    const bool last = read == size && filterStream.Done() == size;
    const u32 stop = last ? avail : (avail > kLookahead ? avail - kLookahead : 0);
    packer.SetAvail(avail);
    if (!options.media.enabled) {
      while (packer.Position() < stop) {
        packer.Parse(stop, tokens, kBlockSymbolsMax);
        if (tokens.size() >= kBlockSymbolsMax) {
          writeTokens(tokens.data(), static_cast<u32>(tokens.size()));
          tokens.clear();
          if (!drain()) return false;
        }
      }
    } else {
      // Segments that never cross the window's end; each goes as LZ or multimedia block,
      // whichever is smaller.
      while (packer.Position() < stop) {
        const u32 from = packer.Position();
        const u64 offset = from + origin;  // entry offset
        const u32 windowPos = static_cast<u32>((im.position + offset) & (windowSize - 1));
        const u32 len = static_cast<u32>(
            std::min<u64>({size - offset, kSegment, windowSize - windowPos}));
        const RepState saved = packer.Reps();
        tokens.clear();
        packer.SetMatchEnd(from + len);  // matches end with the segment
        packer.Parse(from + len, tokens, ~0u);
        packer.SetMatchEnd(avail);
        PlanBlock(tokens.data(), static_cast<u32>(tokens.size()), slots, search, plan);
        trial.clear();
        BitWriter tb(trial);
        im.media.Write(tb, mp, im.buf.data() + from, len);
        if (tb.BitCount() < plan.bits) {
          flushPending();
          packer.Reps() = saved;
          im.media.Write(bits, mp, im.buf.data() + from, len);
          ++stats.mediaBlocks;
        } else {
          pending.insert(pending.end(), tokens.begin(), tokens.end());
          if (pending.size() >= kBlockSymbolsMax) {
            const std::size_t whole = pending.size() - pending.size() % kBlockSymbolsMax;
            for (std::size_t i = 0; i < whole; i += kBlockSymbolsMax)
              writeTokens(pending.data() + i, kBlockSymbolsMax);
            pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(whole));
          }
        }
        tokens.clear();
        if (!drain()) return false;
      }
    }
    if (last) break;
    // Slide: keep the history the next positions may reach, read the next piece.
    if (im.filled == capacity) {
      // The parse stops a look-ahead short of the buffer's end, past history and piece.
      if (packer.Position() < u64{maxDistance} + piece) return false;
      std::memmove(im.buf.data(), im.buf.data() + piece, im.filled - piece);
      im.filled -= piece;
      origin += piece;
      packer.Slide(piece);
    }
    if (!fill()) return false;
  }
  writeTokens(tokens.data(), static_cast<u32>(tokens.size()));
  tokens.clear();
  flushPending();
  bits.Finish();
  if (!drain()) return false;

  im.position = static_cast<u32>((im.position + size) & (windowSize - 1));
  im.haveHistory = true;
  if (result) {
    *result = stats;
    result->filterHeader = header ? 1 : 0;
    result->filters = filters;
  }
  return true;
}

}  // namespace vlr::pack
