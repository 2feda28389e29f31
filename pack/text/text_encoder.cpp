// Method 6 encoding: the text model under the range encoder (see text_encoder.h).
#include "pack/text/text_encoder.h"

namespace vlr::pack {

using codec::TextContext;
using codec::TextModel;
using codec::TextState;

TextParams TextParamsFor(u32 level, u64 size) {
  // Higher levels look further back and keep more statistics.
  static constexpr u8 kOrder[10] = {4, 4, 4, 5, 5, 6, 6, 8, 10, 16};
  static constexpr u16 kMemoryMiB[10] = {8, 8, 8, 16, 16, 32, 64, 128, 192, 256};
  const u32 l = level > 9 ? 9 : level;
  TextParams p;
  p.order = kOrder[l];
  // About twelve times the entry's size holds the model of the whole entry; more is
  // never touched.
  u64 want = (size * 12 >> 20) + 1;
  p.memoryMiB = want < kMemoryMiB[l] ? static_cast<u32>(want) : kMemoryMiB[l];
  return p;
}

bool TextEncoder::Begin(std::vector<u8>& out, bool keep, u32 order, u32 memoryMiB) {
  if (model_.Start(keep ? 1 : 0, order, memoryMiB) != TextModel::StartResult::Ok) return false;
  bits_.emplace(out);
  rc_.emplace(*bits_);
  rc_->DirectBits(keep ? 1 : 0, 1);
  if (!keep) {
    rc_->DirectBits(order, 8);
    rc_->DirectBits(memoryMiB, 10);
  }
  return true;
}

void TextEncoder::Encode(const u8* data, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) EncodeByte(data[i]);
}

void TextEncoder::End() {
  rc_->Finish();
  bits_->Finish();
  rc_.reset();
  bits_.reset();
}

void TextEncoder::EncodeByte(u32 symbol) {
  TextModel& m = model_;
  RangeEncoder& rc = *rc_;
  TextContext* c = m.Begin();
  if (c->lastIndex == 0) {
    u16& p = m.BinaryProb();
    if (c->One()->symbol == symbol) {
      rc.Encode(0, p, codec::kTextBinaryTotal);
      m.BinaryHit(p);
    } else {
      rc.Encode(p, codec::kTextBinaryTotal - p, codec::kTextBinaryTotal);
      m.BinaryEscape(p);
    }
  } else {
    TextState* s = m.States(c);
    const u32 total = c->total;
    if (s->symbol == symbol) {
      rc.Encode(0, s->freq, total);
      m.FirstHit();
    } else {
      u32 low = s->freq;
      const u32 last = c->lastIndex;
      u32 i = 1;
      for (; i <= last && s[i].symbol != symbol; ++i) low += s[i].freq;
      if (i <= last) {
        rc.Encode(low, s[i].freq, total);
        m.LaterHit(&s[i]);
      } else {
        rc.Encode(low, total - low, total);
        m.FirstEscape();
      }
    }
  }
  while (m.Found() == nullptr) {
    // The symbol is never masked, and order 0 holds every symbol: this always ends.
    m.EscapeToSuffix();
    const u32 escape = m.PrepareMasked();
    const u32 sum = m.UnmaskedSum();
    TextState* const* list = m.Unmasked();
    const u32 count = m.UnmaskedCount();
    u32 low = 0, i = 0;
    for (; i < count && list[i]->symbol != symbol; ++i) low += list[i]->freq;
    if (i < count) {
      rc.Encode(low, list[i]->freq, escape + sum);
      m.MaskedHit(list[i]);
    } else {
      rc.Encode(sum, escape, escape + sum);
      m.MaskedEscape(escape);
    }
  }
  m.Finish();
}

TextParams TextEntryEncoder::ParamsFor(u64 size) const {
  // The entries of a solid group share the first one's model: its memory is the level's.
  TextParams p = TextParamsFor(level_, solidGroup_ ? ~u64{0} >> 8 : size);
  if (order_ != 0) p.order = order_;
  if (memoryMiB_ != 0) p.memoryMiB = memoryMiB_;
  return p;
}

bool TextEntryEncoder::Encode(ByteSource& input, u64 size, bool solid, ByteSink& output) {
  // A solid entry continues the model of the entry before it.
  const bool keep = solid && started_;
  const TextParams p = keep ? current_ : ParamsFor(size);
  std::vector<u8> out;
  if (!encoder_.Begin(out, keep, p.order, p.memoryMiB)) return false;
  started_ = true;
  current_ = p;
  std::vector<u8> buffer(1u << 16);
  u64 left = size;
  while (left > 0) {
    const std::size_t want = left < buffer.size() ? static_cast<std::size_t>(left) : buffer.size();
    const i64 got = input.Read(buffer.data(), want);
    if (got <= 0) {
      started_ = false;
      return false;
    }
    encoder_.Encode(buffer.data(), static_cast<std::size_t>(got));
    left -= static_cast<u64>(got);
    // Whole words leave as they are complete.
    if (out.size() >= (1u << 16)) {
      if (!output.Write(out.data(), out.size())) return false;
      out.clear();
    }
  }
  encoder_.End();
  return output.Write(out.data(), out.size());
}

}  // namespace vlr::pack
