// Table build and code-length readers of the prefix codes (see huff_table.h).
#include "codec/coding/huff_table.h"
#include "common/compiler.h"

#include <cstdlib>
#include <cstring>

namespace vlr::codec {

HuffTable::~HuffTable() { FreeTable(*this); }

bool CreateTable(HuffTable& table, u32 symbolCount, u32 width) {
  FreeTable(table);
  if (width == 0 || width > 15 || symbolCount == 0 || symbolCount > kHuffMaxSymbols) return false;
  const u32 size = 1u << width;
  // 16-byte aligned blocks, sizes rounded up to a multiple of 16 as AllocateAligned wants.
  const std::size_t lengthBytes = (symbolCount * sizeof(u32) + 15) & ~std::size_t{15};
  const std::size_t lookupBytes = (size * sizeof(u16) + 15) & ~std::size_t{15};
  const std::size_t rootBytes = std::size_t{2} << kHuffRootBits;
  table.lengths = static_cast<u32*>(AllocateAligned(16, lengthBytes));
  table.lookup = static_cast<u16*>(AllocateAligned(16, lookupBytes));
  if (width > kHuffRootBits) table.root = static_cast<u16*>(AllocateAligned(16, rootBytes));
  if (table.lengths == nullptr || table.lookup == nullptr ||
      (width > kHuffRootBits && table.root == nullptr)) {
    FreeTable(table);
    return false;
  }
  std::memset(table.lengths, 0, lengthBytes);
  std::memset(table.lookup, 0, lookupBytes);
  if (table.root != nullptr) std::memset(table.root, 0, rootBytes);
  table.symbolCount = symbolCount;
  table.tableSize = size;
  table.width = width;
  return true;
}

void FreeTable(HuffTable& table) {
  FreeAligned(table.lengths);
  FreeAligned(table.lookup);
  FreeAligned(table.root);
  table.lengths = nullptr;
  table.lookup = nullptr;
  table.root = nullptr;
  table.symbolCount = table.tableSize = table.width = 0;
}

bool BuildTable(HuffTable& table) {
  const u32 w = table.width;
  u32 count[kHuffMaxLength + 1] = {};
  for (u32 s = 0; s < table.symbolCount; ++s) {
    const u32 len = table.lengths[s];
    if (len > kHuffMaxLength) return false;
    ++count[len];
  }
  for (u32 len = w + 1; len <= kHuffMaxLength; ++len)
    if (count[len] != 0) return false;
  // next[L]: first lookup entry of the codes of length L.
  u32 next[kHuffMaxLength + 2] = {};
  for (u32 len = 1; len <= w; ++len) next[len + 1] = next[len] + (count[len] << (w - len));
  if (next[w + 1] != table.tableSize) return false;
  // With a root, codes up to its width go into the root only and longer ones into the
  // full lookup; canonical order puts all the short codes first, so the root entries from
  // the first long code on are 0 and send lookups on.
  const bool rooted = table.root != nullptr;
  const u32 shift = rooted ? w - kHuffRootBits : 0;
  const u32 firstLong = rooted ? next[kHuffRootBits + 1] >> shift : 0;
  for (u32 s = 0; s < table.symbolCount; ++s) {
    const u32 len = table.lengths[s];
    if (len == 0) continue;
    const u16 entry = static_cast<u16>(len | (s << kHuffSymbolShift));
    const u32 span = 1u << (w - len);
    if (rooted && len <= kHuffRootBits) {
      u16* out = table.root + (next[len] >> shift);
      for (u32 i = 0; i < (span >> shift); ++i) out[i] = entry;
    } else {
      u16* out = table.lookup + next[len];
      for (u32 i = 0; i < span; ++i) out[i] = entry;
    }
    next[len] += span;
  }
  if (rooted)
    for (u32 i = firstLong; i < (1u << kHuffRootBits); ++i) table.root[i] = 0;
  return true;
}

bool ReadFixedLengths(HuffTable& table, BitReader& bits, u32 k) {
  for (u32 s = 0; s < table.symbolCount; ++s) table.lengths[s] = bits.Read(k);
  return BuildTable(table);
}

bool ReadPreCodeLengths(HuffTable& table, const HuffTable& preCode, BitReader& bits) {
  const u32 n = table.symbolCount;
  u32 i = 0;
  while (i < n) {
    const u32 sym = DecodeSymbol(preCode, bits);
    if (sym < 16) {
      table.lengths[i++] = sym;
      continue;
    }
    u32 run;
    u32 value = 0;
    if (sym == 16) {
      if (i == 0) return false;  // nothing to repeat
      run = 3 + bits.Read(2);
      value = table.lengths[i - 1];
    } else if (sym == 17) {
      run = 3 + bits.Read(3);
    } else {
      run = 11 + bits.Read(7);
    }
    if (run > n - i) run = n - i;  // the rest of a run past the last symbol is dropped
    for (u32 j = 0; j < run; ++j) table.lengths[i++] = value;
  }
  return BuildTable(table);
}

bool ReadDeltaLengths(HuffTable& table, BitReader& bits) {
  const u32 n = table.symbolCount;
  u32 len = bits.Read(4);
  table.lengths[0] = len;
  for (u32 s = 1; s < n; ++s) {
    // Peek the longest prefix (4 bits) once; each case skips what it used.
    const u32 p = bits.Peek(4);
    if ((p & 8) == 0) {
      bits.Skip(1);  // 0: same
    } else if ((p & 4) == 0) {
      bits.Skip(2);  // 10: +1
      len += 1;
    } else if ((p & 2) == 0) {
      bits.Skip(4);  // 1100: -1, 1101: +2
      len = (p & 1) ? len + 2 : len - 1;
    } else {
      bits.Skip(3);  // 111: explicit
      len = bits.Read(4);
    }
    table.lengths[s] = len;
  }
  return BuildTable(table);
}

}  // namespace vlr::codec
