// The test-only LZ stream writer; see lz_writer.h. Every table below is written out from
// the stream layout, not taken from the product's headers.
#include "conformance/lz_writer.h"

#include <algorithm>
#include <cstdlib>
#include <queue>
#include <stdexcept>
#include <string>

namespace vlr::conf::lz {
namespace {

// A throw here means the script or plan asked for something the stream format cannot express, so
// the test itself is at fault, not the decoder. Being noreturn, it lets LenRow end without a
// return value.
[[noreturn]] void Fail(const std::string& why) { throw std::logic_error("lz writer: " + why); }

// Length table rows (repeat lengths 0-23 and main symbols 286-309).
constexpr u32 kLenBase[24] = {0,  1,  2,  3,  4,  5,  6,  7,  8,   10,  12,  16,
                              20, 24, 32, 40, 48, 64, 80, 96, 128, 160, 192, 224};
// Row r covers kLenBase[r] up to kLenBase[r] + 2^extra - 1. The rows join without gaps or overlap
// over 0-255, which is why LenRow can take the first row that fits.
constexpr u32 kLenExtra[24] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 2, 2, 2, 3, 3, 3, 4, 4, 4, 5, 5, 5, 5, 5};
// Short distances, symbols 262-269 (length 2).
constexpr u32 kShortBase[8] = {0, 4, 8, 16, 32, 64, 128, 192};
// The bases hold distance minus 1. Distance 100 gives 99, which falls in row 5 (64-127), so the
// symbol is 267 and the six extra bits hold 35.
constexpr u32 kShortExtra[8] = {2, 2, 3, 4, 5, 6, 6, 6};

// Takes a length from which the caller has already subtracted its minimum. A value of 21 lands in
// row 12 (base 20, two extra bits), leaving 1 for the extra bits; anything above 255 fails.
u32 LenRow(u32 a) {
  for (u32 r = 0; r < 24; ++r)
    if (a >= kLenBase[r] && a < kLenBase[r] + (1u << kLenExtra[r])) return r;
  Fail("length row out of range");
}
// Medium distances, symbols 270-285 (length 3): rows 0 and 1 are distances 1 and 2, row
// k >= 2 has base 2^(k-1) and k-1 extra bits.
u32 MediumBase(u32 r) { return r < 2 ? r : 1u << (r - 1); }
// As with the short rows, the ranges are in distance minus 1: distance 100 gives 99, found in row
// 7 (64-127) with extra value 35. Row 15 ends at 32767, so 32768 is the farthest distance a length
// 3 can have.
u32 MediumExtra(u32 r) { return r < 2 ? 0 : r - 1; }

// ---- Delta filter state, mirrored on the writing side ----------------------------------
struct Channel {
  // mask + 1 is the spacing of the predictor choices, counted in samples; count runs on and is not
  // reset at a choice.
  u32 predictor = 0, mask = 255, count = 0;
  // h[k] is the byte k + 1 places back in this channel, before filtering; h16 holds samples in the
  // same order.
  u8 h[8] = {};
  u16 h16[3] = {};
  u32 table[9][256] = {};
  u32 hi[3][256] = {}, lo[3][256] = {};

  // The predictor has to be set after the whole-object assignment, which clears it along with the
  // history and the statistics.
  void Reset(u32 p) {
    *this = Channel{};
    predictor = p;
  }
  // A predictor is judged by how many different residual values it produced, not by their size or
  // frequency; fewer is better.
  static u32 Distinct(const u32* t) {
    u32 n = 0;
    for (int i = 0; i < 256; ++i) n += t[i] != 0;
    return n;
  }
  // The stored byte for the wanted byte v; then the statistics as the decoder keeps them.
  u8 Forward8(u8 v, u32 predictors) {
    // predictors is the number of choices: 0 stores the byte as it is, and p >= 1 predicts the
    // byte p places back. Five choices thus need four history bytes and nine need eight.
    if (predictor >= predictors) Fail("8-bit predictor out of range");
    const u8 x = predictor == 0 ? v : static_cast<u8>(h[predictor - 1] - v);
    table[0][v]++;
    // All predictors are scored on each byte, not just the active one, and before the history
    // shifts. Shifting first would compare v with itself.
    for (u32 p = 1; p < predictors; ++p) table[p][static_cast<u8>(h[p - 1] - v)]++;
    for (u32 k = predictors - 2; k >= 1; --k) h[k] = h[k - 1];
    h[0] = v;
    // count is raised at the end, so with mask 255 the first choice falls after the 256th byte.
    // That byte was already stored with the old predictor, and the new one applies from the next
    // byte.
    if ((count & mask) == mask) {
      u32 best = 0, bestN = Distinct(table[0]);
      for (u32 p = 1; p < predictors; ++p) {
        const u32 n = Distinct(table[p]);
        // The strict comparison lets the lowest index win a tie. Both sides must break ties alike
        // or their predictors drift apart.
        if (n < bestN) best = p, bestN = n;
      }
      // Keeping the same predictor widens the spacing from 256 to 512, 1024, 2048 and then 4096,
      // where the AND holds it. A change of predictor sets it to 512.
      mask = best == predictor ? ((2 * mask + 1) & 0xFFF) : 511;
      predictor = best;
      for (auto& t : table) std::fill(std::begin(t), std::end(t), 0u);
    }
    ++count;
    return x;
  }
  // Unlike the 8-bit form, predictor 0 here already means the previous sample; there is no choice
  // without prediction. High and low residual bytes are counted apart and their distinct counts
  // added. The mask stays at 255, so a choice is made every 256 samples.
  u16 Forward16(u16 v) {
    if (predictor > 2) Fail("16-bit predictor out of range");
    const u16 x = static_cast<u16>(h16[predictor] - v);
    for (u32 q = 0; q < 3; ++q) {
      const u16 r = static_cast<u16>(h16[q] - v);
      hi[q][r >> 8]++;
      lo[q][r & 0xFF]++;
    }
    h16[2] = h16[1];
    h16[1] = h16[0];
    h16[0] = v;
    if ((count & mask) == mask) {
      u32 best = 0, bestN = Distinct(hi[0]) + Distinct(lo[0]);
      for (u32 q = 1; q < 3; ++q) {
        const u32 n = Distinct(hi[q]) + Distinct(lo[q]);
        if (n < bestN) best = q, bestN = n;
      }
      predictor = best;
      for (auto& t : hi) std::fill(std::begin(t), std::end(t), 0u);
      for (auto& t : lo) std::fill(std::begin(t), std::end(t), 0u);
    }
    ++count;
    return x;
  }
};

struct DeltaState {
  std::vector<Channel> ch = std::vector<Channel>(4);
  u32 kind = 0, channels = 1;
  void Reset(u32 p, u32 k, u32 c) {
    kind = k;
    channels = c;
    // All four channels are reset, whatever the channel count, because Run picks them by position
    // alone.
    for (auto& x : ch) x.Reset(p);
  }
  // in: the bytes the decoder must produce; out: what it must be given.
  void Run(const u8* in, u8* out, std::size_t n) {
    // Copying first makes unchanged output the default. It covers settings that match no branch,
    // such as kind 0 with seven channels, and the tail bytes that the branches below leave out.
    std::copy(in, in + n, out);
    if (kind == 0 && channels == 1) {
      for (std::size_t i = 0; i < n; ++i) out[i] = ch[0].Forward8(in[i], 5);
    } else if (kind == 0 && channels >= 2 && channels <= 4) {
      const std::size_t whole = n / channels * channels;
      // Bytes beyond the last full group of channels stay raw. A 32768-byte chunk with three
      // channels filters 32766 bytes and leaves two, and the next call begins again at channel 0
      // with the statistics kept.
      for (std::size_t i = 0; i < whole; ++i) out[i] = ch[i % channels].Forward8(in[i], 5);
    } else if (kind == 1) {
      // An odd last byte has no partner and keeps the copied value.
      for (std::size_t i = 0; i + 1 < n; i += 2) {
        const u16 x = ch[0].Forward16(static_cast<u16>(in[i] | (in[i + 1] << 8)));
        out[i] = static_cast<u8>(x);
        out[i + 1] = static_cast<u8>(x >> 8);
      }
    } else if (kind == 2) {
      for (std::size_t i = 0; i < n; ++i) out[i] = ch[0].Forward8(in[i], 9);
    }
  }
};

// Chooses among five prediction rules by the smallest sum of residual sizes. The sums, rule,
// period and counter carry over from one Run call to the next, while the pixel positions start
// again with each call.
struct RgbState {
  u32 sums[5] = {};
  u32 rule = 0;
  i64 stride = 3, step = 16, maximum = 256, adaptive = 1, period = 16, counter = 0;
  void Init(u32 width, u32 st, u32 mx, u8 ad) {
    *this = RgbState{};
    // A pixel takes three bytes, so the byte above is stride bytes back.
    stride = 3 * static_cast<i64>(width);
    step = st;
    maximum = mx;
    adaptive = ad;
    period = st;
  }
  static u8 Paeth(int a, int b, int c) {
    // Plain int arithmetic matters here, since a + b - c can leave the byte range. The order of
    // the tests settles ties: a before b before c.
    const int p = a + b - c;
    const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
    if (pa <= pb && pa <= pc) return static_cast<u8>(a);
    if (pb <= pc) return static_cast<u8>(b);
    return static_cast<u8>(c);
  }
  // dest: the bytes the decoder must produce; src: what it must be given.
  void Run(const u8* dest, u8* src, std::size_t n) {
    // These bytes have no left neighbour. They are stored raw and enter neither the sums nor the
    // counter.
    for (std::size_t i = 0; i < std::min<std::size_t>(3, n); ++i) src[i] = dest[i];
    for (std::size_t i = 3; i < n; ++i) {
      const int left = dest[i - 3];
      const i64 u = static_cast<i64>(i) - stride;
      int pr[5];
      pr[0] = 0;
      // In the first row of the data passed in there is nothing above, so the left byte stands in.
      // Rules 3 and 4 also wait until u reaches 3, because the pixel diagonally above would
      // otherwise lie before the buffer.
      pr[1] = u >= 0 ? dest[u] : left;
      pr[2] = left;
      pr[3] = u >= 3 ? (dest[u] + left) >> 1 : left;
      pr[4] = u >= 3 ? Paeth(left, dest[u], dest[u - 3]) : left;
      src[i] = static_cast<u8>(dest[i] - pr[rule]);
      for (int r = 0; r < 5; ++r) {
        const u8 b = static_cast<u8>(dest[i] - pr[r]);
        // Residuals count by their distance from zero in either direction: a byte of 254 stands
        // for -2 and adds 2.
        sums[r] += b < 128 ? b : 256 - b;
      }
      // The sums already include the current byte. The counter starts at 0 but goes on from 1
      // after a choice, so with period 16 the first choice follows 17 counted bytes and the later
      // ones 16.
      if (counter >= period) {
        u32 best = 0;
        for (u32 r = 1; r < 5; ++r)
          if (sums[r] < sums[best]) best = r;
        // With step 16 and maximum 200, an unchanged rule stretches the period 16, 32, 48 and so
        // on to 192, then 200. A new rule, or an adaptive value other than 1, puts it back to one
        // step.
        if (best == rule && adaptive == 1)
          period = std::min(period + step, maximum);
        else
          period = step;
        rule = best;
        std::fill(std::begin(sums), std::end(sums), 0u);
        counter = 0;
      }
      ++counter;
    }
  }
};

// The decoder's x86 transform of one stored operand.
i32 X86Decode(i32 s, i32 position, i32 limit) {
  if (s == static_cast<i32>(0x80000000u) || s == 0x7FFFFFFF) return s;
  // With position 100 and limit 1000, a stored 300 decodes to 200. On the next line a stored -50
  // decodes to 950, while -100 is left alone because its size is not below the position.
  if (s > 0 && s < limit) return s - position;
  if (s < 0 && -static_cast<i64>(s) < position) return static_cast<i32>(static_cast<i64>(s) + limit);
  return s;
}

// Adaptive frequencies over 256 symbols, increment 8, halved when the total passes 4096.
// Version 11 models start at frequency 1 (total 256).
struct ByteModel {
  u32 freq[256];
  u32 total = 0;
  // The total must equal the sum of the frequencies at all times, as the range coder divides by
  // it. A start of 8 gives 2048.
  explicit ByteModel(u32 start = 8) {
    std::fill(std::begin(freq), std::end(freq), start);
    total = 256 * start;
  }
  void Encode(RangeEncoder& re, u8 s) {
    u32 cum = 0;
    for (u32 i = 0; i < s; ++i) cum += freq[i];
    // The symbol is coded with the frequencies from before its own update, since a decoder can
    // update only once it knows the symbol.
    re.Encode(cum, freq[s], total);
    freq[s] += 8;
    total += 8;
    if (total > 4096) {
      total = 0;
      for (auto& f : freq) {
        // Halving rounds up, so a frequency of 1 stays 1 and no symbol becomes impossible to code.
        f -= f >> 1;
        total += f;
      }
    }
  }
};

// Duplicates are not removed: using a repeat distance pushes it to the front and leaves its older
// copy in the list.
void Advance(LzState& st, u32 distance) {
  st.rep[3] = st.rep[2];
  st.rep[2] = st.rep[1];
  st.rep[1] = st.rep[0];
  st.rep[0] = distance;
  st.current = distance;
}

// Symbols 0-15 are code lengths as they stand. 16 repeats the previous length 3-6 times, 17 stands
// for 3-10 zeros and 18 for 11-138 zeros.
struct PreToken {
  u32 symbol, extra, bits;
};

// A nonzero run writes its first length plainly and then repeats it: eight 5s become 5, symbol 16
// for six more, and a last plain 5. Zero runs need no such first entry, and runs too short for a
// run symbol are written one by one.
std::vector<PreToken> RunLengths(const std::vector<u32>& len, bool overlongTail) {
  std::vector<PreToken> out;
  const std::size_t n = len.size();
  std::size_t tail = n;
  while (tail > 0 && len[tail - 1] == 0) --tail;
  std::size_t i = 0;
  while (i < n) {
    // tail is the index after the last nonzero length. If the table has no trailing zeros, the
    // loop ends before this can hold and the output is the ordinary one.
    if (overlongTail && i == tail) {
      // Whole runs of 138 zeros while more remain, then one that passes the end of the
      // table and is cut there.
      for (std::size_t left = n - i; left > 138; left -= 138) out.push_back({18, 127, 7});
      out.push_back({18, 127, 7});
      break;
    }
    const u32 l = len[i];
    std::size_t r = 1;
    while (i + r < n && len[i + r] == l) ++r;
    if (overlongTail && l == 0 && i + r > tail) r = tail - i;
    if (l == 0 && r >= 3) {
      const std::size_t k = std::min<std::size_t>(r, 138);
      if (k >= 11)
        out.push_back({18, static_cast<u32>(k - 11), 7});
      else
        out.push_back({17, static_cast<u32>(k - 3), 3});
      i += k;
    } else if (l != 0 && i > 0 && len[i - 1] == l && r >= 3) {
      const std::size_t k = std::min<std::size_t>(r, 6);
      out.push_back({16, static_cast<u32>(k - 3), 2});
      i += k;
    } else {
      out.push_back({l, 0, 0});
      ++i;
    }
  }
  return out;
}

// Works in two passes, because the code for the run symbols is written ahead of them and depends
// on their counts over all the tables. Each table is turned into runs separately, so no run joins
// two tables, and an overlong tail is allowed just for the last.
void WritePreCoded(BitWriter& bw, const std::vector<const std::vector<u32>*>& tables,
                   bool overlongTail) {
  std::vector<std::vector<PreToken>> runs;
  std::vector<u64> counts(19, 0);
  for (std::size_t t = 0; t < tables.size(); ++t) {
    runs.push_back(RunLengths(*tables[t], overlongTail && t + 1 == tables.size()));
    for (const auto& p : runs.back()) counts[p.symbol]++;
  }
  const std::vector<u32> lengths = CodeLengths(counts, 7);
  const std::vector<u32> codes = CanonicalCodes(lengths, 7);
  for (u32 s = 0; s < 19; ++s) bw.Put(lengths[s], 4);
  for (const auto& r : runs)
    for (const auto& p : r) {
      bw.Put(codes[p.symbol], lengths[p.symbol]);
      if (p.bits) bw.Put(p.extra, p.bits);
    }
}

// Lengths 5, 5, 6, 5, 0 come out as 0101, 0, 10, 1100, 111 0000. Steps other than 0, 1, -1 and 2
// use the 111 escape followed by the plain length.
void WriteDeltaCoded(BitWriter& bw, const std::vector<u32>& len) {
  bw.Put(len[0], 4);
  for (std::size_t i = 1; i < len.size(); ++i) {
    const int d = static_cast<int>(len[i]) - static_cast<int>(len[i - 1]);
    if (d == 0)
      bw.Put(0b0, 1);
    else if (d == 1)
      bw.Put(0b10, 2);
    else if (d == -1)
      bw.Put(0b1100, 4);
    else if (d == 2)
      bw.Put(0b1101, 4);
    else {
      bw.Put(0b111, 3);
      bw.Put(len[i], 4);
    }
  }
}

}  // namespace

// ---- Bit writer ---------------------------------------------------------------------

void BitWriter::Put(u32 value, u32 count) {
  // Bits go out highest first and fill the accumulator from bit 31 down. Bits of value above count
  // are ignored, and a count of 0 writes nothing.
  for (u32 i = count; i-- > 0;) {
    acc_ |= ((value >> i) & 1u) << (31 - used_);
    if (++used_ == 32) {
      Put32(out_, acc_);
      acc_ = 0;
      used_ = 0;
    }
  }
}

// Works on a copy, so the writer can go on afterwards. A partly filled word is written whole, with
// its unused low bits zero.
Bytes BitWriter::Finish() const {
  Bytes b = out_;
  if (used_) Put32(b, acc_);
  return b;
}

// ---- Tables and codes ---------------------------------------------------------------

SlotTable SlotsFor(u32 windowSize) {
  SlotTable t;
  u32 maxExtra = 16;
  t.count = 48;
  // Sizes not listed here keep 48 slots with at most 16 extra bits, which reach a distance of 1
  // MiB. That holds for 16 MiB windows too, so a window can be larger than the farthest distance.
  if (windowSize == (2u << 20)) t.count = 50, maxExtra = 17;
  if (windowSize == (4u << 20)) t.count = 52, maxExtra = 18;
  if (windowSize == (8u << 20)) t.count = 54, maxExtra = 19;
  for (u32 s = 0; s < t.count; ++s) {
    if (s < 4) {
      t.base[s] = s;
      t.extra[s] = 0;
      continue;
    }
    // Two slots share each number of extra bits: slot 10 starts at 32 and slot 11 at 48, both with
    // four bits. Bases are distance minus 1, so slot 10 means distances 33-48.
    const u32 b = (s >> 1) - 1;
    if (b <= maxExtra) {
      t.extra[s] = b;
      t.base[s] = (2 + (s & 1)) << b;
    } else {
      t.extra[s] = maxExtra;
      // Once the extra bits reach their maximum, the slots have equal width and follow one another
      // directly.
      t.base[s] = t.base[s - 1] + (1u << maxExtra);
    }
  }
  return t;
}

std::vector<u32> CodeLengths(const std::vector<u64>& counts, u32 limit) {
  const std::size_t n = counts.size();
  std::vector<u32> len(n, 0);
  std::vector<std::size_t> used;
  for (std::size_t s = 0; s < n; ++s)
    if (counts[s]) used.push_back(s);
  // Unused symbols fill up the pair from the lowest index. An empty table gives symbols 0 and 1 a
  // length of 1, so a table that no token used still yields a complete code.
  if (used.size() < 2) {
    // One code of length 1 alone would leave half of the code space empty.
    for (std::size_t s = 0; s < n && used.size() < 2; ++s)
      if (!counts[s]) used.push_back(s);
    for (std::size_t s : used) len[s] = 1;
    return len;
  }
  std::vector<u64> w(n);
  for (std::size_t s : used) w[s] = counts[s];
  for (;;) {
    // Plain Huffman over the used symbols; ties broken by node number for repeatability.
    using Node = std::pair<u64, std::size_t>;
    std::priority_queue<Node, std::vector<Node>, std::greater<Node>> q;
    std::vector<std::size_t> parent(2 * used.size(), 0);
    for (std::size_t i = 0; i < used.size(); ++i) q.push({w[used[i]], i});
    // Leaves are numbered by their place in used and joined nodes continue from there, so a single
    // parent array serves both. The last node made is the root.
    std::size_t next = used.size();
    while (q.size() > 1) {
      const Node a = q.top();
      q.pop();
      const Node b = q.top();
      q.pop();
      parent[a.second] = parent[b.second] = next;
      q.push({a.first + b.first, next++});
    }
    const std::size_t root = next - 1;
    u32 longest = 0;
    for (std::size_t i = 0; i < used.size(); ++i) {
      u32 d = 0;
      for (std::size_t x = i; x != root; x = parent[x]) ++d;
      len[used[i]] = d;
      longest = std::max(longest, d);
    }
    if (longest <= limit) return len;
    // Halving flattens the weights and so the tree, and the floor of 1 keeps each used symbol in
    // it. Once all weights are 1 the tree is balanced, at most 9 deep for 311 symbols. The loop
    // ends only if limit is at least that balanced depth.
    for (std::size_t s : used) w[s] = std::max<u64>(1, w[s] >> 1);
  }
}

std::vector<u32> CanonicalCodes(const std::vector<u32>& lengths, u32 width) {
  // Within the width-bit lookup space all codes of length 1 come first, then length 2 and
  // so on, symbols in increasing order; a code of length L covers 2^(width-L) entries.
  std::vector<u32> count(width + 2, 0);
  for (u32 l : lengths) {
    if (l > width) Fail("code longer than the table width");
    if (l) count[l]++;
  }
  std::vector<u64> next(width + 2, 0);
  // next[l] is the first lookup entry for length l. Lengths 1, 2, 2 with width 2 give starts 0 and
  // 2 and an end of 4, hence the codes 0, 10 and 11.
  for (u32 l = 1; l <= width; ++l) next[l + 1] = next[l] + (static_cast<u64>(count[l]) << (width - l));
  // The lengths must fill the lookup space exactly; both gaps and overfull codes are refused.
  if (next[width + 1] != (1ull << width)) Fail("incomplete prefix code");
  std::vector<u32> codes(lengths.size(), 0);
  for (std::size_t s = 0; s < lengths.size(); ++s) {
    const u32 l = lengths[s];
    if (!l) continue;
    codes[s] = static_cast<u32>(next[l] >> (width - l));
    next[l] += 1ull << (width - l);
  }
  return codes;
}

// ---- The writer -----------------------------------------------------------------------

void Writer::CopyBytes(LzState& st, u32 length, u32 distance) {
  // history_ keeps the whole solid chain, not just one window, so its size alone would let through
  // distances that the decoder's window no longer holds.
  if (distance == 0 || distance > window_ || distance > history_.size())
    Fail("distance " + std::to_string(distance) + " reaches outside the history");
  Advance(st, distance);
  // Copies byte by byte and reads the size anew each time, so a copy longer than its distance
  // repeats bytes it has just written.
  for (u32 i = 0; i < length; ++i) history_.push_back(history_[history_.size() - distance]);
}

// First turns the tokens into operations while counting symbols and extending history_, then
// builds the codes, then writes header and operations. The order is forced: the header carries
// code lengths that depend on the counts of the whole block.
void Writer::EncodeLz(BitWriter& bw, const Block& b, LzState& st) {
  struct Op {
    int table;  // 0 main, 1 second main, 2 repeat length, 3 slot, 4 low distance, -1 raw bits
    u32 value, bits;
  };
  const BlockStyle& style = b.style;
  if (b.tokens.empty() || b.tokens.size() > 32767) Fail("block symbol count out of range");
  const bool v11 = version_ == 11;
  const u32 mainCount = v11 ? 310 : 311, slotCount = v11 ? 56 : 54;
  if (v11 && style.lowDist) Fail("version 11 has no low-distance code");
  std::vector<Op> ops;
  std::vector<std::vector<u64>> counts = {std::vector<u64>(mainCount), std::vector<u64>(mainCount),
                                          std::vector<u64>(25), std::vector<u64>(slotCount),
                                          std::vector<u64>(16)};
  // Starting at the threshold makes the first symbol of a block use the first main table. Nothing
  // carries over from the block before.
  u32 previous = style.threshold;
  auto mainSym = [&](u32 sym) {
    // The table depends on the main symbol before this one, not on the one being coded.
    // Repeat-length, slot and low-distance symbols leave previous alone.
    const int t = style.twoTable ? (previous <= style.threshold ? 0 : 1) : 0;
    ops.push_back({t, sym, 0});
    counts[t][sym]++;
    previous = sym;
  };
  auto sub = [&](int t, u32 sym) {
    ops.push_back({t, sym, 0});
    counts[t][sym]++;
  };
  auto raw = [&](u32 v, u32 n) {
    if (n) ops.push_back({-1, v, n});
  };
  for (const Token& t : b.tokens) {
    switch (t.kind) {
      case Kind::Literal:
        mainSym(t.value & 0xFF);
        history_.push_back(static_cast<u8>(t.value));
        break;
      case Kind::OneByte:
        if (v11) Fail("version 11 has no one-byte symbol");
        // A one-byte copy reads the current distance but changes neither it nor the repeat list,
        // so it does not go through CopyBytes.
        if (st.current == 0 || st.current > history_.size()) Fail("symbol 257 without a distance");
        mainSym(257);
        history_.push_back(history_[history_.size() - st.current]);
        break;
      case Kind::LastRep:
        if (st.lastLength == 0) Fail("symbol 256 before any repeat-match");
        mainSym(256);
        CopyBytes(st, st.lastLength, st.lastDistance);
        break;
      case Kind::Rep: {
        const u32 d = st.rep[t.value & 3];
        if (d == 0) Fail("repeat distance not set");
        mainSym((v11 ? 257 : 258) + (t.value & 3));
        st.lastDistance = d;
        // Far distances raise the minimum length. At distance 40000 a repeat of length 10 is coded
        // as 10 - 2 - 1 = 7, and length 2 cannot be coded and fails.
        const u32 adj = v11 ? (d > 16383 ? 1 : 0) + (d > 262143 ? 1 : 0) : (d > 32767 ? 1 : 0);
        if (!t.long14 && t.length >= 2 + adj && t.length - 2 - adj <= 255) {
          const u32 a = t.length - 2 - adj;
          const u32 row = LenRow(a);
          sub(2, row);
          raw(a - kLenBase[row], kLenExtra[row]);
        } else {
          // Fourteen bits on top of 257 reach 16640.
          if (t.length < 257 || t.length > 16640) Fail("repeat length out of range");
          sub(2, 24);
          raw(t.length - 257, 14);
        }
        st.lastLength = t.length;
        CopyBytes(st, t.length, d);
        break;
      }
      case Kind::Match: {
        const u32 d = t.distance;
        if (t.length == 2 && !t.long14) {
          if (d < 1 || d > 256) Fail("length 2 needs a distance up to 256");
          u32 row = 0;
          while (!(d - 1 >= kShortBase[row] && d - 1 < kShortBase[row] + (1u << kShortExtra[row]))) ++row;
          mainSym((v11 ? 261 : 262) + row);
          raw(d - 1 - kShortBase[row], kShortExtra[row]);
        } else if (t.length == 3 && !t.long14) {
          if (d < 1 || d > (v11 ? 16384u : 32768u)) Fail("length 3 distance out of range");
          u32 row = 0;
          while (!(d - 1 >= MediumBase(row) && d - 1 < MediumBase(row) + (1u << MediumExtra(row)))) ++row;
          mainSym((v11 ? 269 : 270) + row);
          raw(d - 1 - MediumBase(row), MediumExtra(row));
        } else {
          // Lengths 4-259 fit the length rows; longer ones, or those with long14 set, take the
          // 14-bit form.
          const u32 least = 4 + (v11 && d > 262143 ? 1 : 0);
          if (!t.long14 && t.length >= least && t.length - least <= 255) {
            const u32 row = LenRow(t.length - least);
            mainSym((v11 ? 284 : 286) + row);
            raw(t.length - least - kLenBase[row], kLenExtra[row]);
          } else {
            if (t.length < 257 || t.length > 16640) Fail("long length out of range");
            mainSym(v11 ? 308 : 310);
            raw(t.length - 257, 14);
          }
          u32 s = 0;
          while (s < slots_.count &&
                 !(d - 1 >= slots_.base[s] && d - 1 - slots_.base[s] < (1u << slots_.extra[s])))
            ++s;
          if (d == 0 || s == slots_.count) Fail("distance beyond the slot table");
          sub(3, s);
          const u32 v = d - 1 - slots_.base[s];
          const u32 e = slots_.extra[s];
          // Distance 1000 gives 999, in slot 19 (base 768, eight extra bits), with 231 left over.
          // The upper four bits, 14, go out raw and the lower four, 7, as a low-distance symbol.
          // Slots with fewer than four extra bits are written whole.
          if (style.lowDist && e >= 4) {
            raw(v >> 4, e - 4);
            sub(4, v & 15);
          } else {
            raw(v, e);
          }
        }
        CopyBytes(st, t.length, d);
        break;
      }
    }
  }

  std::vector<std::vector<u32>> len(5);
  len[0] = CodeLengths(counts[0], 15);
  len[1] = style.twoTable ? CodeLengths(counts[1], 15) : std::vector<u32>(mainCount, 0);
  len[2] = CodeLengths(counts[2], 15);
  len[3] = CodeLengths(counts[3], 15);
  len[4] = style.lowDist ? CodeLengths(counts[4], 15) : std::vector<u32>(16, 0);
  std::vector<std::vector<u32>> codes(5);
  codes[0] = CanonicalCodes(len[0], 15);
  if (style.twoTable) codes[1] = CanonicalCodes(len[1], 15);
  codes[2] = CanonicalCodes(len[2], 15);
  codes[3] = CanonicalCodes(len[3], 15);
  if (style.lowDist) codes[4] = CanonicalCodes(len[4], 15);

  // Block header.
  bw.Put(0, 1);
  bw.Put(static_cast<u32>(b.tokens.size()), 15);
  if (!v11) bw.Put(style.lowDist ? 1 : 0, 1);
  if (style.lowDist) {
    const u32 longest = *std::max_element(len[4].begin(), len[4].end());
    // Finds the fewest bits that can hold the longest length: a longest of 5 needs 3 bits for each
    // of the 16 entries.
    u32 w = 1;
    while ((1u << w) <= longest) ++w;
    bw.Put(w, 4);
    for (u32 l : len[4]) bw.Put(l, w);
  }
  bw.Put(style.twoTable ? 1 : 0, 1);
  if (style.twoTable) {
    bw.Put(style.threshold, 9);
    // The two-table form has no scheme bit and ignores deltaScheme: the main tables share one
    // pre-code and the other two are delta coded. An overlong tail therefore ends the second main
    // table here.
    WritePreCoded(bw, {&len[0], &len[1]}, style.overlongTail);
    WriteDeltaCoded(bw, len[2]);
    WriteDeltaCoded(bw, len[3]);
  } else {
    bw.Put(style.deltaScheme ? 1 : 0, 1);
    if (style.deltaScheme) {
      WriteDeltaCoded(bw, len[0]);
      WriteDeltaCoded(bw, len[2]);
      WriteDeltaCoded(bw, len[3]);
    } else {
      WritePreCoded(bw, {&len[0], &len[2], &len[3]}, style.overlongTail);
    }
  }
  for (const Op& op : ops) {
    if (op.table < 0)
      bw.Put(op.value, op.bits);
    else
      bw.Put(codes[op.table][op.value], len[op.table][op.value]);
  }
}

void Writer::EncodeMultimedia(BitWriter& bw, const Block& b) {
  const std::size_t n = b.bytes.size();
  if (n > 32767) Fail("multimedia block too long");
  // A block may end exactly at the window end but not pass it.
  if (Position() + n > window_) Fail("multimedia block crosses the window end");
  if (b.channels < 1 || b.channels > 4 || b.models < 1 || b.models > 4) Fail("block fields");
  bw.Put(1, 1);
  bw.Put(b.wide, 1);
  bw.Put(b.predictor, 3);
  bw.Put(b.channels - 1, 2);
  bw.Put(b.models - 1, 2);
  bw.Put(static_cast<u32>(n), 15);
  // The filter state is new for every block, so a following multimedia block inherits no history
  // or statistics.
  DeltaState delta;
  delta.Reset(b.predictor, b.wide ? 1 : 0, b.channels);
  Bytes stored(n);
  delta.Run(b.bytes.data(), stored.data(), n);
  RangeEncoder re(bw);
  std::vector<ByteModel> models(b.models, ByteModel(version_ == 11 ? 1 : 8));
  // Model j codes byte j of each group of b.models bytes, independently of the channels. Leftover
  // bytes follow the flushed range coder as plain bits: 3333 bytes with four models give 833
  // groups and one raw byte.
  const std::size_t frames = n / b.models;
  for (std::size_t f = 0; f < frames; ++f)
    for (u32 j = 0; j < b.models; ++j) models[j].Encode(re, stored[f * b.models + j]);
  re.Flush();
  for (std::size_t i = frames * b.models; i < n; ++i) bw.Put(stored[i], 8);
  // History takes the bytes the decoder will output, not the filtered ones, because later matches
  // copy from the output.
  Append(history_, b.bytes);
}

void WriteFilterHeader(BitWriter& bw, const FilterParams& f) {
  bw.Put(f.flags & 0xFF, 8);
  bw.Put(f.flags >> 8, 8);
  auto u32le = [&bw](u32 v) {
    for (int i = 0; i < 4; ++i) bw.Put((v >> (8 * i)) & 0xFF, 8);
  };
  // Flag bits 4 and 8 announce parameter fields, in this order. The x86 filter, bit 2, has none.
  if (f.flags & 4) {
    bw.Put(f.deltaKind, 8);
    bw.Put(f.deltaChannels, 8);
    u32le(f.deltaStart);
  }
  if (f.flags & 8) {
    u32le(f.rgbStart);
    u32le(f.rgbWidth);
    u32le(f.rgbStep);
    u32le(f.rgbMax);
    bw.Put(f.rgbAdaptive, 8);
  }
}

void RangeEncoder::Normalize() {
  for (;;) {
    // The top byte is the same at both ends of the interval, so it is settled and can be written.
    if ((low_ ^ (low_ + range_)) < (1u << 24)) {
    } else if (range_ < (1u << 16)) {
      // The range has become small while the top byte is still open. Cutting it at the next 64 KiB
      // boundary settles the upper bytes, so no carry can reach bytes already written. With low
      // 0x12FFFF00 and range 0x300, the range becomes 0x100.
      range_ = (0u - low_) & 0xFFFF;
    } else {
      break;
    }
    bw_.Put(low_ >> 24, 8);
    low_ <<= 8;
    range_ <<= 8;
  }
}

void RangeEncoder::Encode(u32 cum, u32 freq, u32 total) {
  // The division comes first and drops the remainder, so the decoder has to divide in the same
  // order. Normalize leaves the range at 2^16 or more, well above the 4096 that a ByteModel total
  // may reach.
  range_ /= total;
  low_ += cum * range_;
  range_ *= freq;
  Normalize();
}

void RangeEncoder::DirectBits(u32 value, u32 count) {
  while (count-- > 0) {
    range_ >>= 1;
    low_ += ((value >> count) & 1) * range_;
    Normalize();
  }
}

void RangeEncoder::Flush() {
  for (int i = 0; i < 4; ++i) {
    bw_.Put(low_ >> 24, 8);
    low_ <<= 8;
  }
}

Bytes Writer::Encode(const std::vector<Block>& blocks, const FilterParams* filter, bool solid) {
  // Without solid the history is emptied, so CopyBytes refuses distances into an earlier entry.
  if (!solid) history_.clear();
  BitWriter bw;
  if (filter) WriteFilterHeader(bw, *filter);
  // Version 20: repeat distances start from zero in every entry, solid or not; version 11
  // keeps them across solid entries.
  LzState st;
  if (version_ == 11 && solid) st = kept_;
  for (const Block& b : blocks) {
    if (b.multimedia)
      EncodeMultimedia(bw, b);
    else
      EncodeLz(bw, b, st);
  }
  kept_ = st;
  return bw.Finish();
}

// ---- Planning -------------------------------------------------------------------------

std::vector<Token> Parse(const Bytes& data, std::size_t from, u32 windowSize, LzState& st,
                         const ParseOptions& opt) {
  constexpr u32 kHashBits = 15;
  constexpr int kChain = 24;
  std::vector<i64> head(1u << kHashBits, -1);
  std::vector<i64> prev(data.size(), -1);
  auto hash = [&](std::size_t i) {
    // The third byte enters the low bits unshifted, so two positions in one bucket with equal
    // first two bytes also share the third. Other collisions do no harm, as matchLength compares
    // the real bytes.
    return ((data[i] << 10) ^ (data[i + 1] << 5) ^ data[i + 2]) & ((1u << kHashBits) - 1);
  };
  auto insert = [&](std::size_t i) {
    if (i + 2 < data.size()) {
      const u32 h = hash(i);
      prev[i] = head[h];
      head[h] = static_cast<i64>(i);
    }
  };
  const std::size_t histStart = from > windowSize ? from - windowSize : 0;
  const SlotTable slots = SlotsFor(windowSize);
  // Can be below the window size, as with 16 MiB windows, so reach takes the smaller of the two.
  const std::size_t farthest = slots.base[slots.count - 1] + (1u << slots.extra[slots.count - 1]);
  for (std::size_t i = histStart; i < from; ++i) insert(i);
  auto matchLength = [&](std::size_t i, std::size_t d, std::size_t cap) {
    std::size_t k = 0;
    while (k < cap && data[i + k] == data[i - d + k]) ++k;
    return k;
  };
  const bool v11 = opt.version == 11;
  std::vector<Token> out;
  std::size_t i = from;
  while (i < data.size()) {
    const std::size_t cap = std::min<std::size_t>(opt.maxLength, data.size() - i);
    const std::size_t reach = std::min<std::size_t>({windowSize, i, farthest});
    // Repeat distances.
    std::size_t repLen = 0;
    u32 repIdx = 0;
    for (u32 k = 0; k < 4; ++k) {
      const u32 d = st.rep[k];
      if (d == 0 || d > reach) continue;
      const std::size_t l = matchLength(i, d, cap);
      const u32 least = v11 ? 2u + (d > 16383 ? 1 : 0) + (d > 262143 ? 1 : 0) : 2u + (d > 32767 ? 1 : 0);
      // Ties go to the lowest index. Matches shorter than least are dropped, since EncodeLz could
      // not code them at that distance.
      if (l >= least && l > repLen) repLen = l, repIdx = k;
    }
    // Hash chain.
    std::size_t mLen = 0, mDist = 0;
    if (i + 2 < data.size()) {
      int steps = 0;
      for (i64 c = head[hash(i)]; c >= 0 && steps < kChain; c = prev[c], ++steps) {
        const std::size_t d = i - static_cast<std::size_t>(c);
        // The chain runs from the newest position to older ones, so once one is too far, the rest
        // are too.
        if (d > reach) break;
        std::size_t l = matchLength(i, d, cap);
        if (l == 3 && d > (v11 ? 16384u : 32768u)) l = 0;
        if (v11 && l == 4 && d > 262143) l = 0;
        if (l > mLen) mLen = l, mDist = d;
      }
    }
    // The hash needs three bytes, so pairs are searched for directly, and just within the 256
    // distances that a length 2 can have.
    if (mLen < 2 && cap >= 2) {
      for (std::size_t d = 1; d <= std::min<std::size_t>(256, reach); ++d)
        if (matchLength(i, d, 2) == 2) {
          mLen = 2, mDist = d;
          break;
        }
    }
    Token t = Lit(data[i]);
    std::size_t advance = 1;
    const bool lastFits = opt.useLastRep && st.lastLength > 0 && st.lastLength <= cap &&
                          st.lastDistance <= reach &&
                          matchLength(i, st.lastDistance, st.lastLength) == st.lastLength;
    // A repeat needs no distance slot, so it is preferred unless the ordinary match is at least
    // two bytes longer.
    if (repLen >= 2 && repLen + 1 >= mLen) {
      if (lastFits && st.rep[repIdx] == st.lastDistance && repLen == st.lastLength)
        t = LastRep();
      else
        t = Rep(repIdx, static_cast<u32>(repLen));
      advance = repLen;
    } else if (mLen >= 2) {
      t = Copy(static_cast<u32>(mLen), static_cast<u32>(mDist));
      advance = mLen;
    } else if (lastFits) {
      t = LastRep();
      advance = st.lastLength;
    } else if (opt.useOneByte && !v11 && st.current > 0 && st.current <= reach &&
               data[i - st.current] == data[i]) {
      t = OneByte();
    }
    // The state as the decoder will have it.
    switch (t.kind) {
      case Kind::Rep: {
        const u32 d = st.rep[t.value];
        st.lastDistance = d;
        st.lastLength = t.length;
        Advance(st, d);
        break;
      }
      case Kind::LastRep:
        Advance(st, st.lastDistance);
        break;
      case Kind::Match:
        Advance(st, t.distance);
        break;
      default:
        break;
    }
    out.push_back(t);
    // Positions inside a match are indexed as well, so later matches can start there.
    for (std::size_t k = 0; k < advance; ++k) insert(i + k);
    i += advance;
  }
  return out;
}

std::vector<Block> SplitBlocks(const std::vector<Token>& tokens, std::size_t maxSymbols,
                               const std::vector<BlockStyle>& styles) {
  if (maxSymbols == 0 || maxSymbols > 32767) Fail("block size");
  std::vector<Block> out;
  for (std::size_t at = 0; at < tokens.size(); at += maxSymbols) {
    Block b;
    // Styles rotate with the block number, so the list must not be empty. With three styles, the
    // fourth block uses the first again.
    b.style = styles[out.size() % styles.size()];
    b.tokens.assign(tokens.begin() + static_cast<long>(at),
                    tokens.begin() + static_cast<long>(std::min(tokens.size(), at + maxSymbols)));
    out.push_back(std::move(b));
  }
  return out;
}

std::vector<std::size_t> ChunkSizes(u32 start, u32 windowSize, std::size_t length) {
  std::vector<std::size_t> out;
  // The first chunk just fills the window up to its end. Start 30000 in a 32768-byte window with
  // length 40000 gives 2768, 32768 and 4464.
  std::size_t room = windowSize - start % windowSize;
  while (length > 0) {
    const std::size_t k = std::min(room, length);
    out.push_back(k);
    length -= k;
    room = windowSize;
  }
  return out;
}

Bytes ForwardFilters(const FilterParams& f, const Bytes& output, const std::vector<std::size_t>& chunks) {
  // The decoder runs delta or RGB first and x86 last, so the writer undoes x86 first.
  Bytes g = output;
  if (f.flags & 2) {
    const i32 limit = static_cast<i32>(static_cast<u32>(output.size()));
    i64 q = 0;
    std::size_t at = 0;
    for (std::size_t n : chunks) {
      // Short chunks are left untouched but still advance q, which is the position within the
      // entry and not within the chunk.
      if (n >= 256) {
        for (std::size_t off = 0; off + 7 < n;) {
          u8* p = &g[at + off];
          if (*p != 0xE8) {
            ++off;
            continue;
          }
          const i32 r = static_cast<i32>(Get32(p + 1));
          const i32 pos = static_cast<i32>(q + static_cast<i64>(off));
          // Tries the possible inverses and keeps the first that X86Decode maps back to r. With
          // position 100 and limit 1000, r = 200 is stored as 300, 950 as -50 and 5000 as itself.
          // r = 900, the limit minus the position, has no stored form.
          const i64 candidates[3] = {static_cast<i64>(r) + pos, static_cast<i64>(r) - limit, r};
          bool found = false;
          for (i64 c : candidates) {
            if (c < INT32_MIN || c > INT32_MAX) continue;
            if (X86Decode(static_cast<i32>(c), pos, limit) == r) {
              Set32(p + 1, static_cast<u32>(static_cast<i32>(c)));
              found = true;
              break;
            }
          }
          if (!found) Fail("x86 call target without a stored form");
          // Skips the operand, so an E8 byte inside it is not taken for another call.
          off += 5;
        }
      }
      q += static_cast<i64>(n);
      at += n;
    }
  }
  Bytes w = g;
  if (f.flags & (4 | 8)) {
    const bool delta = f.flags & 4;
    // When both flags are set, delta is the filter that runs, but it begins at the RGB start.
    const u64 start = (f.flags & 8) ? f.rgbStart : f.deltaStart;
    DeltaState ds;
    RgbState rs;
    if (delta) ds.Reset(0, f.deltaKind, f.deltaChannels);
    if (f.flags & 8) rs.Init(f.rgbWidth, f.rgbStep, f.rgbMax, f.rgbAdaptive);
    bool pending = true;
    u64 passed = 0;
    std::size_t at = 0;
    for (std::size_t n : chunks) {
      std::size_t skip = 0;
      if (pending) {
        // Chunks that end at or before the start pass unchanged. With start 40000 and chunks of
        // 32768, the first is passed over and the second is filtered from offset 7232; later
        // chunks are filtered from their first byte.
        if (passed + n <= start) {
          passed += n;
          at += n;
          continue;
        }
        skip = static_cast<std::size_t>(start - passed);
        pending = false;
      }
      if (delta)
        ds.Run(&g[at + skip], &w[at + skip], n - skip);
      else
        rs.Run(&g[at + skip], &w[at + skip], n - skip);
      at += n;
    }
  }
  return w;
}

Bytes CompressEntry(Writer& w, const Bytes& output, const EntryPlan& plan, bool solid) {
  // The position and the history must be read before Encode, which changes both. The position
  // fixes the chunk boundaries at which the filters work.
  const u32 start = solid ? w.Position() : 0;
  const auto chunks = ChunkSizes(start, w.WindowSize(), output.size());
  const Bytes window = plan.filter ? ForwardFilters(*plan.filter, output, chunks) : output;
  // Earlier entries come first in the buffer so that Parse can find matches in them; from marks
  // where the new tokens begin.
  Bytes all = solid ? w.History() : Bytes{};
  const std::size_t from = all.size();
  Append(all, window);
  ParseOptions opt = plan.parse;
  opt.version = w.Version();
  LzState st = w.Version() == 11 && solid ? w.Kept() : LzState{};
  const auto tokens = Parse(all, from, w.WindowSize(), st, opt);
  const Bytes packed =
      w.Encode(SplitBlocks(tokens, plan.maxBlockSymbols, plan.styles), plan.filter, solid);
  // Checks the parser against the writer: the copies that Encode carried out must give exactly the
  // bytes that were parsed.
  if (w.History() != all) Fail("parsed tokens do not rebuild the data");
  return packed;
}

}  // namespace vlr::conf::lz
