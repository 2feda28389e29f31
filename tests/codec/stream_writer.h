// Hand-made bitstreams for the decoder tests: an MSB-first bit writer over little-endian
// 32-bit words, canonical codes from code lengths, and a writer of LZ block headers and
// symbols. Built from the format description (classic canonical code assignment, header
// field order), not from the decoder's code, so that tests can catch a misreading.
#pragma once

#include <cstdint>
#include <map>
#include <stdexcept>
#include <vector>

#include "common/types.h"

namespace vlr::test {

class BitWriter {
 public:
  // Appends the low n bits of value, most significant first (n <= 32).
  void Put(u32 value, u32 n) {
    for (u32 i = n; i-- > 0;) {
      word_ = (word_ << 1) | ((value >> i) & 1);
      if (++fill_ == 32) Flush();
    }
  }
  void PutByte(u32 b) { Put(b, 8); }
  u64 bits() const { return words_.size() * 8 + fill_; }
  // The stream as bytes: every word little-endian, the last one padded with zero bits, then
  // `padWords` zero words so that the decoder's look-ahead stays inside delivered input.
  std::vector<u8> Finish(u32 padWords = 2) {
    if (fill_ != 0) {
      word_ <<= 32 - fill_;
      fill_ = 32;
      Flush();
    }
    for (u32 i = 0; i < padWords; ++i) {
      fill_ = 32;
      Flush();
    }
    return words_;
  }

 private:
  void Flush() {
    for (int i = 0; i < 4; ++i) words_.push_back(static_cast<u8>(word_ >> (8 * i)));
    word_ = 0;
    fill_ = 0;
  }
  std::vector<u8> words_;  // bytes of completed words
  u64 word_ = 0;
  u32 fill_ = 0;
};

// Canonical code from lengths: the first code of length L is (first(L-1) + count(L-1)) << 1,
// codes of one length in increasing symbol order.
struct Code {
  std::vector<u32> lengths;
  std::vector<u32> codes;

  Code() = default;
  explicit Code(std::vector<u32> lens) : lengths(std::move(lens)), codes(lengths.size()) {
    u32 count[17] = {};
    for (u32 l : lengths) ++count[l];
    count[0] = 0;
    u32 next[17] = {};
    u32 code = 0;
    for (u32 l = 1; l <= 16; ++l) {
      code = (code + count[l - 1]) << 1;
      next[l] = code;
    }
    for (std::size_t s = 0; s < lengths.size(); ++s)
      if (lengths[s] != 0) codes[s] = next[lengths[s]]++;
  }
  void Put(BitWriter& w, u32 sym) const {
    if (sym >= lengths.size() || lengths[sym] == 0) throw std::logic_error("symbol not in code");
    w.Put(codes[sym], lengths[sym]);
  }
};

// Lengths for n symbols with the given (symbol, length) pairs, all others 0.
inline std::vector<u32> Lengths(u32 n, std::map<u32, u32> set) {
  std::vector<u32> v(n, 0);
  for (auto [s, l] : set) v.at(s) = l;
  return v;
}

// Delta scheme: first length in 4 bits; then 0 same, 10 +1, 1100 -1, 1101 +2, 111 + 4 bits.
inline void PutDeltaLengths(BitWriter& w, const std::vector<u32>& lengths) {
  w.Put(lengths[0], 4);
  for (std::size_t i = 1; i < lengths.size(); ++i) {
    const int d = static_cast<int>(lengths[i]) - static_cast<int>(lengths[i - 1]);
    if (d == 0) w.Put(0b0, 1);
    else if (d == 1) w.Put(0b10, 2);
    else if (d == -1) w.Put(0b1100, 4);
    else if (d == 2) w.Put(0b1101, 4);
    else { w.Put(0b111, 3); w.Put(lengths[i], 4); }
  }
}

// The pre-code the tests use: symbols 0..15 five bits, 16 two bits, 17 and 18 three bits.
inline std::vector<u32> TestPreCodeLengths() {
  std::vector<u32> v(16, 5);
  v.push_back(2);
  v.push_back(3);
  v.push_back(3);
  return v;
}

// Pre-code scheme with runs: zeros by 18 (11..138) and 17 (3..10), repeats of a nonzero
// length by 16 (3..6), everything else as plain lengths.
inline void PutPreCodeLengths(BitWriter& w, const Code& pre, const std::vector<u32>& lengths) {
  std::size_t i = 0;
  while (i < lengths.size()) {
    const u32 l = lengths[i];
    std::size_t run = 1;
    while (i + run < lengths.size() && lengths[i + run] == l) ++run;
    if (l == 0 && run >= 11) {
      const std::size_t r = run > 138 ? 138 : run;
      pre.Put(w, 18);
      w.Put(static_cast<u32>(r - 11), 7);
      i += r;
    } else if (l == 0 && run >= 3) {
      pre.Put(w, 17);
      w.Put(static_cast<u32>(run - 3), 3);
      i += run;
    } else if (l != 0 && i > 0 && lengths[i - 1] == l && run >= 3) {
      const std::size_t r = run > 6 ? 6 : run;
      pre.Put(w, 16);
      w.Put(static_cast<u32>(r - 3), 2);
      i += r;
    } else {
      pre.Put(w, l);
      ++i;
    }
  }
}

// The codes of one LZ block; empty optional codes are not sent.
struct LzTables {
  std::vector<u32> main, main2, rep, dist, low;
  bool twoTables = false;
  u32 threshold = 0;
  bool deltaScheme = true;  // one-table blocks: delta scheme (1) or pre-code scheme (0)
  u32 lowWidth = 4;         // bits per LowDistCode length
};

// Writes LZ blocks and their symbols.
class LzStream {
 public:
  BitWriter w;
  Code main, main2, rep, dist, low;

  // Version 11 blocks have no low-distance field.
  bool lowDistField = true;

  void Block(u32 symbolCount, const LzTables& t) {
    w.Put(0, 1);                // LZ block
    w.Put(symbolCount, 15);
    if (lowDistField) w.Put(t.low.empty() ? 0 : 1, 1);
    if (!t.low.empty()) {
      w.Put(t.lowWidth, 4);
      for (u32 l : t.low) w.Put(l, t.lowWidth);
      low = Code(t.low);
    }
    w.Put(t.twoTables ? 1 : 0, 1);
    const Code pre(TestPreCodeLengths());
    if (t.twoTables) {
      w.Put(t.threshold, 9);
      for (u32 l : pre.lengths) w.Put(l, 4);
      PutPreCodeLengths(w, pre, t.main);
      PutPreCodeLengths(w, pre, t.main2);
      PutDeltaLengths(w, t.rep);
      PutDeltaLengths(w, t.dist);
      main2 = Code(t.main2);
    } else if (t.deltaScheme) {
      w.Put(1, 1);
      PutDeltaLengths(w, t.main);
      PutDeltaLengths(w, t.rep);
      PutDeltaLengths(w, t.dist);
    } else {
      w.Put(0, 1);
      for (u32 l : pre.lengths) w.Put(l, 4);
      PutPreCodeLengths(w, pre, t.main);
      PutPreCodeLengths(w, pre, t.rep);
      PutPreCodeLengths(w, pre, t.dist);
    }
    main = Code(t.main);
    rep = Code(t.rep);
    dist = Code(t.dist);
  }
  // Multimedia block header: wide, predictor, channels, models, length.
  void MediaHeader(u32 wide, u32 predictor, u32 channels, u32 models, u32 length) {
    w.Put(1, 1);
    w.Put(wide, 1);
    w.Put(predictor, 3);
    w.Put(channels - 1, 2);
    w.Put(models - 1, 2);
    w.Put(length, 15);
  }
  void Sym(u32 s) { main.Put(w, s); }
  void Sym2(u32 s) { main2.Put(w, s); }
  void Rep(u32 r) { rep.Put(w, r); }
  void Slot(u32 s) { dist.Put(w, s); }
  void Low(u32 s) { low.Put(w, s); }
  void Bits(u32 v, u32 n) { w.Put(v, n); }
};

// A complete code over the given symbols: two of them get length 1 when there are two,
// otherwise lengths follow a simple complete shape (1, 2, 3, ..., k-1, k-1).
inline std::vector<u32> CompleteCode(u32 n, const std::vector<u32>& symbols) {
  std::vector<u32> v(n, 0);
  const std::size_t k = symbols.size();
  if (k < 2 || k > 16) throw std::logic_error("need 2..16 symbols");
  for (std::size_t i = 0; i < k; ++i) v.at(symbols[i]) = static_cast<u32>(i + 1 < k ? i + 1 : k - 1);
  return v;
}

}  // namespace vlr::test
