// The test-only method 5 writer; see sample_writer.h. Every rule below is written out from
// the stream layout, not taken from the product's headers.
#include "conformance/sample_writer.h"

#include <cstdlib>
#include <stdexcept>

#include "conformance/range_writer.h"

namespace vlr::conf::samples {
namespace {

using lz::BitWriter;

i32 Trunc32(i64 v) { return static_cast<i32>(static_cast<u32>(v & 0xFFFFFFFF)); }
i32 To16(i64 v) { return static_cast<std::int16_t>(static_cast<u16>(v & 0xFFFF)); }

Bytes Header(const Bytes& data, const SampleEntry& e) {
  const u32 d = static_cast<u32>(data.size()) - e.leading - e.trailing;
  Bytes h;
  for (u32 v : {e.leading, e.trailing, d})
    for (int i = 0; i < 4; ++i) h.push_back(static_cast<u8>(v >> (8 * i)));
  h.push_back(static_cast<u8>(e.channels));
  h.push_back(static_cast<u8>(e.bits));
  h.push_back(e.plainStereo ? 1 : 0);
  h.insert(h.end(), 3, 0);
  return h;
}

// ---- 16-bit ----

void PutResidual(BitWriter& bw, i32 v, u32 k) {
  const i64 m = std::llabs(static_cast<long long>(v));
  bw.Put(v < 0 ? 1 : 0, 1);
  for (i64 q = m >> k; q > 0; --q) bw.Put(0, 1);
  bw.Put(1, 1);
  if (k > 0) bw.Put(static_cast<u32>(m) & ((1u << k) - 1), k);
}

void PutResiduals(BitWriter& bw, const std::vector<i32>& r, bool adaptive) {
  bw.Put(adaptive ? 1 : 0, 1);
  if (!adaptive) {
    i64 sum = 0;
    for (i32 v : r) sum += std::llabs(static_cast<long long>(v));
    const i64 mean = r.empty() ? 0 : sum / static_cast<i64>(r.size());
    u32 k = 0;
    while (k < 15 && (i64{2} << k) <= mean) ++k;
    bw.Put(k, 4);
    for (i32 v : r) PutResidual(bw, v, k);
    return;
  }
  // The running mean A and index i of the adaptive parameter k = max(i - 1, 0).
  i64 a = 16384;
  int i = 10;
  for (i32 v : r) {
    PutResidual(bw, v, i > 0 ? static_cast<u32>(i - 1) : 0);
    a = a + std::llabs(static_cast<long long>(v)) - (a >> 5);
    if (i > 0 && a < (i64{1} << (i + 4))) --i;
    else if (a >= (i64{1} << (i + 5))) ++i;
  }
}

// Residuals of fixed orders 0..3: x minus its polynomial prediction.
std::vector<i32> FixedResiduals(const std::vector<i32>& x, u32 order) {
  std::vector<i32> r(x.size());
  auto at = [&x](std::size_t n, std::size_t back) -> i64 { return n >= back ? x[n - back] : 0; };
  for (std::size_t n = 0; n < x.size(); ++n) {
    i64 p = 0;
    if (order == 1) p = at(n, 1);
    if (order == 2) p = 2 * at(n, 1) - at(n, 2);
    if (order == 3) p = 3 * (at(n, 1) - at(n, 2)) + at(n, 3);
    r[n] = Trunc32(x[n] - p);
  }
  return r;
}

// Order 4: the sample, its first or its second difference, by the error sums.
std::vector<i32> DifferencingResiduals(const std::vector<i32>& x) {
  std::vector<i32> r(x.size());
  i64 e[3] = {0, 0, 0};
  i64 t[3][16] = {};
  i64 p = 0, d = 0;
  for (std::size_t n = 0; n < x.size(); ++n) {
    const i64 d1 = x[n] - p;
    const i64 d2 = d1 - d;
    if (e[0] < e[1] && e[0] < e[2]) r[n] = x[n];
    else if (e[1] < e[2]) r[n] = static_cast<i32>(d1);
    else r[n] = static_cast<i32>(d2);
    const i64 mags[3] = {std::llabs(static_cast<long long>(x[n])), std::llabs(static_cast<long long>(d1)),
                         std::llabs(static_cast<long long>(d2))};
    for (int l = 0; l < 3; ++l) {
      e[l] += mags[l] - t[l][n & 15];
      t[l][n & 15] = (t[l][n & 15] + mags[l]) >> 1;
    }
    p = x[n];
    d = d1;
  }
  return r;
}

struct Lpc {
  std::vector<i32> c;
  u32 shift;
  u32 width;  // sign bit included
  bool pre;
};

// The LPC styles of the rotation: a 3/4 one-tap, a two-tap with pre-emphasis, a 32-tap
// whose only nonzero coefficient is the first (so a short block is all residuals), and the
// cubic polynomial as coefficients.
std::vector<Lpc> LpcStyles() {
  std::vector<i32> tap32(32, 0);
  tap32[0] = 1;
  return {{{3}, 2, 4, false}, {{7, -3}, 2, 4, true}, {tap32, 0, 2, true}, {{3, -3, 1}, 0, 3, false}};
}

std::vector<i32> LpcResiduals(const std::vector<i32>& y, const Lpc& l) {
  const std::size_t n = y.size(), m = l.c.size();
  // u: the signal before the decoder's closing step y[n] = u[n] + (3 u[n-1] >> 2).
  std::vector<i32> u(n);
  for (std::size_t i = 0; i < n; ++i) u[i] = Trunc32(y[i] - ((3 * static_cast<i64>(i ? u[i - 1] : 0)) >> 2));
  std::vector<i32> e(n);
  for (std::size_t i = 0; i < n; ++i) {
    if (i < m) {
      e[i] = u[i];
      continue;
    }
    i64 sum = 0;
    for (std::size_t j = 0; j < m; ++j) sum += static_cast<i64>(l.c[j]) * u[i - 1 - j];
    e[i] = Trunc32(u[i] - (static_cast<i64>(Trunc32(sum)) >> l.shift));
  }
  if (!l.pre) return e;
  // The decoder adds half the residual before, as sent.
  std::vector<i32> r(n);
  for (std::size_t i = 0; i < n; ++i) r[i] = Trunc32(e[i] - ((i ? static_cast<i64>(r[i - 1]) : 0) >> 1));
  return r;
}

void PutSubframe(BitWriter& bw, const std::vector<i32>& x, u32 style, bool adaptive) {
  static const std::vector<Lpc> lpc = LpcStyles();
  if (style < 5) {
    bw.Put(0, 1);
    bw.Put(style, 3);
    PutResiduals(bw, style == 4 ? DifferencingResiduals(x) : FixedResiduals(x, style), adaptive);
    return;
  }
  const Lpc& l = lpc[style - 5];
  bw.Put(1, 1);
  bw.Put(static_cast<u32>(l.c.size()) - 1, 5);
  bw.Put(l.width, 6);
  for (i32 c : l.c) {
    bw.Put(c < 0 ? 1 : 0, 1);
    bw.Put(static_cast<u32>(std::abs(c)), l.width - 1);
  }
  bw.Put(l.shift, 4);
  bw.Put(l.pre ? 1 : 0, 1);
  PutResiduals(bw, LpcResiduals(x, l), adaptive);
}

constexpr u32 kStyles = 9;  // fixed orders 0..4 and four LPC styles

void WriteSamples16(BitWriter& bw, const u8* s, u32 bytes, const SampleEntry& e) {
  const u32 ch = e.channels;
  const u32 frames = bytes / (2 * ch);
  const bool decorrelate = ch == 2 && !e.plainStereo;
  // Block lengths of the rotation; 0 is an implicit 4608, 4608 an explicit one.
  static const u32 lengths[] = {0, 1, 777, 4608, 2000, 31};
  u32 done = 0;
  for (u32 b = 0; done < frames; ++b) {
    const u32 want = lengths[(b + e.seed) % 6];
    u32 n = want == 0 ? 4608 : want;
    const bool last = frames - done <= n;
    bool isExplicit = want != 0;
    if (last) {
      n = frames - done;
      isExplicit = isExplicit || n != 4608;
    }
    const u32 mode = (b + e.seed) % 4;
    bw.Put(isExplicit ? 1 : 0, 1);
    bw.Put(mode, 2);
    if (isExplicit) bw.Put(n, 13);
    std::vector<std::vector<i32>> x(ch, std::vector<i32>(n));
    for (u32 i = 0; i < n; ++i)
      for (u32 c = 0; c < ch; ++c) {
        const u8* p = s + 2 * ((u64{done} + i) * ch + c);
        x[c][i] = static_cast<std::int16_t>(p[0] | p[1] << 8);
      }
    if (decorrelate) {
      for (u32 i = 0; i < n; ++i) {
        const i32 l = x[0][i], r = x[1][i];
        switch (mode) {
          case 1: x[1][i] = To16(l - r); break;
          case 2: x[0][i] = r; x[1][i] = To16(l - r); break;
          case 3: x[0][i] = (l + r) >> 1; x[1][i] = l - r; break;
          default: break;
        }
      }
    }
    for (u32 c = 0; c < ch; ++c) PutSubframe(bw, x[c], (b * ch + c + e.seed) % kStyles, ((b + c) & 1) != 0);
    done += n;
  }
}

// ---- 8-bit ----

// One channel's predictor: the last four samples h0..h3, six predictions, and every 576
// samples the one whose residuals took the fewest distinct values.
struct Predictor {
  int h[4] = {0, 0, 0, 0};
  int current = 0;
  int count = 0;
  std::vector<std::vector<u32>> seen = std::vector<std::vector<u32>>(6, std::vector<u32>(256, 0));

  int Predict(int k) const {
    switch (k) {
      case 0: return 0;
      case 1: return h[0];
      case 2: return 2 * h[0] + h[1];
      case 3: return 3 * (h[0] + h[1]) - h[2];
      case 4: return (4 * h[0] - 3 * h[1] + h[2]) >> 1;
      default: return 4 * (h[0] - h[2]) + 6 * h[1] + h[3];
    }
  }
  // The symbol that makes the decoder output v.
  u8 Symbol(u8 v) {
    const u8 symbol = static_cast<u8>((v - Predict(current)) & 255);
    int e[6];
    for (int k = 0; k < 6; ++k) e[k] = (v - Predict(k)) & 255;
    h[3] = h[2];
    h[2] = h[1];
    h[1] = h[0];
    h[0] = v;
    if (count == 576) {
      int best = 0;
      u32 fewest = ~0u;
      for (int k = 0; k < 6; ++k) {
        u32 distinct = 0;
        for (u32 c : seen[k]) distinct += c > 0 ? 1 : 0;
        if (distinct < fewest) fewest = distinct, best = k;
        std::fill(seen[k].begin(), seen[k].end(), 0);
      }
      current = best;
      count = 0;
    }
    for (int k = 0; k < 6; ++k) ++seen[k][e[k]];
    ++count;
    return symbol;
  }
};

// 256 byte models per channel, selected by the context byte; a byte is its high nibble
// (one model) and its low nibble (the model of that high nibble).
struct ChannelModels {
  std::vector<lz::NibbleModel> byContext = std::vector<lz::NibbleModel>(256, lz::NibbleModel(4, 2048));
  void Encode(lz::RangeEncoder& re, u32 context, u32 s) { byContext[context].Encode(re, static_cast<u8>(s)); }
};

void WriteSamples8(BitWriter& bw, const u8* s, u32 bytes, const SampleEntry& e) {
  const u32 ch = e.channels;
  std::vector<Predictor> pred(ch);
  std::vector<ChannelModels> models(ch);
  std::vector<u32> last(ch, 0);
  lz::RangeEncoder re(bw);
  for (u32 i = 0; i < bytes; ++i) {
    const u32 c = i % ch;
    const u32 symbol = pred[c].Symbol(s[i]);
    const u32 context = ch == 2 ? last[1 - c] : last[c];
    models[c].Encode(re, context, symbol);
    last[c] = symbol;
  }
  re.Flush();
}

}  // namespace

Bytes WriteSamples(const Bytes& data, const SampleEntry& e) {
  if (data.size() < u64{e.leading} + e.trailing) throw std::logic_error("verbatim counts beyond the data");
  const u32 d = static_cast<u32>(data.size()) - e.leading - e.trailing;
  if (d % (e.channels * e.bits / 8) != 0) throw std::logic_error("partial sample frame");
  BitWriter bw;
  for (u8 b : Header(data, e)) bw.Put(b, 8);
  for (u32 i = 0; i < e.leading; ++i) bw.Put(data[i], 8);
  if (e.bits == 16) WriteSamples16(bw, data.data() + e.leading, d, e);
  else WriteSamples8(bw, data.data() + e.leading, d, e);
  for (u32 i = 0; i < e.trailing; ++i) bw.Put(data[e.leading + d + i], 8);
  return bw.Finish();
}

u32 SampleEntryCrc(const Bytes& data, const SampleEntry& e) {
  const Bytes h = Header(data, e);
  return CrcRegister(data.data(), data.size(), CrcRegister(h));
}

}  // namespace vlr::conf::samples
