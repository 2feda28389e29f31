// TextModel: the context model of method 6 (prediction by partial matching), shared by the
// decoder (codec/text/text_decoder.h) and the encoder (pack/text/text_encoder.h).
//
// The model predicts each byte from the bytes before it: a context is the string of up to
// `order` (2..16) bytes before the current position, and every context keeps the symbols
// seen after it with their frequencies. Coding starts in the longest known context (the
// top context); a symbol not seen there is coded as an escape, and the coder goes down the
// suffix chain to shorter contexts, masking the symbols already ruled out, until the
// symbol is found (order 0 holds all 256). A context with a single symbol codes one
// binary decision whose probability comes from an adaptive table (`binaryProb_`); escapes
// from contexts below the top are estimated by adaptive estimators (`estimators_`).
// After each byte the contexts that did not know it learn it, and new longer contexts are
// built; all of them live in ModelMemory, and when it runs out the model restarts empty.
//
// Coding is split so that decoder and encoder run the same updates: each coder makes the
// decision of a step in its own way (the decoder finds the interval that holds the code
// value, the encoder the one of its symbol) and then calls the step's update here
// (BinaryHit, FirstHit, LaterHit, FirstEscape, MaskedHit, MaskedEscape, ...). Finish runs
// the update after a symbol was found.
//
// Records (12-byte units; references are ModelMemory offsets, 0 = none):
//   context: last index u8 (symbols - 1), flags u8, total u16, states u32, suffix u32;
//     a single-symbol context holds its one state in place of total and states.
//   state (two per unit): symbol u8, frequency u8, successor u32 (the context after this
//     symbol, or a text-area position while no such context exists, or 0).
// Context flags: 0x04 halved at least once, 0x08 holds a symbol >= 0x40, 0x10 was created
// by a symbol >= 0x40.
//
// The model trusts nothing the stream says beyond the choice of each symbol; its own
// records keep it inside its memory. The few places that follow a reference found in the
// model (a successor taken for a context, a symbol searched in a context) check it, and a
// failed check sets `Faulted()`: the coder then stops with the decoder's fault result.
#pragma once

#include <array>
#include <cstring>

#include "codec/text/model_memory.h"
#include "common/compiler.h"
#include "common/types.h"

namespace vlr::codec {

inline constexpr u32 kTextMinOrder = 2;
inline constexpr u32 kTextMaxOrder = 16;
inline constexpr u32 kTextMaxMemoryMiB = 1023;
inline constexpr u32 kTextBinaryTotal = 16384;  // total of a single-symbol decision
inline constexpr u32 kTextMaxFreq = 124;        // a frequency above this halves the context

// CountClass[0..259]: 0..4, then m = 5, 6, 7, ... repeated m - 4 times.
inline constexpr std::array<u8, 260> kTextCountClass = [] {
  std::array<u8, 260> t{};
  u32 i = 0;
  for (; i < 5; ++i) t[i] = static_cast<u8>(i);
  for (u32 m = 5, k = 1; i < t.size(); ++m, k = m - 4) {
    for (u32 r = 0; r < k && i < t.size(); ++r) t[i++] = static_cast<u8>(m);
  }
  return t;
}();

// SuffixClass[last index of the suffix context]: 0, 2, then 4 up to 10, then 6.
inline u32 TextSuffixClass(u32 lastIndex) {
  return lastIndex == 0 ? 0 : lastIndex == 1 ? 2 : lastIndex <= 10 ? 4 : 6;
}

inline constexpr u8 kTextEscapeStart[16] = {25, 14, 9, 7, 5, 5, 4, 4, 4, 3, 3, 3, 2, 2, 2, 2};
inline constexpr u16 kTextSingleStart[8] = {0x3CDD, 0x1F3F, 0x59BF, 0x48F3,
                                            0x64A1, 0x5ABC, 0x6632, 0x6051};

// Six bytes, two per unit; byte-wise so that it may overlay any record.
struct TextState {
  u8 symbol;
  u8 freq;
  u8 successor[4];  // little-endian reference
  u32 Successor() const {
    u32 v;
    std::memcpy(&v, successor, 4);
    return v;
  }
  void SetSuccessor(u32 v) { std::memcpy(successor, &v, 4); }
};
static_assert(sizeof(TextState) == 6);

struct TextContext {
  u8 lastIndex;  // symbols seen in this context minus 1
  u8 flags;      // 0x04 halved, 0x08 a symbol >= 0x40, 0x10 created by a symbol >= 0x40
  u16 total;     // frequencies plus the escape estimate (several symbols only)
  u32 states;    // the state array, (lastIndex + 2) / 2 units (several symbols only)
  u32 suffix;    // the context one symbol shorter; 0 for order 0
  // The single state of a context with one symbol, in place of total and states.
  TextState* One() { return reinterpret_cast<TextState*>(reinterpret_cast<u8*>(this) + 2); }
};
static_assert(sizeof(TextContext) == ModelMemory::kUnitSize);

// An escape estimator: the escape estimate is sum >> shift.
struct TextEstimator {
  u16 sum;
  u8 shift;
  u8 count;
};

class TextModel {
 public:
  enum class StartResult { Ok, NoMemory, BadParameters };

  // Starts the model for an entry: keep = 1 continues the model as it stands; otherwise
  // a model of `order` in a memory of memoryMiB MiB starts empty (the memory block is
  // replaced when its size changes). BadParameters: keep without a model, an order
  // outside 2..16, a memory outside 1..1023 MiB.
  StartResult Start(u32 keep, u32 order, u32 memoryMiB);
  bool Started() const { return started_; }
  bool Faulted() const { return faulted_; }
  u32 Order() const { return order_; }
  u32 MemorySize() const { return memory_.Size(); }
  u32 Restarts() const { return restarts_; }  // restarts after running out of memory

  // --- The steps of coding one byte -------------------------------------------------
  // Begin: the current context becomes the top context.
  TextContext* Begin() { return current_ = top_; }
  TextState* States(const TextContext* c) const { return memory_.At<TextState>(c->states); }

  // Single-symbol context: the probability (scale 16384) that its symbol comes next.
  u16& BinaryProb() {
    TextContext* c = current_;
    const TextState* q = c->One();
    const TextContext* suffix = memory_.At<TextContext>(c->suffix);
    const u32 column = ((TextSuffixClass(suffix->lastIndex) + c->flags + success_) & 0xFF) +
                       ((static_cast<u32>(runLength_ >> 26)) & 0x20);
    return binaryProb_[kTextCountClass[q->freq - 1]][column];
  }
  // The symbol came ([0, p) coded); p is the BinaryProb() entry.
  void BinaryHit(u16& p) {
    TextState* q = current_->One();
    found_ = q;
    if (q->freq < 196) ++q->freq;
    p = static_cast<u16>(p - ((p + 32) >> 7) + 128);
    ++runLength_;
    success_ = 1;
  }
  // Escape from a single-symbol context ([p, 16384) coded).
  void BinaryEscape(u16& p) {
    p = static_cast<u16>(p - ((p + 32) >> 7));
    initEscape_ = kTextEscapeStart[p >> 10];
    mask_[current_->One()->symbol] = stamp_;
    masked_ = 0;
    success_ = 0;
    found_ = nullptr;
  }

  // Context with several symbols, first pass (interval of the total `current_->total`).
  // The first state came ([0, f0)).
  void FirstHit() {
    TextContext* c = current_;
    TextState* s = States(c);
    success_ = 2u * s->freq >= c->total ? 1 : 0;
    found_ = s;
    s->freq = static_cast<u8>(s->freq + 4);
    c->total = static_cast<u16>(c->total + 4);
    runLength_ += static_cast<int>(success_);
    if (s->freq > kTextMaxFreq) HalveFrequencies();
  }
  // A later state s came.
  void LaterHit(TextState* s) {
    TextContext* c = current_;
    success_ = 0;
    found_ = s;
    s->freq = static_cast<u8>(s->freq + 4);
    c->total = static_cast<u16>(c->total + 4);
    if (s[0].freq > s[-1].freq) {
      const TextState tmp = s[0];
      s[0] = s[-1];
      s[-1] = tmp;
      found_ = s - 1;
      if (found_->freq > kTextMaxFreq) HalveFrequencies();
    }
  }
  // No state matched: every symbol of the context is masked.
  void FirstEscape() {
    const TextContext* c = current_;
    const TextState* s = States(c);
    for (u32 i = 0; i <= c->lastIndex; ++i) mask_[s[i].symbol] = stamp_;
    masked_ = c->lastIndex;
    success_ = 0;
    found_ = nullptr;
  }

  // After an escape: down the suffix chain to the next context with unmasked symbols.
  // False when the order-0 context escaped.
  bool EscapeToSuffix() {
    do {
      ++orderGap_;
      if (current_->suffix == 0) return false;
      current_ = memory_.At<TextContext>(current_->suffix);
    } while (current_->lastIndex == masked_);
    return true;
  }

  // Masked pass over the current context: collects the unmasked states (Unmasked(),
  // UnmaskedCount()) and their frequency sum, and returns the escape estimate; the
  // decision's total is estimate + UnmaskedSum().
  u32 PrepareMasked();
  u32 UnmaskedSum() const { return unmaskedSum_; }
  u32 UnmaskedCount() const { return unmaskedCount_; }
  TextState* const* Unmasked() const { return unmasked_; }
  void MaskedHit(TextState* s);
  void MaskedEscape(u32 escape);

  // After a symbol was found (found state set by a hit): updates the model and the top
  // context for the next byte. The found state may be rebuilt, so the caller reads its
  // symbol before.
  void Finish() {
    const u32 successor = found_->Successor();
    if (orderGap_ == 0 && successor >= memory_.unitsFloor) {
      top_ = memory_.At<TextContext>(successor);
      PrefetchBytes(top_);  // the next byte starts there; its load overlaps the coder's
    } else {
      UpdateContexts();
      PrefetchBytes(top_);
      if (stamp_ == 0) {
        stamp_ = 1;
        std::memset(mask_, 0, sizeof mask_);
      }
    }
  }
  TextState* Found() const { return found_; }
  bool Masked(u8 symbol) const { return mask_[symbol] == stamp_; }

  // For the tests.
  TextContext* Top() const { return top_; }
  const u16 (&BinaryTable() const)[25][64] { return binaryProb_; }
  const TextEstimator (&Estimators() const)[24][32] { return estimators_; }
  const ModelMemory& Memory() const { return memory_; }

 private:
  void Restart(u32 order);
  void OutOfMemory();
  void HalveFrequencies();
  void UpdateContexts();
  TextContext* BuildSuccessors(bool skip, TextState* t, TextContext* c);
  TextContext* FallBack(TextState* t, TextContext* c);
  // The state of symbol in a context with several symbols; faults when it is missing.
  TextState* FindState(TextContext* c, u8 symbol);
  TextContext* Context(u32 ref) const { return memory_.At<TextContext>(ref); }
  u32 Ref(const void* p) const { return memory_.Ref(p); }
  TextContext* Fault() {
    faulted_ = true;
    return nullptr;
  }

  ModelMemory memory_;
  bool started_ = false;   // a model has been started (and not broken since)
  bool faulted_ = false;   // a check of the model's records failed
  u32 order_ = 0;          // model order, 2..16
  TextContext* top_ = nullptr;      // the longest context of the current position
  TextContext* current_ = nullptr;  // the context being coded in
  TextState* found_ = nullptr;      // the state of the symbol just coded
  int orderGap_ = 0;       // context levels between the top context and the model order
  int runLength_ = 0;      // run counter: successes in a row, from runStart_
  int runStart_ = 0;       // -(min(order, 12)) - 1
  u32 success_ = 0;        // the last decision predicted its symbol well
  u32 masked_ = 0;         // last index of the context whose symbols were masked last
  u32 initEscape_ = 0;     // escape estimate for contexts growing out of one symbol
  u8 stamp_ = 1;           // mask stamp: mask_[s] == stamp_ means s is masked
  u8 mask_[256];
  u32 restarts_ = 0;

  // Set by every restart.
  u16 binaryProb_[25][64];
  TextEstimator estimators_[24][32];
  TextEstimator* estimator_ = nullptr;  // of the current masked pass; null with 256 symbols
  TextState* unmasked_[256];  // filled by PrepareMasked
  u32 unmaskedCount_ = 0;
  u32 unmaskedSum_ = 0;
};

}  // namespace vlr::codec
