// Package-merge code lengths, canonical codes and the code-length transmissions.
#include "pack/coding/prefix_code.h"

#include <algorithm>
#include <cassert>

namespace vlr::pack {
namespace {

// One item of a package-merge list: a leaf (right < 0, left = symbol) or a package of two
// items of the list one level deeper.
struct Item {
  u64 weight;
  i32 left;
  i32 right;
};

// Walks an item down to its leaves and adds one to a symbol's length for each leaf reached, so a
// final length is the number of times the symbol occurs in the chosen items. Level 0 holds only
// leaves, which ends the recursion.
void Expand(const std::vector<std::vector<Item>>& lists, u32 level, u32 index, u8* lengths) {
  const Item& it = lists[level][index];
  if (it.right < 0) {
    ++lengths[it.left];
    return;
  }
  Expand(lists, level - 1, static_cast<u32>(it.left), lengths);
  Expand(lists, level - 1, static_cast<u32>(it.right), lengths);
}

// Huffman's construction over the sorted leaves with two queues (leaves, and the packages in
// the order they are made, whose weights never decrease); false when a length would exceed
// maxBits, which package-merge then settles.
bool HuffmanLengths(const std::vector<std::pair<u32, u32>>& leaves, u32 maxBits, u8* lengths) {
  const u32 m = static_cast<u32>(leaves.size());
  // Two symbols are needed to make a package, and the upper bound matches the fixed arrays: m
  // leaves and m - 1 packages fit in 2 * 320 nodes.
  if (m < 2 || m > 320) return false;
  // Nodes 0..m-1 are the leaves in sorted order, m.. the packages.
  u64 weight[2 * 320];
  u32 parent[2 * 320];
  for (u32 i = 0; i < m; ++i) weight[i] = leaves[i].first;
  u32 leaf = 0, pack = m, made = m;
  auto smallest = [&]() {
    // Both queues are in ascending order, so the smaller head is the minimum overall. On equal
    // weights the leaf goes first.
    if (leaf < m && (pack >= made || weight[leaf] <= weight[pack])) return leaf++;
    return pack++;
  };
  for (u32 k = 0; k + 1 < m; ++k) {
    const u32 a = smallest();
    const u32 b = smallest();
    weight[made] = weight[a] + weight[b];
    parent[a] = parent[b] = made;
    ++made;
  }
  u8 depth[2 * 320];
  depth[made - 1] = 0;
  // A package is made after its two children and so has a higher index. Walking down from the root
  // therefore finds the parent's depth already set.
  for (u32 node = made - 1; node-- > 0;) {
    depth[node] = static_cast<u8>(depth[parent[node]] + 1);
    if (node < m && depth[node] > maxBits) return false;
  }
  // Lengths are written only once all leaves have passed the limit, so a false return leaves the
  // array untouched.
  for (u32 i = 0; i < m; ++i) lengths[leaves[i].second] = depth[i];
  return true;
}

}  // namespace

void BuildCodeLengths(const u32* counts, u32 n, u32 maxBits, u8* lengths) {
  assert(n >= 2 && maxBits <= 16 && n <= (1u << maxBits));
  if (n <= 320) {
    std::vector<std::pair<u32, u32>> sorted;
    sorted.reserve(n);
    for (u32 s = 0; s < n; ++s) {
      lengths[s] = 0;
      if (counts[s] != 0) sorted.push_back({counts[s], s});
    }
    if (sorted.size() >= 2) {
      // Pairs sort by count, then by symbol, which makes the result deterministic for equal
      // counts.
      std::sort(sorted.begin(), sorted.end());
      if (HuffmanLengths(sorted, maxBits, lengths)) return;
    }
  }
  PackageMergeLengths(counts, n, maxBits, lengths);
}

void PackageMergeLengths(const u32* counts, u32 n, u32 maxBits, u8* lengths) {
  assert(n >= 2 && maxBits <= 16 && n <= (1u << maxBits));
  std::vector<Item> leaves;
  for (u32 s = 0; s < n; ++s) {
    lengths[s] = 0;
    if (counts[s] != 0) leaves.push_back({counts[s], static_cast<i32>(s), -1});
  }
  if (leaves.size() < 2) {
    // The decoders accept only complete codes: pair the symbol with a neighbour.
    const u32 s = leaves.empty() ? 0 : static_cast<u32>(leaves[0].left);
    lengths[s] = 1;
    // Symbol 5 is paired with symbol 4, while symbol 0 is paired with symbol 1, so the neighbour
    // stays within the alphabet.
    lengths[s == 0 ? 1 : s - 1] = 1;
    return;
  }
  std::stable_sort(leaves.begin(), leaves.end(),
                   [](const Item& a, const Item& b) { return a.weight < b.weight; });
  // Taking 2m - 2 items from the last list gives complete lengths for m leaves. Counts 1, 1, 2, 4
  // with maxBits 3 keep six items of weights 1, 1, 2, 2, 4, 4, which expand to lengths 3, 3, 2, 1.
  const std::size_t keep = 2 * leaves.size() - 2;
  std::vector<std::vector<Item>> lists;
  lists.push_back(leaves);
  if (lists[0].size() > keep) lists[0].resize(keep);
  for (u32 level = 1; level < maxBits; ++level) {
    const std::vector<Item>& prev = lists[level - 1];
    std::vector<Item> merged;
    merged.reserve(keep);
    std::size_t li = 0, pi = 0;
    while (merged.size() < keep) {
      // A package needs two items, so an unpaired last item of the previous list is dropped.
      const bool havePackage = pi + 1 < prev.size();
      const u64 pw = havePackage ? prev[pi].weight + prev[pi + 1].weight : 0;
      if (li < leaves.size() && (!havePackage || leaves[li].weight <= pw)) {
        merged.push_back(leaves[li++]);
      } else if (havePackage) {
        // Here left and right are positions in the previous list, not symbols, which is why Expand
        // goes down one level for them.
        merged.push_back({pw, static_cast<i32>(pi), static_cast<i32>(pi + 1)});
        pi += 2;
      } else {
        break;
      }
    }
    lists.push_back(std::move(merged));
  }
  const u32 top = maxBits - 1;
  // Relies on n <= 2^maxBits: with more leaves than that, the top list could hold fewer than keep
  // items.
  for (u32 i = 0; i < keep; ++i) Expand(lists, top, i, lengths);
}

void AssignCodes(const u8* lengths, u32 n, u32* codes) {
  u32 count[17] = {};
  for (u32 s = 0; s < n; ++s) ++count[lengths[s]];
  // Symbols without a code must not count, or they would push up the first code of length 1.
  count[0] = 0;
  u32 next[18] = {};
  u32 code = 0;
  for (u32 len = 1; len <= 16; ++len) {
    // The first code of a length follows the last one of the shorter length, with a zero appended.
    // Lengths 3, 3, 2, 1 give first codes 0, 10 and 110, so the symbols get 110, 111, 10 and 0.
    code = (code + count[len - 1]) << 1;
    next[len] = code;
  }
  for (u32 s = 0; s < n; ++s) codes[s] = lengths[s] ? next[lengths[s]]++ : 0;
}

u64 CodedBits(const u32* counts, const u8* lengths, u32 n) {
  u64 bits = 0;
  // Widened before the multiplication so that a large count cannot overflow 32 bits.
  for (u32 s = 0; s < n; ++s) bits += static_cast<u64>(counts[s]) * lengths[s];
  return bits;
}

void PrefixCode::Build(const u32* counts, u32 n, u32 maxBits) {
  lengths.assign(n, 0);
  codes.assign(n, 0);
  BuildCodeLengths(counts, n, maxBits, lengths.data());
  AssignCodes(lengths.data(), n, codes.data());
}

// Must charge the same widths as WriteDeltaLengths puts out. Lengths 3, 3, 4, 2 cost 4 + 1 + 2 + 7
// = 14 bits.
u64 DeltaLengthsBits(const u8* lengths, u32 n) {
  u64 bits = 4;
  for (u32 s = 1; s < n; ++s) {
    const int d = lengths[s] - lengths[s - 1];
    bits += d == 0 ? 1 : d == 1 ? 2 : (d == -1 || d == 2) ? 4 : 7;
  }
  return bits;
}

void WriteDeltaLengths(BitWriter& out, const u8* lengths, u32 n) {
  out.Put(lengths[0], 4);
  for (u32 s = 1; s < n; ++s) {
    // Differences without a short code send the length itself in four bits, so lengths must not
    // exceed 15 here.
    const int d = lengths[s] - lengths[s - 1];
    if (d == 0) out.Put(0b0, 1);
    else if (d == 1) out.Put(0b10, 2);
    else if (d == -1) out.Put(0b1100, 4);
    else if (d == 2) out.Put(0b1101, 4);
    else out.Put((0b111u << 4) | lengths[s], 7);
  }
}

void PreCodedLengths::Add(const u8* lengths, u32 n) {
  auto emit = [this](u8 sym, u8 extra) {
    symbols_.push_back(sym);
    extras_.push_back(extra);
    ++counts_[sym];
  };
  u32 i = 0;
  while (i < n) {
    const u8 len = lengths[i];
    u32 run = 1;
    while (i + run < n && lengths[i + run] == len) ++run;
    i += run;
    if (len == 0) {
      while (run >= 11) {
        // A run of 140 zeros becomes symbol 18 with extra 127 (138 zeros) and two literal zeros.
        const u32 r = std::min<u32>(run, 138);
        emit(18, static_cast<u8>(r - 11));
        run -= r;
      }
      if (run >= 3) {
        emit(17, static_cast<u8>(run - 3));
        run = 0;
      }
      while (run-- > 0) emit(0, 0);
    } else {
      // A repeat refers to the length before it, so the first of a run goes out literally. Nine
      // equal lengths become one literal, a repeat of 6 and two more literals.
      emit(len, 0);
      --run;
      while (run >= 3) {
        const u32 r = std::min<u32>(run, 6);
        emit(16, static_cast<u8>(r - 3));
        run -= r;
      }
      while (run-- > 0) emit(len, 0);
    }
  }
}

// Call it after the last Add: later runs would be missing from both the pre-code and bits_.
void PreCodedLengths::Finish() {
  code_.Build(counts_, kPreCodeSymbols, kMaxPreCodeBits);
  static constexpr u8 kExtraBits[kPreCodeSymbols] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                                     0, 0, 0, 0, 0, 0, 2, 3, 7};
  bits_ = kPreCodeSymbols * 4;
  for (u32 s = 0; s < kPreCodeSymbols; ++s)
    bits_ += static_cast<u64>(counts_[s]) * (code_.lengths[s] + kExtraBits[s]);
}

void PreCodedLengths::Write(BitWriter& out) const {
  for (u32 s = 0; s < kPreCodeSymbols; ++s) out.Put(code_.lengths[s], 4);
  for (std::size_t i = 0; i < symbols_.size(); ++i) {
    // The extra-bit widths here must agree with kExtraBits in Finish, or Bits would no longer
    // match what is written.
    const u8 sym = symbols_[i];
    code_.Put(out, sym);
    if (sym == 16) out.Put(extras_[i], 2);
    else if (sym == 17) out.Put(extras_[i], 3);
    else if (sym == 18) out.Put(extras_[i], 7);
  }
}

}  // namespace vlr::pack
