// ModelMemory: the one block of memory in which the text model keeps its contexts and
// symbol statistics.
//
// Layout, bottom to top: a text area that grows upward from the bottom (the bytes coded so
// far, which successors point into while no context exists for them yet), then an area of
// 12-byte units. The unit area is handed out from both ends of its free part: state arrays
// upward from `unitsLow`, context units downward from `unitsHigh`. When those meet, blocks
// come from 38 size classes with last-in-first-out free lists, from larger blocks cut to
// size, and finally from the top of the text area (`unitsFloor` moves down). Every
// allocation rule below decides when the memory runs out, and the model restarts at that
// symbol, so the rules (and the 12-byte unit) are part of the format: a decoder that
// allocates differently restarts elsewhere and decodes garbage from there on.
//
// References are 32-bit offsets from `Base()`; the block itself starts at offset 12, so 0
// means none and the numeric order of references follows the order of addresses (the text
// area lies below the unit area). One unit past the end of the block is a guard whose first
// word is never a free-block stamp, so merging stops there.
//
// A free block starts with a 12-byte header: stamp 0xFFFFFFFF, reference to the next free
// block of its list, size in units. Merging (`MergeFreeBlocks`) joins free blocks that lie
// side by side; it runs when a slow allocation finds the merge delay at 0 and then sets the
// delay to 8192, which each further fall-back to the text area counts down.
//
// Nothing here trusts the compressed stream: sizes come from the model's own records.
#pragma once

#include <array>

#include "common/types.h"

namespace vlr::codec {

inline constexpr u32 kModelClassCount = 38;
inline constexpr u32 kModelMaxUnits = 128;  // units of the largest class

// Units of each size class.
inline constexpr u8 kModelClassUnits[kModelClassCount] = {
    1,  2,  3,  4,  6,  8,  10, 12, 15, 18, 21, 24,  28,  32,  36,  40,  44,  48,  52,
    56, 60, 64, 68, 72, 76, 80, 84, 88, 92, 96, 100, 104, 108, 112, 116, 120, 124, 128};

// The smallest class holding at least n units, at index n - 1 (n = 1..128).
inline constexpr std::array<u8, kModelMaxUnits> kModelUnitsClass = [] {
  std::array<u8, kModelMaxUnits> t{};
  u32 c = 0;
  for (u32 n = 1; n <= kModelMaxUnits; ++n) {
    if (kModelClassUnits[c] < n) ++c;
    t[n - 1] = static_cast<u8>(c);
  }
  return t;
}();

class ModelMemory {
 public:
  static constexpr u32 kUnitSize = 12;
  static constexpr u32 kFreeStamp = 0xFFFFFFFFu;

  static constexpr u32 kClassCount = kModelClassCount;
  static constexpr u32 kMaxUnits = kModelMaxUnits;
  static u32 UnitsClass(u32 n) { return kModelUnitsClass[n - 1]; }
  static u32 ClassUnits(u32 c) { return kModelClassUnits[c]; }

  ModelMemory() = default;
  ~ModelMemory() { Free(); }
  ModelMemory(const ModelMemory&) = delete;
  ModelMemory& operator=(const ModelMemory&) = delete;

  // Replaces the block by one of `size` bytes (a positive multiple of 96 up to 1023 MiB).
  // The contents are not cleared: the pages are touched only as the model uses them. False
  // when out of memory; the block is then gone (Size() is 0).
  bool Allocate(u32 size);
  void Free();
  u32 Size() const { return size_; }

  // The state right after a model start: all free lists empty, merge delay 0, the text area
  // empty, the unit area the upper 7/8 of the block (rounded down to whole units) unused.
  void Init();

  u8* Base() const { return base_; }
  template <typename T>
  T* At(u32 ref) const {
    return reinterpret_cast<T*>(base_ + ref);
  }
  u32 Ref(const void* p) const { return static_cast<u32>(static_cast<const u8*>(p) - base_); }
  u32 Bottom() const { return kUnitSize; }  // reference of the block's first byte
  u32 End() const { return kUnitSize + size_; }

  // All return a reference, 0 when the memory is exhausted.
  u32 AllocContextUnit();
  u32 AllocBlock(u32 n);  // at least n units (class UnitsClass(n))
  // A block of n + 1 units holding the first n units of `block` (which then goes back to
  // its class); `block` itself when its class has room. On failure `block` is untouched.
  u32 GrowBlock(u32 block, u32 n);
  // A block of newN units holding the first newN units of `block` (oldN units).
  u32 ShrinkBlock(u32 block, u32 oldN, u32 newN);
  void FreeBlock(u32 block, u32 cls) { Put(block, cls); }

  // Boundaries (references). The model writes the text area through textEnd.
  u32 textEnd = 0;     // next free byte of the text area
  u32 unitsFloor = 0;  // bottom of the unit area; bounds the text area
  u32 unitsLow = 0;    // next unit handed out upward (state arrays)
  u32 unitsHigh = 0;   // lowest unit handed out downward (contexts)

  // For the tests: the front block of class c (0 when empty) and the length of its list.
  u32 FreeFront(u32 c) const { return head_[c]; }
  u32 FreeCount(u32 c) const;

 private:

  u32& Word(u32 ref, u32 index) const { return reinterpret_cast<u32*>(base_ + ref)[index]; }
  void Put(u32 block, u32 cls);  // stamp, link in front of the class's list, size
  u32 Take(u32 cls);             // the front block of a non-empty list
  u32 AllocBlockSlow(u32 cls);
  void CutBlock(u32 block, u32 oldClass, u32 newClass);
  void MergeFreeBlocks();
  void CopyUnits(u32 to, u32 from, u32 units) const;

  u8* base_ = nullptr;  // allocation; the block starts kUnitSize bytes in
  u32 size_ = 0;        // bytes of the block
  u32 head_[kClassCount];  // front of each free list (set by Init)
  u32 mergeDelay_ = 0;  // slow allocations left before the next merge may run
};

}  // namespace vlr::codec
