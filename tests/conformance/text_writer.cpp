// Test-only writer of method 6 streams (see text_writer.h).
#include "conformance/text_writer.h"

#include <algorithm>
#include <stdexcept>

namespace vlr::conf::text {

namespace {

// Encodes bytes by adaptive context prediction, with contexts and state arrays kept as offsets
// into one byte vector. Entry sets up or continues the model and passes each byte to EncodeByte,
// which codes it in maxCtx_ or escapes along suffix links until a context knows it. AfterSymbol
// then follows the found state's successor or lets Update grow the contexts, relying on found_,
// minCtx_ and orderFall_ as coding left them. A failed allocation or a full text area restarts the
// model, so the order of allocations and frees shapes the output too.
constexpr u32 kUnit = 12;
// First word of a free block; Glue recognises free neighbours by it. The next free block's offset
// follows at 4, the block's length in units at 8.
constexpr u32 kStamp = 0xFFFFFFFFu;

// Context record: last index u8, flags u8, total u16, states u32, suffix u32; a context
// with one symbol holds that state at offset 2. State: symbol u8, freq u8, successor u32.
constexpr u32 kLast = 0, kFlags = 1, kTotal = 2, kStates = 4, kSuffix = 8, kOne = 2;
// Two states fill one unit, so n states take (n + 1) / 2 units.
constexpr u32 kSym = 0, kFreq = 1, kSucc = 2, kStateSize = 6;

constexpr u32 kEscStart[16] = {25, 14, 9, 7, 5, 5, 4, 4, 4, 3, 3, 3, 2, 2, 2, 2};
constexpr u32 kInitBin[8] = {0x3CDD, 0x1F3F, 0x59BF, 0x48F3, 0x64A1, 0x5ABC, 0x6632, 0x6051};

// Takes a last index, not a count. The results are even, which leaves bit 0 of the bin_ column to
// prevSuccess_.
u32 SuffixClass(u32 n) {
  if (n == 0) return 0;
  if (n == 1) return 2;
  return n <= 10 ? 4 : 6;
}

}  // namespace

// ---- memory ----------------------------------------------------------------------

void Writer::InitMemory() {
  // Class sizes: 1..4, 6..12 by 2, 15..24 by 3, 28..128 by 4.
  u32 c = 0;
  for (u32 u = 1; u <= 4; ++u) classUnits_[c++] = u;
  for (u32 u = 6; u <= 12; u += 2) classUnits_[c++] = u;
  for (u32 u = 15; u <= 24; u += 3) classUnits_[c++] = u;
  for (u32 u = 28; u <= 128; u += 4) classUnits_[c++] = u;
  for (u32 n = 1, k = 0; n <= 128; ++n) {
    while (classUnits_[k] < n) ++k;
    // The smallest class that holds n units: 5 units go to class 4, which has 6.
    unitsToClass_[n - 1] = k;
  }
  heads_.fill(0);
  glueDelay_ = 0;
  // Offset 0 stays unused, so that 0 can mean "none" in list heads, suffixes, successors and
  // allocation results.
  text_ = 1;
  high_ = end_;
  // About 7/8 of the memory goes to units, the rest below floor_ to text. For 1 MiB: 10922 * 84 =
  // 917448 bytes of units, so floor_ is 1048577 - 917448 = 131129.
  low_ = floor_ = end_ - (size_ / 96) * 84;
}

void Writer::Insert(u32 block, u32 cls) {
  W32(block, kStamp);
  W32(block + 4, heads_[cls]);
  W32(block + 8, classUnits_[cls]);
  heads_[cls] = block;
}

// The list must not be empty. The stamp stays in the block until its new owner overwrites it,
// which Glue relies on while it holds blocks outside the lists.
u32 Writer::Remove(u32 cls) {
  const u32 b = heads_[cls];
  heads_[cls] = R32(b + 4);
  return b;
}

// Contexts are taken from the top of the gap downwards and arrays from its bottom upwards. Both
// ends move by whole units, so testing for inequality is enough.
u32 Writer::AllocUnit() {
  if (high_ != low_) {
    high_ -= kUnit;
    return high_;
  }
  if (heads_[0]) return Remove(0);
  return AllocRare(0);
}

u32 Writer::AllocUnits(u32 units) {
  const u32 cls = UnitsToClass(units);
  if (heads_[cls]) return Remove(cls);
  const u32 bytes = classUnits_[cls] * kUnit;
  if (low_ + bytes <= high_) {
    const u32 b = low_;
    low_ += bytes;
    return b;
  }
  return AllocRare(cls);
}

// Last resorts, in this order: merge free blocks if the delay has run out, cut up a larger free
// block, then take space from the text area by lowering floor_. Returns 0 when all fail, and the
// callers pass that up until the model restarts.
u32 Writer::AllocRare(u32 cls) {
  if (glueDelay_ == 0) {
    Glue();
    if (heads_[cls]) return Remove(cls);
  }
  for (u32 c = cls + 1; c < 38; ++c) {
    if (heads_[c]) {
      const u32 b = Remove(c);
      Split(b, c, cls);
      return b;
    }
  }
  // Counts down just for requests that no free block could serve. It cannot wrap, because Glue has
  // set it to 8192 if it was 0.
  glueDelay_--;
  const u32 bytes = classUnits_[cls] * kUnit;
  if (floor_ - text_ > bytes) {
    floor_ -= bytes;
    return floor_;
  }
  return 0;
}

// Frees the tail of a block that is cut down to newCls. If no class has the tail's exact length,
// it becomes two blocks: cutting 28 units to 15 leaves 13, freed as 12 and 1. Neighbouring classes
// differ by at most 4 units, so the second piece has 1 to 3 units and fits a class exactly.
void Writer::Split(u32 block, u32 oldCls, u32 newCls) {
  u32 d = classUnits_[oldCls] - classUnits_[newCls];
  u32 p = block + classUnits_[newCls] * kUnit;
  u32 i = UnitsToClass(d);
  if (classUnits_[i] != d) {
    --i;
    Insert(p, i);
    p += classUnits_[i] * kUnit;
    d -= classUnits_[i];
  }
  Insert(p, UnitsToClass(d));
}

void Writer::Glue() {
  // The gap may still begin with an old stamp, as a restart does not clear the memory; without
  // this, a block ending at low_ would merge into the gap.
  if (low_ != high_) W8(low_, 0);
  std::vector<u32> work;
  for (u32 c = 0; c < 38; ++c) {
    while (heads_[c]) {
      const u32 b = Remove(c);
      // Length 0 marks a block already swallowed by a neighbour in front of it; it must not go
      // back on a list.
      if (R32(b + 8) == 0) continue;
      // The length grows with each merge, so the next look lands behind the swallowed block and a
      // whole run of free blocks joins up.
      while (R32(b + R32(b + 8) * kUnit) == kStamp) {
        const u32 next = b + R32(b + 8) * kUnit;
        W32(b + 8, R32(b + 8) + R32(next + 8));
        W32(next + 8, 0);
      }
      work.push_back(b);
    }
  }
  // A block collected early may have been swallowed by one collected later, hence the second test
  // for 0. Merging has to finish before any block is reinserted.
  for (u32 b : work) {
    u32 n = R32(b + 8);
    if (n == 0) continue;
    while (n > 128) {
      Insert(b, 37);
      b += 128 * kUnit;
      n -= 128;
    }
    u32 i = UnitsToClass(n);
    if (classUnits_[i] != n) {
      const u32 k = classUnits_[i - 1];
      // The rest has 1 to 3 units, and classes 0 to 3 hold 1 to 4 units, so its class is its
      // length minus 1. For n = 27: 24 units stay at b, and 3 go to class 2.
      Insert(b + k * kUnit, n - k - 1);
      --i;
    }
    Insert(b, i);
  }
  glueDelay_ = 8192;
}

// Makes room for one more unit. The block stays put while its class has slack; otherwise the
// contents move and the old block is freed. On 0 the old block is untouched.
u32 Writer::Expand(u32 block, u32 units) {
  const u32 c = UnitsToClass(units);
  if (c == UnitsToClass(units + 1)) return block;
  const u32 b = AllocUnits(units + 1);
  if (!b) return 0;
  std::copy(mem_.begin() + block, mem_.begin() + block + units * kUnit, mem_.begin() + b);
  Insert(block, c);
  return b;
}

// Prefers moving into a free block of the smaller class, which frees the old block whole; without
// one it cuts in place. The offset can change, so callers must reload it.
u32 Writer::Shrink(u32 block, u32 oldUnits, u32 newUnits) {
  const u32 i0 = UnitsToClass(oldUnits), i1 = UnitsToClass(newUnits);
  if (i0 == i1) return block;
  if (heads_[i1]) {
    const u32 b = Remove(i1);
    std::copy(mem_.begin() + block, mem_.begin() + block + newUnits * kUnit, mem_.begin() + b);
    Insert(block, i0);
    return b;
  }
  Split(block, i0, i1);
  return block;
}

// ---- model -----------------------------------------------------------------------

void Writer::RestartModel(u32 order) {
  charMask_.fill(0);
  escCount_ = 1;
  orderFall_ = static_cast<int>(order);
  maxOrder_ = order;
  InitMemory();
  // Negative, so that the sign of runLength_ tells the recent past in the bin_ column: order 6
  // gives -7, order 12 and above -13.
  initRl_ = -static_cast<int>(std::min(order, 12u)) - 1;
  runLength_ = initRl_;

  const u32 c = AllocUnit();
  W32(c + kSuffix, 0);
  W8(c + kLast, 255);
  W8(c + kFlags, 0);
  // 256 states of frequency 1, plus 1 for the escape.
  W16(c + kTotal, 257);
  const u32 s = AllocUnits(128);
  W32(c + kStates, s);
  for (u32 i = 0; i < 256; ++i) {
    W8(s + i * kStateSize + kSym, i);
    W8(s + i * kStateSize + kFreq, 1);
    W32(s + i * kStateSize + kSucc, 0);
  }
  maxCtx_ = minCtx_ = c;
  found_ = s;
  prevSuccess_ = 0;

  // CountClass: 0..4, then m repeated m - 4 times from m = 5.
  u32 i = 0;
  for (; i < 5; ++i) ns2Indx_[i] = i;
  for (u32 m = 5, k = 1; i < 260; ++m, k = m - 4)
    for (u32 r = 0; r < k && i < 260; ++r) ns2Indx_[i++] = m;

  i = 0;
  for (u32 m = 0; m < 25; ++m) {
    while (ns2Indx_[i] == m) ++i;
    // By now i is one past the last index of class m, and the divisor grows with the frequency.
    // For m = 0 it is 2, so the first column starts at 16384 - 15581 / 2 = 8594.
    for (u32 k = 0; k < 8; ++k)
      for (u32 j = 0; j < 64; j += 8) bin_[m][k + j] = 16384 - kInitBin[k] / (i + 1);
  }
  i = 0;
  for (u32 m = 0; m < 24; ++m) {
    while (ns2Indx_[i + 3] == m + 3) ++i;
    // The sum is scaled by the shift of 3: the first row starts at 7 * 8 = 56, which reads back as
    // an escape estimate of 7.
    for (See& e : see_[m]) e = See{(2 * i + 5) * 8, 3, 7};
  }
}

u32 Writer::StateOf(u32 ctx, u32 symbol) const {
  const u32 s = R32(ctx + kStates);
  for (u32 i = 0; i <= R8(ctx + kLast); ++i)
    if (R8(s + i * kStateSize + kSym) == symbol) return s + i * kStateSize;
  throw std::logic_error("symbol missing from a suffix context");
}

void Writer::OutOfMemory() {
  ++restarts_;
  RestartModel(maxOrder_);
  // Update returns to AfterSymbol, which takes 0 as the sign to clear the masks and set the count
  // back to 1.
  escCount_ = 0;
}

// Halves the frequencies of minCtx_ and keeps the array sorted by falling frequency. The found
// state moves to the front first and gets 4 more. What the total holds beyond the frequencies is
// the escape share, gathered in esc by subtracting each old frequency.
void Writer::Rescale() {
  const u32 c = minCtx_;
  const u32 stats = R32(c + kStates);
  const u32 n = R8(c + kLast);
  // The found state to the front.
  for (u32 s = found_; s != stats; s -= kStateSize) {
    for (u32 k = 0; k < kStateSize; ++k) std::swap(mem_[s + k], mem_[s - kStateSize + k]);
  }
  W8(stats + kFreq, R8(stats + kFreq) + 4);
  W16(c + kTotal, R16(c + kTotal) + 4);
  int esc = static_cast<int>(R16(c + kTotal)) - static_cast<int>(R8(stats + kFreq));
  // With 1 added, a frequency of 1 stays 1. When orderFall_ is 0 it becomes 0, and the state is
  // dropped below.
  const u32 adder = orderFall_ != 0 ? 1 : 0;
  W8(stats + kFreq, (R8(stats + kFreq) + adder) >> 1);
  u32 sum = R8(stats + kFreq);
  for (u32 i = 1; i <= n; ++i) {
    const u32 s = stats + i * kStateSize;
    esc -= static_cast<int>(R8(s + kFreq));
    W8(s + kFreq, (R8(s + kFreq) + adder) >> 1);
    sum += R8(s + kFreq);
    // Insertion: up past every state of smaller frequency.
    for (u32 j = i; j > 0 && R8(stats + j * kStateSize + kFreq) > R8(stats + (j - 1) * kStateSize + kFreq); --j)
      for (u32 k = 0; k < kStateSize; ++k)
        std::swap(mem_[stats + j * kStateSize + k], mem_[stats + (j - 1) * kStateSize + k]);
  }
  if (R8(stats + n * kStateSize + kFreq) == 0) {
    u32 zeros = 0;
    while (R8(stats + (n - zeros) * kStateSize + kFreq) == 0) ++zeros;
    esc += static_cast<int>(zeros);
    const u32 last = n - zeros;
    if (last == 0) {
      // Copied out before Insert, which overwrites the first 12 bytes of the array.
      const u32 sym = R8(stats + kSym), f = R8(stats + kFreq), succ = R32(stats + kSucc);
      const u32 e = static_cast<u32>(esc);
      Insert(stats, UnitsToClass((n + 2) / 2));
      W8(c + kLast, 0);
      W8(c + kFlags, (R8(c + kFlags) & 0x10) + (sym >= 0x40 ? 0x08 : 0));
      W8(c + kOne + kSym, sym);
      // Twice the halved frequency over the escape share, rounded up and capped at 41: f = 60 and
      // e = 3 give 40. The dropped states were added to esc, so the divisor is not 0.
      W8(c + kOne + kFreq, std::min((2 * f + e - 1) / e, 41u));
      W32(c + kOne + kSucc, succ);
      found_ = c + kOne;
      return;
    }
    W32(c + kStates, Shrink(stats, (n + 2) / 2, (last + 2) / 2));
    W8(c + kLast, last);
    u32 flags = R8(c + kFlags) & ~0x08u;
    const u32 s2 = R32(c + kStates);
    for (u32 i = 0; i <= last; ++i)
      if (R8(s2 + i * kStateSize + kSym) >= 0x40) flags |= 0x08;
    W8(c + kFlags, flags);
  }
  // The escape share is halved, rounding up: 7 becomes 4.
  W16(c + kTotal, sum + static_cast<u32>(esc) - static_cast<u32>(esc >> 1));
  W8(c + kFlags, R8(c + kFlags) | 0x04);
  // Shrink may have moved the array, and the found state is its first.
  found_ = R32(c + kStates);
}

// Turns a successor that still points into the text into real contexts. It walks the suffixes,
// collecting states that share this text offset, until one has another successor or the walk ends.
// Then it builds a one-symbol context per collected state, shortest first, as each needs the
// previous one as its suffix. A non-zero t is the state in the first suffix, already found and
// counted by Update; skip leaves found_ for the caller to link.
u32 Writer::CreateSuccessors(bool skip, u32 t, u32 c) {
  const u32 up = R32(found_ + kSucc);
  const u32 x = R8(found_ + kSym);
  std::vector<u32> ps;
  if (!skip) ps.push_back(found_);
  while (R32(c + kSuffix)) {
    c = R32(c + kSuffix);
    u32 q;
    if (t) {
      q = t;
      t = 0;
    } else if (R8(c + kLast) != 0) {
      q = StateOf(c, x);
      if (R8(q + kFreq) < 115) {
        W8(q + kFreq, R8(q + kFreq) + 1);
        W16(c + kTotal, R16(c + kTotal) + 1);
      }
    } else {
      q = c + kOne;
      if (R8(q + kFreq) < 24 && R8(R32(c + kSuffix) + kLast) == 0) W8(q + kFreq, R8(q + kFreq) + 1);
    }
    if (R32(q + kSucc) != up) {
      c = R32(q + kSucc);
      if (ps.empty()) return c;
      break;
    }
    ps.push_back(q);
  }
  if (ps.empty()) return c;
  if (ps.size() > 16) throw std::logic_error("more pending states than the order allows");
  const u32 y = R8(up);
  const u32 flags = (x >= 0x40 ? 0x10 : 0) + (y >= 0x40 ? 0x08 : 0);
  u32 f;
  if (R8(c + kLast) == 0) {
    f = R8(c + kOne + kFreq);
  } else {
    const u32 q = StateOf(c, y);
    const u32 cf = R8(q + kFreq) - 1;
    const u32 s0 = R16(c + kTotal) - R8(c + kLast) - cf;
    // Estimates the start frequency from how common y is in the shorter context. With frequency 5,
    // last index 3 and total 20, cf is 4 and s0 is 13; 8 <= 13 and 20 > 13, so f = 2. With
    // frequency 11, cf is 10, s0 is 7, and f = 1 + 21 / 7 = 4.
    f = 1 + (2 * cf <= s0 ? (5 * cf > s0 ? 1 : 0) : (cf + 2 * s0 - 3) / s0);
  }
  while (!ps.empty()) {
    const u32 n = AllocUnit();
    if (!n) return 0;
    W8(n + kLast, 0);
    W8(n + kFlags, flags);
    W8(n + kOne + kSym, y);
    W8(n + kOne + kFreq, f);
    // The text byte after y, where the symbol following it is found.
    W32(n + kOne + kSucc, up + 1);
    W32(n + kSuffix, c);
    W32(ps.back() + kSucc, n);
    ps.pop_back();
    c = n;
  }
  return c;
}

// Handles a found state without a successor. It and the suffix states that also lack one get the
// current text offset, and orderFall_ rises by one for each. The walk ends at a state with a
// successor, or at the context without a suffix, which is then the result.
u32 Writer::ReduceOrder(u32 t, u32 c) {
  const u32 up = text_;
  const u32 x = R8(found_ + kSym);
  const u32 c1 = c;
  W32(found_ + kSucc, up);
  ++orderFall_;
  u32 q;
  for (;;) {
    if (t) {
      c = R32(c + kSuffix);
      q = t;
      t = 0;
    } else {
      if (!R32(c + kSuffix)) return c;
      c = R32(c + kSuffix);
      if (R8(c + kLast)) {
        q = StateOf(c, x);
        if (R8(q + kFreq) < 115) {
          W8(q + kFreq, R8(q + kFreq) + 2);
          W16(c + kTotal, R16(c + kTotal) + 2);
        }
      } else {
        q = c + kOne;
        if (R8(q + kFreq) < 32) W8(q + kFreq, R8(q + kFreq) + 1);
      }
    }
    if (R32(q + kSucc)) break;
    W32(q + kSucc, up);
    ++orderFall_;
  }
  // Contexts lie above the text, so an offset up to text_ is a text pointer and must become a
  // context first. CreateSuccessors works from found_, so that is swapped for the call.
  if (R32(q + kSucc) <= up) {
    const u32 saved = found_;
    found_ = q;
    W32(q + kSucc, CreateSuccessors(false, 0, c));
    found_ = saved;
  }
  if (orderFall_ == 1 && c1 == maxCtx_) {
    W32(found_ + kSucc, R32(q + kSucc));
    --text_;
  }
  return R32(q + kSucc);
}

void Writer::Update() {
  const u32 s = found_;
  const u32 x = R8(s + kSym), f = R8(s + kFreq);
  u32 succ = R32(s + kSucc);
  const u32 c = minCtx_;
  u32 t = 0;
  // Frequent symbols no longer feed the shorter context. The state found here is handed on as t,
  // so later steps neither search for it nor count it twice.
  if (f < 31 && R32(c + kSuffix)) {
    const u32 p = R32(c + kSuffix);
    if (R8(p + kLast) == 0) {
      t = p + kOne;
      if (R8(t + kFreq) < 32) W8(t + kFreq, R8(t + kFreq) + 1);
    } else {
      t = StateOf(p, x);
      const u32 first = R32(p + kStates);
      if (t != first && R8(t + kFreq) >= R8(t - kStateSize + kFreq)) {
        for (u32 k = 0; k < kStateSize; ++k) std::swap(mem_[t + k], mem_[t - kStateSize + k]);
        t -= kStateSize;
      }
      if (R8(t + kFreq) < 115) {
        W8(t + kFreq, R8(t + kFreq) + 2);
        W16(p + kTotal, R16(p + kTotal) + 2);
      }
    }
  }
  // AfterSymbol has already dealt with successors that are contexts, so this one points into the
  // text. No context lacks the symbol here, and no text is added.
  if (orderFall_ == 0 && succ) {
    const u32 n = CreateSuccessors(true, t, c);
    W32(s + kSucc, n);
    if (!n) return OutOfMemory();
    maxCtx_ = n;
    return;
  }
  W8(text_, x);
  ++text_;
  u32 v = text_;
  if (text_ >= floor_) return OutOfMemory();
  if (!succ) {
    succ = ReduceOrder(t, c);
    if (!succ) return OutOfMemory();
  } else if (succ < floor_) {
    succ = CreateSuccessors(false, t, c);
    if (!succ) return OutOfMemory();
  }
  // At full order again, the new states can point straight at the context. The text byte just
  // written is then given back if longer contexts were passed over.
  if (--orderFall_ == 0) {
    v = succ;
    if (maxCtx_ != c) --text_;
  }
  const u32 ns = R8(c + kLast);
  // A one-symbol context's total field holds its state's symbol and frequency.
  const u32 s0 = R16(c + kTotal) - ns - f;
  // Adds the symbol to every context that escaped or was skipped, from the longest down to the one
  // that coded it.
  for (u32 k = maxCtx_; k != c; k = R32(k + kSuffix)) {
    const u32 ns1 = R8(k + kLast);
    if (ns1 != 0) {
      // An odd last index means an even number of states, so the last unit is full: with ns1 = 3,
      // four states fill 2 units and the fifth needs a third.
      if (ns1 & 1) {
        const u32 b = Expand(R32(k + kStates), (ns1 + 1) / 2);
        if (!b) return OutOfMemory();
        W32(k + kStates, b);
      }
      if (3 * ns1 + 1 < ns) W16(k + kTotal, R16(k + kTotal) + 1);
    } else {
      const u32 b = AllocUnits(1);
      if (!b) return OutOfMemory();
      // The single state shares its bytes with the total and states fields, so it is read out
      // before those are written.
      const u32 sym = R8(k + kOne + kSym), fr = R8(k + kOne + kFreq), sc = R32(k + kOne + kSucc);
      const u32 nf = fr >= 30 ? 120 : 2 * fr;
      W8(b + kSym, sym);
      W8(b + kFreq, nf);
      W32(b + kSucc, sc);
      W32(k + kStates, b);
      W16(k + kTotal, nf + initEsc_ + (ns > 2 ? 1 : 0));
    }
    const u32 tot = R16(k + kTotal);
    const u32 a = 2 * f * (tot + 6), b = s0 + tot;
    u32 nf;
    // Sets the new state's frequency from the symbol's weight in the coding context. With f = 5,
    // tot = 10 and s0 = 30, a is 160 and b is 40: below 6 * b = 240, so nf = 1 + 1 + 1 = 3 and the
    // total grows by 4.
    if (a < 6 * b) {
      nf = 1 + (a > b ? 1 : 0) + (a >= 4 * b ? 1 : 0);
      W16(k + kTotal, tot + 4);
    } else {
      nf = 4 + (a > 9 * b ? 1 : 0) + (a > 12 * b ? 1 : 0) + (a > 15 * b ? 1 : 0);
      W16(k + kTotal, tot + nf);
    }
    const u32 ns2 = R8(k + kLast) + 1;
    const u32 at = R32(k + kStates) + ns2 * kStateSize;
    W8(at + kSym, x);
    W8(at + kFreq, nf);
    W32(at + kSucc, v);
    W8(k + kLast, ns2);
    if (x >= 0x40) W8(k + kFlags, R8(k + kFlags) | 0x08);
  }
  maxCtx_ = succ;
}

void Writer::AfterSymbol() {
  const u32 succ = R32(found_ + kSucc);
  // The successor is already a context and no order was lost, so the model moves on without
  // growing. After an escape orderFall_ is above 0, so a wrapped escCount_ still reaches the reset
  // below.
  if (orderFall_ == 0 && succ >= floor_) {
    maxCtx_ = succ;
    return;
  }
  Update();
  if (escCount_ == 0) {
    escCount_ = 1;
    charMask_.fill(0);
  }
}

void Writer::EncodeByte(lz::RangeEncoder& rc, u32 symbol) {
  u32 c = maxCtx_;
  minCtx_ = c;
  bool found = false;
  if (R8(c + kLast) == 0) {
    const u32 one = c + kOne;
    const u32 suffix = R32(c + kSuffix);
    // Bits 1 and 2 come from the suffix's size, bits 3 and 4 from the flags, bit 0 from the last
    // outcome, and bit 5 is the sign of runLength_.
    const u32 col = ((SuffixClass(R8(suffix + kLast)) + R8(c + kFlags) + prevSuccess_) & 0xFF) +
                    ((static_cast<u32>(runLength_ >> 26)) & 0x20);
    u32& p = bin_[ns2Indx_[R8(one + kFreq) - 1]][col];
    if (R8(one + kSym) == symbol) {
      rc.Encode(0, p, 16384);
      found_ = one;
      // The cap keeps the row in range: 196 - 1 = 195 maps to row 24, the last.
      if (R8(one + kFreq) < 196) W8(one + kFreq, R8(one + kFreq) + 1);
      // Moves p by about 1/128 towards the outcome: 8594 becomes 8594 - 67 + 128 = 8655 on a hit,
      // 8527 on a miss. It stays between 95 and 16352, so neither side of the coding range becomes
      // empty.
      p = (p - ((p + 32) >> 7) + 128) & 0xFFFF;
      ++runLength_;
      prevSuccess_ = 1;
      found = true;
    } else {
      rc.Encode(p, 16384 - p, 16384);
      p = (p - ((p + 32) >> 7)) & 0xFFFF;
      initEsc_ = kEscStart[p >> 10];
      charMask_[R8(one + kSym)] = escCount_;
      // Holds the last index of the masked context, not the number of masked symbols.
      numMasked_ = 0;
      prevSuccess_ = 0;
    }
  } else {
    const u32 stats = R32(c + kStates), n = R8(c + kLast), total = R16(c + kTotal);
    u32 cum = 0;
    u32 i = 0;
    for (; i <= n && R8(stats + i * kStateSize + kSym) != symbol; ++i) cum += R8(stats + i * kStateSize + kFreq);
    if (i == 0) {
      const u32 f0 = R8(stats + kFreq);
      rc.Encode(0, f0, total);
      prevSuccess_ = 2 * f0 >= total ? 1 : 0;
      found_ = stats;
      W8(stats + kFreq, f0 + 4);
      W16(c + kTotal, total + 4);
      runLength_ += static_cast<int>(prevSuccess_);
      if (f0 + 4 > 124) Rescale();
      found = true;
    } else if (i <= n) {
      u32 s = stats + i * kStateSize;
      rc.Encode(cum, R8(s + kFreq), total);
      prevSuccess_ = 0;
      found_ = s;
      W8(s + kFreq, R8(s + kFreq) + 4);
      W16(c + kTotal, total + 4);
      // One step forward keeps likely symbols early in the search. The limit needs testing just
      // here: states rest at 124 or less, so one that goes above it has also passed its neighbour.
      if (R8(s + kFreq) > R8(s - kStateSize + kFreq)) {
        for (u32 k = 0; k < kStateSize; ++k) std::swap(mem_[s + k], mem_[s - kStateSize + k]);
        s -= kStateSize;
        found_ = s;
        if (R8(s + kFreq) > 124) Rescale();
      }
      found = true;
    } else {
      rc.Encode(cum, total - cum, total);
      for (u32 k = 0; k <= n; ++k) charMask_[R8(stats + k * kStateSize + kSym)] = escCount_;
      numMasked_ = n;
      prevSuccess_ = 0;
    }
  }
  while (!found) {
    do {
      ++orderFall_;
      c = R32(c + kSuffix);
      if (!c) throw std::logic_error("order 0 escaped");
    } while (R8(c + kLast) == numMasked_);
    minCtx_ = c;
    const u32 n = R8(c + kLast), total = R16(c + kTotal);
    See* e = nullptr;
    u32 esc = 1;
    if (n != 255) {
      const u32 col = (total > 11 * (n + 1) ? 1 : 0) +
                      2 * (2 * n < R8(R32(c + kSuffix) + kLast) + numMasked_ ? 1 : 0) + R8(c + kFlags);
      e = &see_[ns2Indx_[n + 2] - 3][col];
      const u32 r = e->summ >> e->shift;
      // The estimate is taken out before coding; an escape puts back esc + sum, while a hit leaves
      // the sum lower.
      e->summ = (e->summ - r) & 0xFFFF;
      esc = r ? r : 1;
    }
    const u32 stats = R32(c + kStates);
    u32 sum = 0, cum = 0, hit = 0;
    std::vector<u32> unmasked;
    for (u32 k = 0; k <= n; ++k) {
      const u32 s = stats + k * kStateSize;
      if (charMask_[R8(s + kSym)] == escCount_) continue;
      unmasked.push_back(s);
      if (R8(s + kSym) == symbol) {
        hit = s;
        cum = sum;
      }
      sum += R8(s + kFreq);
    }
    if (hit) {
      rc.Encode(cum, R8(hit + kFreq), esc + sum);
      // After enough hits the estimate adapts more slowly. Sum and shift grow together, so its
      // value holds: at shift 3 the sum doubles, the count becomes 24 and the shift 4.
      if (e && e->shift < 7 && --e->count == 0) {
        e->summ = (e->summ << 1) & 0xFFFF;
        e->count = (3u << e->shift) & 0xFF;
        ++e->shift;
      }
      found_ = hit;
      W8(hit + kFreq, R8(hit + kFreq) + 4);
      W16(c + kTotal, R16(c + kTotal) + 4);
      if (R8(hit + kFreq) > 124) Rescale();
      // A new count voids all marks in charMask_ without clearing it. On wrapping to 0 it would
      // match cleared entries, so AfterSymbol then resets both.
      escCount_ = (escCount_ + 1) & 0xFF;
      runLength_ = initRl_;
      found = true;
    } else {
      rc.Encode(sum, esc, esc + sum);
      numMasked_ = n;
      for (u32 s : unmasked) charMask_[R8(s + kSym)] = escCount_;
      if (e) e->summ = (e->summ + esc + sum) & 0xFFFF;
    }
  }
  AfterSymbol();
}

// Each entry has its own range coder, while the model lives on in the object. A new model resets
// the restart count; keep without an earlier entry throws.
Bytes Writer::Entry(const Bytes& data, bool keep, u32 order, u32 memoryMiB) {
  lz::BitWriter bw;
  lz::RangeEncoder rc(bw);
  rc.DirectBits(keep ? 1 : 0, 1);
  if (!keep || !started_) {
    if (keep) throw std::logic_error("no model to continue");
    rc.DirectBits(order, 8);
    rc.DirectBits(memoryMiB, 10);
    size_ = memoryMiB << 20;
    end_ = 1 + size_;
    mem_.assign(end_ + kUnit, 0);  // a guard unit past the end stops merging
    started_ = true;
    restarts_ = 0;
    RestartModel(order);
  }
  for (u8 b : data) EncodeByte(rc, b);
  rc.Flush();
  return bw.Finish();
}

}  // namespace vlr::conf::text
