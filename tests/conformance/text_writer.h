// A test-only writer of method 6 streams (format version 20), written from the stream
// layout and the model's rules alone: the keep bit, order and memory after the range
// coder's start, and every byte coded by a context model of its own making whose memory
// follows the same allocation rules (12-byte units, 38 size classes with last-in-first-out
// free lists, merging, cutting, the text area), so that it runs out of memory, and
// restarts, at the same byte as the decoder.
//
// It keeps everything as offsets into one byte vector and reads and writes the records
// field by field; it shares no code with the product's model or encoder. Slow, plain and
// meant to be read beside the rules.
#pragma once

#include <array>
#include <vector>

#include "conformance/bytes.h"
#include "conformance/lz_writer.h"

namespace vlr::conf::text {

class Writer {
 public:
  // The packed stream of one entry (a whole number of 32-bit words). keep: continue the
  // model of the previous entry (order and memory are then not written).
  Bytes Entry(const Bytes& data, bool keep, u32 order, u32 memoryMiB);
  u32 Restarts() const { return restarts_; }

 private:
  // ---- memory --------------------------------------------------------------------
  u32 R8(u32 at) const { return mem_[at]; }
  u32 R16(u32 at) const { return Get16(&mem_[at]); }
  u32 R32(u32 at) const { return Get32(&mem_[at]); }
  void W8(u32 at, u32 v) { mem_[at] = static_cast<u8>(v); }
  void W16(u32 at, u32 v) { Set16(&mem_[at], v); }
  void W32(u32 at, u32 v) { Set32(&mem_[at], v); }
  void InitMemory();
  void Insert(u32 block, u32 cls);
  u32 Remove(u32 cls);
  u32 UnitsToClass(u32 units) const { return unitsToClass_[units - 1]; }
  u32 AllocUnit();
  u32 AllocUnits(u32 units);
  u32 AllocRare(u32 cls);
  void Split(u32 block, u32 oldCls, u32 newCls);
  void Glue();
  u32 Expand(u32 block, u32 units);
  u32 Shrink(u32 block, u32 oldUnits, u32 newUnits);

  // ---- model ---------------------------------------------------------------------
  void RestartModel(u32 order);
  void EncodeByte(lz::RangeEncoder& rc, u32 symbol);
  void Rescale();
  void Update();
  u32 CreateSuccessors(bool skip, u32 t, u32 c);
  u32 ReduceOrder(u32 t, u32 c);
  u32 StateOf(u32 ctx, u32 symbol) const;  // in a context with several symbols
  void AfterSymbol();
  void OutOfMemory();

  Bytes mem_;
  u32 size_ = 0, end_ = 0;
  u32 text_ = 0, floor_ = 0, low_ = 0, high_ = 0;
  std::array<u32, 38> heads_{};
  u32 glueDelay_ = 0;
  std::array<u32, 38> classUnits_{};
  std::array<u32, 128> unitsToClass_{};

  bool started_ = false;
  u32 maxOrder_ = 0;
  u32 maxCtx_ = 0, minCtx_ = 0, found_ = 0;
  int orderFall_ = 0, runLength_ = 0, initRl_ = 0;
  u32 prevSuccess_ = 0, numMasked_ = 0, initEsc_ = 0;
  u32 escCount_ = 1;
  std::array<u32, 256> charMask_{};
  std::array<std::array<u32, 64>, 25> bin_{};
  struct See {
    u32 summ, shift, count;
  };
  std::array<std::array<See, 32>, 24> see_{};
  std::array<u32, 260> ns2Indx_{};
  u32 restarts_ = 0;
};

}  // namespace vlr::conf::text
