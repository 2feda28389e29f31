// Adaptive models of the test-only range-coded writers, written from the models' rules:
// a frequency model over n symbols (every frequency starts at the increment, a coded
// symbol's grows by it, and once the total passes the limit every f becomes f - f / 2) and
// a byte as its high nibble and its low nibble under the model of that high nibble.
#pragma once

#include <algorithm>
#include <stdexcept>
#include <vector>

#include "conformance/lz_writer.h"

namespace vlr::conf::lz {

struct Model {
  std::vector<u32> f;
  u32 total = 0, inc = 0, limit = 0;
  Model(u32 n, u32 increment, u32 lim) : f(n), inc(increment), limit(lim) { Reset(); }
  void Reset() {
    std::fill(f.begin(), f.end(), inc);
    total = static_cast<u32>(f.size()) * inc;
  }
  void Encode(RangeEncoder& re, u32 s) {
    if (s >= f.size()) throw std::logic_error("symbol outside its model");
    u32 cum = 0;
    for (u32 i = 0; i < s; ++i) cum += f[i];
    re.Encode(cum, f[s], total);
    f[s] += inc;
    total += inc;
    if (total > limit) {
      total = 0;
      for (u32& x : f) {
        x -= x >> 1;
        total += x;
      }
    }
  }
};

struct NibbleModel {
  Model high;
  std::vector<Model> low;
  NibbleModel(u32 inc, u32 limit) : high(16, inc, limit), low(16, Model(16, inc, limit)) {}
  void Reset() {
    high.Reset();
    for (Model& m : low) m.Reset();
  }
  void Encode(RangeEncoder& re, u8 b) {
    high.Encode(re, b >> 4);
    low[b >> 4].Encode(re, b & 15);
  }
};

}  // namespace vlr::conf::lz
