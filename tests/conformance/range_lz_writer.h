// A test-only writer of format version 20 method 7 streams (range-coded LZ), written from
// the stream layout alone: the models with their sizes, increments and limits, the flag
// contexts made of the item kinds and the byte count, the two literal model sets and the
// literal context, the length slot table with its extra models and the long lengths, the
// distance slot rule with its direct bits and low-distance model, the repeat choices with
// their move-to-front, and the filter header (shared with the LZ writer of methods 1-4).
//
// Models keep plain frequency arrays (cumulative counts by summing), unlike the product's
// trees, and the distance slot of a value is found by walking the rule's table. A caller
// scripts items by hand or lets the greedy parser produce them; the writer keeps the
// decoder's history, so it knows what each stream decodes to.
#pragma once

#include <vector>

#include "conformance/bytes.h"
#include "conformance/lz_writer.h"

namespace vlr::conf::rlz {

enum class Kind {
  Literal,     // one byte under the literal models
  Match,       // new match: length and distance (distance 1 = the byte before)
  Repeat,      // repeat choice 0-3: length at the distance of rep[value]
  OneByte,     // repeat choice 4: one byte from the current distance
  LastRepeat,  // repeat choice 5: the last repeat match again
};
struct Item {
  Kind kind = Kind::Literal;
  u32 value = 0;  // literal byte, or repeat choice 0-3
  u32 length = 1;
  u32 distance = 0;
};
inline Item Lit(u8 b) { return {Kind::Literal, b, 1, 0}; }
inline Item Match(u32 length, u32 distance) { return {Kind::Match, 0, length, distance}; }
inline Item Repeat(u32 choice, u32 length) { return {Kind::Repeat, choice, length, 0}; }
inline Item OneByte() { return {Kind::OneByte, 0, 1, 0}; }
inline Item LastRepeat() { return {Kind::LastRepeat, 0, 0, 0}; }

class Writer {
 public:
  explicit Writer(u32 windowSize);
  ~Writer();

  // Encodes one entry. A solid entry continues the history and every model's statistics;
  // otherwise both start afresh. The repeat state, kinds, literal context and current
  // distance start afresh in every entry. Appends the bytes the stream decodes to (before
  // the output filters) to History(). Throws on an item a valid stream cannot hold, unless
  // unchecked is set (hostile streams: such items then add zeros to the history).
  Bytes Encode(const std::vector<Item>& items, const lz::FilterParams* filter, bool solid);
  bool unchecked = false;

  // Greedy items for data[from ..] with data[0 .. from) as the history (solid entries),
  // using repeats, the last repeat and one-byte items wherever they fit.
  std::vector<Item> Parse(const Bytes& data, std::size_t from) const;

  const Bytes& History() const { return history_; }
  u32 WindowSize() const { return window_; }
  // Repeat distances (coded: distance - 1) after the last entry, rep[0] newest.
  const u32* Reps() const;

 private:
  struct Models;
  struct State;
  u32 window_;
  Models* models_;
  State* state_;
  Bytes history_;
};

// One entry from its final bytes: forward filters (as for methods 1-4), greedy parse,
// encoding. Checks that the stream's window bytes are what the filters need.
Bytes CompressEntry(Writer& w, const Bytes& output, const lz::FilterParams* filter, bool solid);

}  // namespace vlr::conf::rlz
