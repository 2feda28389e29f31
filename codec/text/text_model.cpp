// The text model's start, restart and updates (see text_model.h).
#include "codec/text/text_model.h"

namespace vlr::codec {

TextModel::StartResult TextModel::Start(u32 keep, u32 order, u32 memoryMiB) {
  if (keep != 0) return started_ && !faulted_ ? StartResult::Ok : StartResult::BadParameters;
  // Orders 0 and 1 would keep the old model with an order gap below zero, which lets it
  // grow contexts past its order; no compressor writes them.
  if (order < kTextMinOrder || order > kTextMaxOrder || memoryMiB == 0 ||
      memoryMiB > kTextMaxMemoryMiB) {
    started_ = false;
    return StartResult::BadParameters;
  }
  const u32 size = memoryMiB << 20;
  if (size != memory_.Size() && !memory_.Allocate(size)) {
    started_ = false;
    return StartResult::NoMemory;
  }
  started_ = true;
  faulted_ = false;
  restarts_ = 0;
  Restart(order);
  return StartResult::Ok;
}

void TextModel::Restart(u32 order) {
  std::memset(mask_, 0, sizeof mask_);
  stamp_ = 1;
  orderGap_ = static_cast<int>(order);
  order_ = order;
  memory_.Init();
  // Order 16 gives -13 and order 2 gives -3. BinaryProb adds 32 to its column while the run
  // counter is negative, so that many successes since the last masked hit are needed to leave that
  // half of the table.
  runStart_ = -static_cast<int>(order < 12 ? order : 12) - 1;
  runLength_ = runStart_;

  // The order-0 context: all 256 symbols with frequency 1.
  TextContext* root = Context(memory_.AllocContextUnit());
  root->suffix = 0;
  root->lastIndex = 255;
  root->flags = 0;
  root->total = 256 + 1;
  root->states = memory_.AllocBlock(256 / 2);
  TextState* s = States(root);
  for (u32 i = 0; i < 256; ++i) {
    s[i].symbol = static_cast<u8>(i);
    s[i].freq = 1;
    s[i].SetSuccessor(0);
  }
  top_ = current_ = root;
  found_ = s;
  success_ = 0;

  // After the inner loop i is the highest frequency of class m, since the classes are looked up by
  // frequency - 1. Row 0, column 0 gets 16384 - 15581 / 2 = 8594. BinaryHit stops counting at 196,
  // whose index 195 falls in class 24, the last row.
  for (u32 m = 0, i = 0; m < 25; ++m) {
    while (kTextCountClass[i] == m) ++i;
    for (u32 k = 0; k < 8; ++k) {
      const u16 p = static_cast<u16>(kTextBinaryTotal - kTextSingleStart[k] / (i + 1));
      for (u32 j = 0; j < 64; j += 8) binaryProb_[m][k + j] = p;
    }
  }
  for (u32 m = 0, i = 0; m < 24; ++m) {
    while (kTextCountClass[i + 3] == m + 3) ++i;
    for (TextEstimator& e : estimators_[m]) e = TextEstimator{static_cast<u16>((2 * i + 5) << 3), 3, 7};
  }
}

void TextModel::OutOfMemory() {
  ++restarts_;
  Restart(order_);
  stamp_ = 0;  // Finish clears the masks at once
}

TextState* TextModel::FindState(TextContext* c, u8 symbol) {
  TextState* s = States(c);
  for (u32 i = 0; i <= c->lastIndex; ++i) {
    if (s[i].symbol == symbol) return &s[i];
  }
  faulted_ = true;
  return nullptr;
}

u32 TextModel::PrepareMasked() {
  TextContext* c = current_;
  const u32 n = c->lastIndex;
  u32 escape = 1;
  if (n == 255) {
    estimator_ = nullptr;  // all 256 symbols: fixed estimate, no estimator
  } else {
    const TextContext* suffix = Context(c->suffix);
    const u32 column = (c->total > 11 * (n + 1) ? 1 : 0) +
                       2 * (2 * n < suffix->lastIndex + masked_ ? 1 : 0) + c->flags;
    TextEstimator* e = &estimators_[kTextCountClass[n + 2] - 3][column];
    const u32 r = e->sum >> e->shift;
    // The estimate leaves the sum now and MaskedEscape puts it back with the unmasked frequencies
    // on top, so a hit lowers later estimates. From sum 56 and shift 3 the estimate is 7, leaving
    // 49; an escape with an unmasked sum of 10 makes 66, whose estimate is 8.
    e->sum = static_cast<u16>(e->sum - r);
    escape = r != 0 ? r : 1;
    estimator_ = e;
  }
  TextState* s = States(c);
  u32 count = 0, sum = 0;
  // Without branches: every state is stored, and the count moves past it only when it is
  // not masked (masks fall at random, so a branch would miss often).
  for (u32 i = 0; i <= n; ++i) {
    const u32 open = mask_[s[i].symbol] != stamp_ ? 1 : 0;
    unmasked_[count] = &s[i];
    count += open;
    sum += s[i].freq & (0u - open);
  }
  unmaskedCount_ = count;
  unmaskedSum_ = sum;
  return escape;
}

void TextModel::MaskedHit(TextState* s) {
  TextEstimator* e = estimator_;
  if (e != nullptr && e->shift < 7 && --e->count == 0) {
    // Doubling the sum while the shift grows by one keeps the estimate but halves the weight of
    // each later step.
    e->sum = static_cast<u16>(e->sum << 1);
    e->count = static_cast<u8>(3 << e->shift);
    ++e->shift;
  }
  found_ = s;
  s->freq = static_cast<u8>(s->freq + 4);
  current_->total = static_cast<u16>(current_->total + 4);
  if (s->freq > kTextMaxFreq) HalveFrequencies();
  // A new stamp unmasks every symbol without touching mask_. From 255 it wraps to 0, which would
  // match cleared entries; the escape before this hit left orderGap_ above 0, so Finish takes the
  // branch that resets both.
  ++stamp_;
  runLength_ = runStart_;
}

void TextModel::MaskedEscape(u32 escape) {
  masked_ = current_->lastIndex;
  for (u32 i = 0; i < unmaskedCount_; ++i) mask_[unmasked_[i]->symbol] = stamp_;
  if (estimator_ != nullptr) estimator_->sum = static_cast<u16>(estimator_->sum + escape + unmaskedSum_);
  found_ = nullptr;
}

void TextModel::HalveFrequencies() {
  TextContext* c = current_;
  TextState* stats = States(c);
  const u32 oldLast = c->lastIndex;

  // The state that overflowed goes to the front.
  {
    TextState* s = found_;
    const TextState tmp = *s;
    for (; s != stats; --s) s[0] = s[-1];
    stats[0] = tmp;
  }
  // The front state is now at least 129 and no other exceeds 124, so after halving it still leads,
  // 64 against 62 at the closest, and the sorting below never displaces it. Setting found_ to the
  // front at the end relies on that.
  stats[0].freq = static_cast<u8>(stats[0].freq + 4);
  c->total = static_cast<u16>(c->total + 4);
  int escape = c->total - stats[0].freq;
  // Only at gap 0, in a context of full order, does halving round down, so that a frequency of 1
  // becomes 0 and its symbol is dropped below. Shorter contexts round up and keep every symbol,
  // which FindState depends on when it looks in a suffix.
  const u32 adder = orderGap_ != 0 ? 1 : 0;
  stats[0].freq = static_cast<u8>((stats[0].freq + adder) >> 1);
  u32 sum = stats[0].freq;
  for (u32 i = 1; i <= oldLast; ++i) {
    escape -= stats[i].freq;
    stats[i].freq = static_cast<u8>((stats[i].freq + adder) >> 1);
    sum += stats[i].freq;
    if (stats[i].freq > stats[i - 1].freq) {
      const TextState tmp = stats[i];
      u32 j = i;
      do {
        stats[j] = stats[j - 1];
      } while (--j != 0 && tmp.freq > stats[j - 1].freq);
      stats[j] = tmp;
    }
  }

  if (stats[oldLast].freq == 0) {
    u32 zeros = 0;
    for (u32 i = oldLast; stats[i].freq == 0; --i) ++zeros;
    escape += static_cast<int>(zeros);
    const u32 newLast = oldLast - zeros;
    if (newLast == 0) {
      // Copied first: freeing the array writes a free-block header over its start, and the store
      // into the context then overlays total and states. That overlay is also why this branch
      // returns before total is written.
      TextState one = stats[0];
      const u32 f = (2u * one.freq + static_cast<u32>(escape) - 1) / static_cast<u32>(escape);
      one.freq = static_cast<u8>(f < 41 ? f : 41);
      memory_.FreeBlock(c->states, ModelMemory::UnitsClass((oldLast + 2) / 2));
      c->lastIndex = 0;
      c->flags = static_cast<u8>((c->flags & 0x10) + (one.symbol >= 0x40 ? 0x08 : 0));
      *c->One() = one;
      found_ = c->One();
      return;
    }
    c->states = memory_.ShrinkBlock(c->states, (oldLast + 2) / 2, (newLast + 2) / 2);
    c->lastIndex = static_cast<u8>(newLast);
    stats = States(c);
    u8 flags = static_cast<u8>(c->flags & ~0x08);
    for (u32 i = 0; i <= newLast; ++i) {
      if (stats[i].symbol >= 0x40) flags |= 0x08;
    }
    c->flags = flags;
  }
  // Half of the escape share, rounded up, stays in the total: 7 becomes 4.
  c->total = static_cast<u16>(sum + static_cast<u32>(escape) - static_cast<u32>(escape >> 1));
  c->flags |= 0x04;
  found_ = stats;
}

// Walks down the suffixes while the state of the same symbol still holds the text position u,
// stacking those states, then gives each stacked state a context of its own. t, when given, is the
// state in the first suffix, already counted by the caller. skip leaves out found_, whose
// successor the caller then sets. Null means a failed check or no memory.
TextContext* TextModel::BuildSuccessors(bool skip, TextState* t, TextContext* c) {
  const u32 u = found_->Successor();
  const u8 x = found_->symbol;
  TextState* stack[kTextMaxOrder];
  u32 depth = 0;
  if (!skip) stack[depth++] = found_;
  while (c->suffix != 0) {
    c = Context(c->suffix);
    TextState* q;
    if (t != nullptr) {
      q = t;
      t = nullptr;
    } else if (c->lastIndex != 0) {
      q = FindState(c, x);
      if (q == nullptr) return nullptr;
      if (q->freq < 115) {
        ++q->freq;
        ++c->total;
      }
    } else {
      q = c->One();
      if (q->freq < 24 && Context(c->suffix)->lastIndex == 0) ++q->freq;
    }
    const u32 next = q->Successor();
    if (next != u) {
      if (next < memory_.unitsFloor) return Fault();
      c = Context(next);
      if (depth == 0) return c;
      break;
    }
    if (depth == kTextMaxOrder) return Fault();
    stack[depth++] = q;
  }
  if (depth == 0) return c;

  // The state every new context starts with: the symbol that followed in the text.
  if (u < memory_.Bottom() || u >= memory_.unitsFloor) return Fault();
  TextState up;
  up.symbol = memory_.Base()[u];
  up.SetSuccessor(u + 1);
  const u8 flags = static_cast<u8>((x >= 0x40 ? 0x10 : 0) + (up.symbol >= 0x40 ? 0x08 : 0));
  if (c->lastIndex == 0) {
    up.freq = c->One()->freq;
  } else {
    const TextState* q = FindState(c, up.symbol);
    if (q == nullptr) return nullptr;
    const u32 cf = q->freq - 1u;
    const u32 s0 = c->total - c->lastIndex - cf;
    if (s0 == 0) return Fault();
    // Carries the symbol's share in c over to the new contexts: with total 20, lastIndex 3 and
    // frequency 5, cf is 4 and s0 is 13, giving 2.
    up.freq = static_cast<u8>(1 + (2 * cf <= s0 ? (5 * cf > s0 ? 1 : 0) : (cf + 2 * s0 - 3) / s0));
  }

  // The stack is emptied from the shortest context to the longest, because each new context is the
  // suffix of the next one.
  while (depth != 0) {
    const u32 ref = memory_.AllocContextUnit();
    if (ref == 0) return nullptr;
    TextContext* n = Context(ref);
    n->lastIndex = 0;
    n->flags = flags;
    *n->One() = up;
    n->suffix = Ref(c);
    stack[--depth]->SetSuccessor(ref);
    c = n;
  }
  return c;
}

// Handles a found state with no successor: it and the states of x down the suffixes get the text
// position u, each raising the gap by one, until a state with a successor or order 0 is reached.
TextContext* TextModel::FallBack(TextState* t, TextContext* c) {
  const u32 u = memory_.textEnd;
  const u8 x = found_->symbol;
  TextContext* const start = c;
  found_->SetSuccessor(u);
  ++orderGap_;
  TextState* q;
  for (;;) {
    if (t != nullptr) {
      c = Context(c->suffix);
      q = t;
      t = nullptr;
    } else {
      if (c->suffix == 0) return c;
      c = Context(c->suffix);
      if (c->lastIndex != 0) {
        q = FindState(c, x);
        if (q == nullptr) return nullptr;
        if (q->freq < 115) {
          q->freq = static_cast<u8>(q->freq + 2);
          c->total = static_cast<u16>(c->total + 2);
        }
      } else {
        q = c->One();
        if (q->freq < 32) ++q->freq;
      }
    }
    if (q->Successor() != 0) break;
    q->SetSuccessor(u);
    ++orderGap_;
  }
  if (q->Successor() <= u) {
    TextState* const saved = found_;
    found_ = q;
    const TextContext* built = BuildSuccessors(false, nullptr, c);
    q->SetSuccessor(built != nullptr ? Ref(built) : 0);
    found_ = saved;
  }
  // The gap was 0 before this call, so only found_ points just past the appended byte. It is
  // redirected to q's successor and the byte is taken back; UpdateContexts leaves textEnd alone
  // when top_ equals c, so this happens once.
  if (orderGap_ == 1 && start == top_) {
    found_->SetSuccessor(q->Successor());
    --memory_.textEnd;
  }
  const u32 next = q->Successor();
  if (next == 0) return nullptr;
  if (next < memory_.unitsFloor) return Fault();
  return Context(next);
}

void TextModel::UpdateContexts() {
  TextState* const s = found_;
  const u8 x = s->symbol;
  const u32 f = s->freq;
  const u32 successor = s->Successor();
  TextContext* const c = current_;

  // The suffix context learns of the symbol too.
  TextState* t = nullptr;
  if (f < 31 && c->suffix != 0) {
    TextContext* p = Context(c->suffix);
    if (p->lastIndex == 0) {
      t = p->One();
      if (t->freq < 32) ++t->freq;
    } else {
      t = States(p);
      if (t->symbol != x) {
        t = FindState(p, x);
        if (t == nullptr) return;
        if (t[0].freq >= t[-1].freq) {
          const TextState tmp = t[0];
          t[0] = t[-1];
          t[-1] = tmp;
          --t;
        }
      }
      if (t->freq < 115) {
        t->freq = static_cast<u8>(t->freq + 2);
        p->total = static_cast<u16>(p->total + 2);
      }
    }
  }

  // Finish has already handled a context successor at gap 0, so this one is a text position, and
  // no context above c is left to learn the symbol.
  if (orderGap_ == 0 && successor != 0) {
    TextContext* next = BuildSuccessors(true, t, c);
    s->SetSuccessor(next != nullptr ? Ref(next) : 0);
    if (next == nullptr) return OutOfMemory();
    top_ = next;
    return;
  }

  memory_.Base()[memory_.textEnd++] = x;
  u32 value = memory_.textEnd;
  if (memory_.textEnd >= memory_.unitsFloor) return OutOfMemory();

  TextContext* next;
  if (successor == 0) {
    next = FallBack(t, c);
    if (next == nullptr) return OutOfMemory();
  } else if (successor < memory_.unitsFloor) {
    next = BuildSuccessors(false, t, c);
    if (next == nullptr) return OutOfMemory();
  } else {
    next = Context(successor);
  }
  // When the gap closes, next is at full order, so new states refer to it directly and need no
  // text position to grow from later.
  if (--orderGap_ == 0) {
    value = Ref(next);
    if (top_ != c) --memory_.textEnd;
  }

  // A context with one symbol keeps it in place of its total, whose bytes then read as
  // symbol + 256 * frequency; the new frequencies below are scaled by that value too.
  const u32 n = c->lastIndex;
  const u32 total = n != 0 ? c->total : (c->One()->symbol | static_cast<u32>(c->One()->freq) << 8);
  const u32 s0 = total - n - f;

  for (TextContext* k = top_; k != c; k = Context(k->suffix)) {
    const u32 last = k->lastIndex;
    if (last != 0) {
      // An odd last index means an even number of states, which fill their units: last = 3 is four
      // states in 2 units. With an even last index the final unit has a spare slot.
      if (last & 1) {
        const u32 grown = memory_.GrowBlock(k->states, (last + 1) / 2);
        if (grown == 0) return OutOfMemory();
        k->states = grown;
      }
      if (3 * last + 1 < n) ++k->total;
    } else {
      const u32 block = memory_.AllocBlock(1);
      if (block == 0) return OutOfMemory();
      TextState* first = memory_.At<TextState>(block);
      *first = *k->One();
      k->states = block;
      first->freq = static_cast<u8>(first->freq >= 30 ? 120 : 2 * first->freq);
      k->total = static_cast<u16>(first->freq + initEscape_ + (n > 2 ? 1 : 0));
    }
    const u32 total2 = k->total;
    const u32 a = 2 * f * (total2 + 6);
    const u32 b = s0 + total2;
    u32 freq;
    // With f = 2, s0 = 12 and total2 = 10, a is 64 and b is 22, so the frequency is 2 while the
    // total still rises by 4, the surplus going to the escape share. In the other branch the total
    // rises by exactly the frequency.
    if (a < 6 * b) {
      freq = 1 + (a > b ? 1 : 0) + (a >= 4 * b ? 1 : 0);
      k->total = static_cast<u16>(k->total + 4);
    } else {
      freq = 4 + (a > 9 * b ? 1 : 0) + (a > 12 * b ? 1 : 0) + (a > 15 * b ? 1 : 0);
      k->total = static_cast<u16>(k->total + freq);
    }
    TextState* added = States(k) + last + 1;
    added->symbol = x;
    added->freq = static_cast<u8>(freq);
    added->SetSuccessor(value);
    k->lastIndex = static_cast<u8>(last + 1);
    if (x >= 0x40) k->flags |= 0x08;
  }
  // Set last, because the loop above starts from the old top context.
  top_ = next;
}

}  // namespace vlr::codec
