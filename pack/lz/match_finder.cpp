// Match finding over buckets, chains and binary trees (see match_finder.h).
#include "pack/lz/match_finder.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>

namespace vlr::pack {

void MatchFinder::Init(const u8* buffer, u32 size, u32 maxDistance, u32 depth, u32 niceLength,
                       u32 hashBits, FinderShape shape, bool shortMatches) {
  short_ = shortMatches;
  const bool tree = shape == FinderShape::Tree;
  tree_ = tree;
  ways_ = shape == FinderShape::Buckets ? (depth > 5 ? 10 : 5) : 0;
  stride_ = ways_ == 5 ? 16 : 32;
  buf_ = buffer;
  size_ = size;
  maxDistance_ = maxDistance;
  depth_ = depth;
  nice_ = niceLength;
  const u32 span = std::max<u32>(std::min(maxDistance, size), 1);
  const u32 ring = std::bit_ceil(span);

  chainMask_ = ring - 1;
  // About one head per two positions the window can hold, within the level's bounds: a
  // head table much smaller than the window fills the chains with unrelated strings.
  u32 bits = 12;
  while (bits < 22 && (u32{2} << bits) < span) ++bits;
  // Buckets hold several positions a hash: the level's size stands (smaller tables stay in
  // the cache).
  hashBits = ways_ != 0 ? std::min(bits, hashBits)
                        : std::max(std::min(bits, hashBits), std::min(bits, 16u));
  hashShift_ = 32 - hashBits;
  head3_.assign(u32{1} << 16, kNone);
  head2_.assign(u32{1} << 16, kNone);
  if (ways_ != 0) {
    // One bucket is one cache line (5 ways) or two (10 ways), aligned.
    head4_.assign((static_cast<std::size_t>(stride_) << hashBits) + 16, kNone);
    const auto at = reinterpret_cast<std::uintptr_t>(head4_.data());
    buckets_ = head4_.data() + ((64 - at % 64) % 64) / sizeof(u32);
    chain_.clear();
    return;
  }
  head4_.assign(u32{1} << hashBits, kNone);
  chain_.assign(tree ? 2 * static_cast<std::size_t>(ring) : ring, kNone);
  // A tree node is reused after `ring` positions: a match exactly that far back would
  // share its node with the position searching for it.
  if (tree && maxDistance_ >= ring) maxDistance_ = ring - 1;
}

void MatchFinder::TreeInsert(u32 pos, u32 limit, MatchCandidates* out) {
  const u32 v = Get32(buf_ + pos);
  const u32 h = Hash4(v);
  u32 cand = head4_[h];
  head4_[h] = pos;
  ShortPut(pos, v);
  u32* smaller = &chain_[2 * static_cast<std::size_t>(pos & chainMask_)];
  u32* larger = smaller + 1;
  u32 lenSmaller = 0, lenLarger = 0;  // common prefix with the last node on each side
  u32 best = 3;
  u32 depth = depth_;
  const u32 cut = std::min(limit, nice_);  // identical this far: the node is replaced
  for (;;) {
    if (cand == kNone || pos - cand > maxDistance_ || depth-- == 0) {
      *smaller = *larger = kNone;
      return;
    }
    u32* node = &chain_[2 * static_cast<std::size_t>(cand & chainMask_)];
    u32 len = std::min(lenSmaller, lenLarger);
    if (len < cut) len += MatchLength(pos + len, pos - cand, cut - len);
    if (out != nullptr && len > best && Get32(buf_ + cand) == v) {
      best = len;
      out->length = len;
      out->distance = pos - cand;
      if (out->count == 32) out->count = 31;
      out->lengths[out->count] = len;
      out->distances[out->count++] = pos - cand;
    }
    if (len >= cut) {
      if (cut == nice_) {
        // Equal as far as any comparison looks: pos takes cand's place, its subtrees
        // become pos's.
        *smaller = node[0];
        *larger = node[1];
      } else {
        // Cut short by the end of the data: the order of pos and cand is not known, so
        // cand and what hangs below it leave the tree (the tree stays ordered for the
        // searches that see more data later).
        *smaller = *larger = kNone;
      }
      return;
    }
    if (buf_[cand + len] < buf_[pos + len]) {
      *smaller = cand;
      smaller = node + 1;
      lenSmaller = len;
      cand = node[1];
    } else {
      *larger = cand;
      larger = node;
      lenLarger = len;
      cand = node[0];
    }
  }
}

void MatchFinder::Rebase(u32 delta) {
  auto move = [delta](std::vector<u32>& v) {
    for (u32& p : v) p = p == kNone || p < delta ? kNone : p - delta;
  };
  if (ways_ != 0) {
    // Positions only: the stored prefixes stay.
    const std::size_t buckets = (head4_.size() - 16) / stride_;
    for (std::size_t b = 0; b < buckets; ++b)
      for (u32 w = 0; w < ways_; ++w) {
        u32& p = buckets_[b * stride_ + w];
        p = p == kNone || p < delta ? kNone : p - delta;
      }
  } else {
    move(head4_);
    move(chain_);
  }
  move(head3_);
  move(head2_);
}

void MatchFinder::Insert(u32 pos) {
  if (ways_ != 0) {
    if (pos + 8 > size_) return;  // its bytes are not all final: it stays out
    const u32 v = Get32(buf_ + pos);
    PrefetchBytes(Bucket(Get32(buf_ + pos + 1)));
    BucketPut(Bucket(v), pos, Load64(buf_ + pos));
    ShortPut(pos, v);
    return;
  }
  if (tree_) {
    TreeInsert(pos, size_ - pos, nullptr);
    return;
  }
  const u32 v = Get32(buf_ + pos);
  const u32 h = Hash4(v);
  chain_[pos & chainMask_] = head4_[h];
  head4_[h] = pos;
  ShortPut(pos, v);
}

void MatchFinder::FindShort(u32 pos, u32 limit, MatchCandidates& out) const {
  const u32 v = Get32(buf_ + pos);
  if (limit >= 3) {
    const u32 c3 = head3_[Hash3(v)];
    if (c3 != kNone && pos - c3 <= 32768 && pos - c3 <= maxDistance_ &&
        (Get32(buf_ + c3) & 0xFFFFFF) == (v & 0xFFFFFF)) {
      out.distance3 = pos - c3;
      if (!tree_ && out.length == 0) {
        const u32 len = MatchLength(pos, pos - c3, limit);
        if (len >= 4) {
          out.length = len;
          out.distance = pos - c3;
          out.lengths[0] = len;
          out.distances[0] = pos - c3;
          out.count = 1;
        }
      }
    }
  }
  const u32 c2 = head2_[v & 0xFFFF];
  if (c2 != kNone && pos - c2 <= 256 && pos - c2 <= maxDistance_) out.distance2 = pos - c2;
}

void MatchFinder::BucketFind(u32 pos, u32 limit, MatchCandidates& out, bool insert) {
  const u32 v = Get32(buf_ + pos);
  const u64 v8 = Load64(buf_ + pos);
  u32* b = Bucket(v);
  const u32 v1 = Get32(buf_ + pos + 1);
  u32* b1 = Bucket(v1);
  PrefetchBytes(b1);
  PrefetchBytes(b1 + stride_ - 1);
  if (short_) {
    PrefetchBytes(&head3_[Hash3(v1)]);
    PrefetchBytes(&head2_[v1 & 0xFFFF]);
  }
  if (limit >= 2) {
    u32 best = 3;
    const u32 far = limit < 8 ? limit : 8;
    const u8* cur = buf_ + pos;
    for (u32 w = 0; w < ways_; ++w) {
      const u32 cand = b[w];
      if (cand == kNone || pos - cand > maxDistance_) break;
      // The first eight bytes stored with the position tell how long the match is up to
      // eight without touching the candidate's bytes; only one that may go further is
      // measured in the data.
      const u64 tag = b[ways_ + w] | static_cast<u64>(b[2 * ways_ + w]) << 32;
      const u64 diff = tag ^ v8;
      const u32 guess = diff == 0 ? 8 : static_cast<u32>(std::countr_zero(diff)) >> 3;
      u32 len;
      if (guess < far) {
        len = guess;  // stored bytes are final (see Insert): the length is known
      } else if (far < 8) {
        len = far;
      } else {
        if (best >= limit || (best >= 8 && buf_[cand + best] != cur[best])) continue;
        len = MatchLength(pos, pos - cand, limit);
      }
      if (len > best) {
        best = len;
        out.length = len;
        out.distance = pos - cand;
        out.lengths[out.count] = len;
        out.distances[out.count++] = pos - cand;
        if (len >= nice_ || len >= limit) break;
      }
    }
    if (short_) FindShort(pos, limit, out);
  }
  if (!insert || pos + 8 > size_) return;  // a position whose bytes are not final stays out
  BucketPut(b, pos, v8);
  if (short_) ShortPut(pos, v);
}

void MatchFinder::Find(u32 pos, u32 limit, MatchCandidates& out, bool insert) {
  out.length = out.distance = out.distance3 = out.distance2 = out.count = 0;
  if (ways_ != 0) {
    BucketFind(pos, limit, out, insert);
    return;
  }
  if (tree_) {
    if (limit < 2) return;
    FindShort(pos, limit, out);
    if (insert) TreeInsert(pos, size_ - pos, &out);
    // The tree compares up to the buffer's end and stops at the nice length: fit the
    // lengths to this search's limit, and follow the longest match to its real end.
    for (u32 m = 0; m < out.count; ++m) {
      if (out.lengths[m] >= limit) {
        out.lengths[m] = limit;
        out.count = m + 1;
      }
    }
    if (out.count > 0) {
      u32& last = out.lengths[out.count - 1];
      if (last >= nice_ && last < limit) last = MatchLength(pos, out.distances[out.count - 1], limit);
      out.length = last;
      out.distance = out.distances[out.count - 1];
    } else {
      out.length = 0;
    }
    if (out.length == 0 && out.distance3 != 0) {
      const u32 len = MatchLength(pos, out.distance3, limit);
      if (len >= 4) {
        out.length = out.lengths[0] = len;
        out.distance = out.distances[0] = out.distance3;
        out.count = 1;
      }
    }
    return;
  }
  const u32 v = Get32(buf_ + pos);
  const u32 h = Hash4(v);
  // The next position's head is needed soon: start its cache miss now.
  PrefetchBytes(&head4_[Hash4(Get32(buf_ + pos + 1))]);
  if (limit >= 2) {
    u32 best = 3;
    u32 cand = head4_[h];
    u32 depth = depth_;
    const u8* cur = buf_ + pos;
    while (cand != kNone && pos - cand <= maxDistance_ && depth-- > 0) {
      const u32 next = chain_[cand & chainMask_];
      if (next != kNone) {
        PrefetchBytes(buf_ + next + best);
        PrefetchBytes(&chain_[next & chainMask_]);
      }
      if (best < limit && buf_[cand + best] == cur[best] && Get32(buf_ + cand) == v) {
        const u32 len = MatchLength(pos, pos - cand, limit);
        if (len > best) {
          best = len;
          out.length = len;
          out.distance = pos - cand;
          if (out.count == 32) out.count = 31;  // keep the longest
          out.lengths[out.count] = len;
          out.distances[out.count++] = pos - cand;
          if (len >= nice_ || len >= limit) break;
        }
      }
      if (next == kNone || next >= cand) break;
      cand = next;
    }
    FindShort(pos, limit, out);
  }
  if (!insert) return;
  chain_[pos & chainMask_] = head4_[h];
  head4_[h] = pos;
  ShortPut(pos, v);
}

}  // namespace vlr::pack
