// Text model memory: units, size classes, free lists, merging and cutting (see model_memory.h).
#include "codec/text/model_memory.h"

#include <cstring>

#include "common/compiler.h"

namespace vlr::codec {

bool ModelMemory::Allocate(u32 size) {
  Free();
  // The block plus a unit in front (so that references start above 0) and the guard unit.
  base_ = static_cast<u8*>(AllocateLarge(static_cast<std::size_t>(size) + 2 * kUnitSize));
  if (base_ == nullptr) return false;
  size_ = size;
  std::memset(base_ + End(), 0, kUnitSize);  // the guard: no free-block stamp
  return true;
}

void ModelMemory::Free() {
  FreeLarge(base_);
  base_ = nullptr;
  size_ = 0;
}

void ModelMemory::Init() {
  std::memset(head_, 0, sizeof head_);
  mergeDelay_ = 0;
  textEnd = Bottom();
  unitsHigh = End();
  unitsFloor = unitsLow = End() - (size_ / 8 / kUnitSize) * 7 * kUnitSize;
}

u32 ModelMemory::FreeCount(u32 c) const {
  u32 n = 0;
  for (u32 b = head_[c]; b != 0; b = Word(b, 1)) ++n;
  return n;
}

void ModelMemory::Put(u32 block, u32 cls) {
  Word(block, 0) = kFreeStamp;
  Word(block, 1) = head_[cls];
  Word(block, 2) = kModelClassUnits[cls];
  head_[cls] = block;
}

u32 ModelMemory::Take(u32 cls) {
  const u32 block = head_[cls];
  head_[cls] = Word(block, 1);
  return block;
}

void ModelMemory::CopyUnits(u32 to, u32 from, u32 units) const {
  std::memcpy(base_ + to, base_ + from, static_cast<std::size_t>(units) * kUnitSize);
}

u32 ModelMemory::AllocContextUnit() {
  if (unitsHigh != unitsLow) return unitsHigh -= kUnitSize;
  if (head_[0] != 0) return Take(0);
  return AllocBlockSlow(0);
}

u32 ModelMemory::AllocBlock(u32 n) {
  const u32 cls = UnitsClass(n);
  if (head_[cls] != 0) return Take(cls);
  const u32 bytes = kModelClassUnits[cls] * kUnitSize;
  if (unitsHigh - unitsLow >= bytes) {
    const u32 block = unitsLow;
    unitsLow += bytes;
    return block;
  }
  return AllocBlockSlow(cls);
}

u32 ModelMemory::AllocBlockSlow(u32 cls) {
  if (mergeDelay_ == 0) {
    MergeFreeBlocks();
    if (head_[cls] != 0) return Take(cls);
  }
  for (u32 c = cls + 1; c < kClassCount; ++c) {
    if (head_[c] != 0) {
      const u32 block = Take(c);
      CutBlock(block, c, cls);
      return block;
    }
  }
  --mergeDelay_;
  const u32 bytes = kModelClassUnits[cls] * kUnitSize;
  if (unitsFloor - textEnd > bytes) return unitsFloor -= bytes;
  return 0;
}

void ModelMemory::CutBlock(u32 block, u32 oldClass, u32 newClass) {
  u32 rest = block + kModelClassUnits[newClass] * kUnitSize;
  u32 d = kModelClassUnits[oldClass] - kModelClassUnits[newClass];
  u32 i = UnitsClass(d);
  if (kModelClassUnits[i] != d) {
    Put(rest, i - 1);
    rest += kModelClassUnits[i - 1] * kUnitSize;
    d -= kModelClassUnits[i - 1];
  }
  Put(rest, UnitsClass(d));
}

u32 ModelMemory::GrowBlock(u32 block, u32 n) {
  const u32 oldClass = UnitsClass(n);
  if (oldClass == UnitsClass(n + 1)) return block;
  const u32 grown = AllocBlock(n + 1);
  if (grown == 0) return 0;
  CopyUnits(grown, block, n);
  Put(block, oldClass);
  return grown;
}

u32 ModelMemory::ShrinkBlock(u32 block, u32 oldN, u32 newN) {
  const u32 i0 = UnitsClass(oldN), i1 = UnitsClass(newN);
  if (i0 == i1) return block;
  if (head_[i1] != 0) {
    const u32 shrunk = Take(i1);
    CopyUnits(shrunk, block, newN);
    Put(block, i0);
    return shrunk;
  }
  CutBlock(block, i0, i1);
  return block;
}

void ModelMemory::MergeFreeBlocks() {
  // No free-block stamp can be read in the unused middle of the unit area.
  if (unitsLow != unitsHigh) base_[unitsLow] = 0;

  // Empty every list, joining each block with the free blocks right after it, into a work
  // list linked through the blocks' own next fields, in the order met.
  u32 first = 0, last = 0;
  for (u32 c = 0; c < kClassCount; ++c) {
    while (head_[c] != 0) {
      const u32 block = Take(c);
      if (Word(block, 2) == 0) continue;  // joined to a block before it
      for (;;) {
        const u32 after = block + Word(block, 2) * kUnitSize;
        if (Word(after, 0) != kFreeStamp) break;
        Word(block, 2) += Word(after, 2);
        Word(after, 2) = 0;
      }
      Word(block, 1) = 0;
      if (last != 0) {
        Word(last, 1) = block;
      } else {
        first = block;
      }
      last = block;
    }
  }

  // Hand the joined blocks out again in class sizes.
  for (u32 block = first, next = 0; block != 0; block = next) {
    next = Word(block, 1);
    u32 n = Word(block, 2);
    if (n == 0) continue;
    for (; n > kMaxUnits; n -= kMaxUnits, block += kMaxUnits * kUnitSize) Put(block, kClassCount - 1);
    u32 i = UnitsClass(n);
    if (kModelClassUnits[i] != n) {
      const u32 kept = kModelClassUnits[i - 1];
      Put(block + kept * kUnitSize, n - kept - 1);
      --i;
    }
    Put(block, i);
  }
  mergeDelay_ = 8192;
}

}  // namespace vlr::codec
