// Forward output-filter transforms and the filter header.
#include "common/byte_order.h"
#include "pack/filters/forward_filters.h"

#include <algorithm>

#include "codec/filters/filter_flags.h"

namespace vlr::pack {

std::vector<Chunk> FlushChunks(u64 size, u32 windowSize, u32 startPosition) {
  std::vector<Chunk> chunks;
  u64 begin = 0;
  u64 room = windowSize - startPosition;  // bytes until the next wrap
  while (begin < size) {
    const u64 end = std::min<u64>(size, begin + room);
    chunks.push_back({begin, end});
    begin = end;
    room = windowSize;
  }
  return chunks;
}

std::vector<Chunk> FilterRuns(const std::vector<Chunk>& chunks, u64 startOffset) {
  std::vector<Chunk> runs;
  for (const Chunk& c : chunks) {
    if (c.end <= startOffset) continue;
    runs.push_back({std::max(c.begin, startOffset), c.end});
  }
  return runs;
}

namespace {

void Store32(u8* p, u32 v) {
  p[0] = static_cast<u8>(v);
  p[1] = static_cast<u8>(v >> 8);
  p[2] = static_cast<u8>(v >> 16);
  p[3] = static_cast<u8>(v >> 24);
}

// The stored operand s for the relative operand r of a CALL at position pos in an entry of
// `limit` bytes. The decoder maps a stored s in (0, N) to s - P, one in (-P, 0) to s + N
// and leaves every other value alone; the relative value N - P is the one no s maps to
// (false).
bool X86Stored(i64 r, i64 pos, i64 limit, i64* s) {
  if (-pos < r && r < limit - pos) *s = r + pos;
  else if (limit - pos < r && r < limit) *s = r - limit;
  else if (r == limit - pos && pos > 0) return false;
  else *s = r;
  return true;
}

// Calls call(bytes, position) for every E8 byte the decoder examines in the chunks (those
// of chunks of 256 bytes or more, up to 7 before a chunk's end), skipping the operand of
// each; stops early, with false, when call does.
template <typename Byte, typename Call>
bool ForEachCall(Byte* data, const std::vector<Chunk>& chunks, Call call) {
  for (const Chunk& c : chunks) {
    const u64 n = c.end - c.begin;
    if (n < 256) continue;
    Byte* bytes = data + c.begin;
    for (u64 off = 0; off < n - 7;) {
      if (bytes[off] != 0xE8) {
        ++off;
        continue;
      }
      if (!call(bytes + off, static_cast<i64>(c.begin + off))) return false;
      off += 5;
    }
  }
  return true;
}

}  // namespace

bool X86Forward(u8* data, u64 size, const std::vector<Chunk>& chunks) {
  if (size >= (u64{1} << 31)) return false;
  const i64 limit = static_cast<i64>(size);  // the decoder's size limit N
  return ForEachCall(data, chunks, [limit](u8* at, i64 pos) {
    i64 s;
    if (!X86Stored(static_cast<i32>(Get32(at + 1)), pos, limit, &s)) return false;
    Store32(at + 1, static_cast<u32>(s));
    return true;
  });
}

bool X86Representable(const u8* data, u64 size, const std::vector<Chunk>& chunks) {
  if (size >= (u64{1} << 31)) return false;
  const i64 limit = static_cast<i64>(size);
  return ForEachCall(data, chunks, [limit](const u8* at, i64 pos) {
    i64 s;
    return X86Stored(static_cast<i32>(Get32(at + 1)), pos, limit, &s);
  });
}

namespace {

// The stored value of sample v under the channel's predictor. The channel then takes the
// decoder's step over that value, which gives v back and updates the statistics, the
// history and the predictor exactly as the decoder will.
u8 Encode8(codec::DeltaChannel& c, u8 v, u32 predictors) {
  const u8 x = c.predictor == 0 ? v : static_cast<u8>(c.h8[c.predictor - 1] - v);
  c.Decode8(x, predictors);
  return x;
}

u16 Encode16(codec::DeltaChannel& c, u16 v) {
  const u16 x = static_cast<u16>(c.h16[c.predictor] - v);
  c.Decode16(x);
  return x;
}

}  // namespace

void DeltaForward::Reset(u32 initialPredictor, u32 kind, u32 channels) {
  kind_ = kind;
  channels_ = channels;
  for (codec::DeltaChannel& c : channel_) c.Reset(initialPredictor);
}

void DeltaForward::Apply(u8* run, std::size_t length) {
  switch (kind_) {
    case 0:
      if (channels_ == 1) {
        for (std::size_t i = 0; i < length; ++i) run[i] = Encode8(channel_[0], run[i], 5);
      } else if (channels_ >= 2 && channels_ <= 4) {
        const std::size_t whole = length - length % channels_;
        for (std::size_t i = 0; i < whole; i += channels_)
          for (u32 j = 0; j < channels_; ++j) run[i + j] = Encode8(channel_[j], run[i + j], 5);
      }
      break;
    case 1:
      for (std::size_t i = 0; i + 1 < length; i += 2) {
        const u16 x = Encode16(channel_[0], static_cast<u16>(run[i] | (run[i + 1] << 8)));
        run[i] = static_cast<u8>(x);
        run[i + 1] = static_cast<u8>(x >> 8);
      }
      break;
    case 2:
      for (std::size_t i = 0; i < length; ++i) run[i] = Encode8(channel_[0], run[i], 9);
      break;
    default:
      break;
  }
}

void RgbForward::Init(u32 width, u32 periodStep, u32 periodMax, u32 adaptive) {
  choice_.Init(periodStep, periodMax, adaptive);
  stride_ = 3 * static_cast<u64>(width);
}

void RgbForward::ApplyPart(u8* part, std::size_t length, bool runStart) {
  if (runStart) {
    original_.clear();
    originBase_ = 0;
    runDone_ = 0;
  }
  original_.insert(original_.end(), part, part + length);
  // d[i - base] is the original byte at run offset i (the decoder's destination).
  const u8* d = original_.data();
  const u64 base = originBase_;
  const u64 from = runDone_, to = runDone_ + length;
  for (u64 i = std::max<u64>(from, 3); i < to; ++i) {
    u8 pred[5];
    codec::RgbPredictions([d, base](u64 k) { return d[k - base]; }, i, stride_, pred);
    const u8 orig = d[i - base];
    part[i - from] = static_cast<u8>(orig - pred[choice_.rule]);
    for (u32 r = 0; r < 5; ++r) choice_.sums[r] += codec::RgbCost(static_cast<u8>(orig - pred[r]));
    if (choice_.counter >= choice_.period) choice_.Select();
    ++choice_.counter;
  }
  runDone_ = to;
  // Keep the last row and pixel (what the next part looks back at), in large steps.
  const u64 keep = stride_ + 3;
  if (original_.size() > 2 * keep + 65536) {
    const u64 drop = original_.size() - keep;
    original_.erase(original_.begin(), original_.begin() + static_cast<std::ptrdiff_t>(drop));
    originBase_ += drop;
  }
}

void FilterStream::Begin(u32 filters, const DeltaParams& delta, const RgbParams& rgb, u64 size,
                         u32 windowSize, u32 startPosition) {
  filters_ = filters;
  size_ = size;
  window_ = windowSize;
  first_ = windowSize - startPosition;
  deltaParams_ = delta;
  start_ = 0;
  if (filters & codec::FILTER_DELTA) {
    delta_.Reset(0, delta.kind, delta.channels);
    start_ = delta.startOffset;
  } else if (filters & codec::FILTER_RGB) {
    rgb_.Init(rgb.width, rgb.periodStep, rgb.periodMax, rgb.adaptive);
    start_ = rgb.startOffset;
  }
  done_ = x86Next_ = x86Done_ = samplesDone_ = 0;
}

u64 FilterStream::ChunkBegin(u64 e) const {
  return e < first_ ? 0 : first_ + (e - first_) / window_ * window_;
}

u64 FilterStream::ChunkEnd(u64 e) const {
  if (e < first_) return std::min<u64>(first_, size_);
  const u64 k = (e - first_) / window_ + 1;
  return std::min<u64>(first_ + k * window_, size_);
}

bool FilterStream::AdvanceX86(u8* at, u64 present) {
  if (!(filters_ & codec::FILTER_X86)) {
    x86Done_ = present;
    return true;
  }
  if (size_ >= (u64{1} << 31)) return false;
  const i64 limit = static_cast<i64>(size_);
  u8* base = at;  // byte at offset done_
  while (x86Next_ < present) {
    const u64 begin = ChunkBegin(x86Next_);
    const u64 end = ChunkEnd(x86Next_);
    const u64 n = end - begin;
    const u64 scanEnd = n < 256 ? begin : end - 7;  // offsets examined: below scanEnd
    if (x86Next_ >= scanEnd) {
      x86Next_ = end;  // the chunk's tail stays as it is
      continue;
    }
    if (x86Next_ + 4 >= present) break;  // the operand is not all here yet
    u8* b = base + (x86Next_ - done_);
    if (*b != 0xE8) {
      ++x86Next_;
      continue;
    }
    i64 v;
    if (!X86Stored(static_cast<i32>(Get32(b + 1)), static_cast<i64>(x86Next_), limit, &v)) return false;
    Store32(b + 1, static_cast<u32>(v));
    x86Next_ += 5;
  }
  x86Done_ = std::min(x86Next_, present);
  return true;
}

void FilterStream::AdvanceSamples(u8* at, u64 upTo) {
  const bool delta = (filters_ & codec::FILTER_DELTA) != 0;
  if (!delta && !(filters_ & codec::FILTER_RGB)) {
    samplesDone_ = upTo;
    return;
  }
  // Whole sample frames until a run's end; the run's last partial frame stays as it is.
  u64 frame = 1;
  if (delta && deltaParams_.kind == 0 && deltaParams_.channels >= 2 && deltaParams_.channels <= 4)
    frame = deltaParams_.channels;
  if (delta && deltaParams_.kind == 1) frame = 2;
  while (samplesDone_ < upTo) {
    const u64 e = samplesDone_;
    if (e < start_) {
      samplesDone_ = std::min(upTo, start_);
      continue;
    }
    const u64 runBegin = std::max(ChunkBegin(e), start_);
    const u64 runEnd = ChunkEnd(e);
    const u64 avail = std::min(upTo, runEnd);
    u64 len = avail - e;
    if (delta && avail < runEnd) len -= len % frame;
    if (len == 0) break;
    u8* p = at + (e - done_);
    if (delta) delta_.Apply(p, static_cast<std::size_t>(len));
    else rgb_.ApplyPart(p, static_cast<std::size_t>(len), e == runBegin);
    samplesDone_ += len;
  }
}

bool FilterStream::Advance(u8* at, u64 present) {
  if (!AdvanceX86(at, present)) return false;
  AdvanceSamples(at, x86Done_);
  done_ = samplesDone_;
  return true;
}
void WriteFilterHeader(BitWriter& out, u32 flags, const DeltaParams& delta, const RgbParams& rgb) {
  auto put32 = [&out](u32 v) {
    for (int i = 0; i < 4; ++i) out.PutByte((v >> (8 * i)) & 0xFF);
  };
  out.PutByte(flags & 0xFF);
  out.PutByte((flags >> 8) & 0xFF);
  if (flags & codec::FILTER_DELTA) {
    out.PutByte(delta.kind);
    out.PutByte(delta.channels);
    put32(delta.startOffset);
  }
  if (flags & codec::FILTER_RGB) {
    put32(rgb.startOffset);
    put32(rgb.width);
    put32(rgb.periodStep);
    put32(rgb.periodMax);
    out.PutByte(rgb.adaptive);
  }
}

}  // namespace vlr::pack
