// Match finder over one contiguous buffer (history followed by the data being packed), in
// one of three shapes. Buckets (the fast levels): every 4-byte hash keeps its newest 5 or
// 10 positions side by side, newest first, with the first eight bytes at each, in one or
// two aligned cache lines: a search reads them instead of following links through a table
// of the window's size, and knows match lengths up to eight without touching the data. Hash chains: positions of 4-byte prefixes are chained newest first
// through a ring of the dictionary's size, so a search walks back at most `depth`
// candidates within the maximum distance. Binary trees (for the optimal parse): the
// positions of one 4-byte prefix form a search tree ordered by the bytes that follow, so a
// search meets the longer matches first and `depth` nodes go much further back than as
// many chain links; every position must then be inserted, in order. Two small head tables keep the newest position of every 3-byte and 2-byte
// prefix, because length-3 matches are only codable up to distance 32768 and length-2
// matches up to 256: the nearest occurrence is the one that counts.
//
// The buffer must be followed by at least 8 readable bytes (match lengths are measured
// 8 bytes at a time); lengths never reach past the limit given to a search.
#pragma once

#include <bit>
#include <cstring>
#include <vector>

#include "common/byte_order.h"
#include "common/compiler.h"
#include "common/types.h"

namespace vlr::pack {

struct MatchCandidates {
  u32 length = 0;     // longest match found of length >= 4 (0: none)
  u32 distance = 0;
  u32 distance3 = 0;  // a 3-byte match within 32768 (0: none)
  u32 distance2 = 0;  // a 2-byte match within 256 (0: none)
  // Every improvement on the way, lengths >= 4 increasing (the optimal parse uses them all:
  // lengths from the previous entry's + 1 up to this one go with this distance).
  u32 count = 0;
  u32 lengths[32];
  u32 distances[32];
};

enum class FinderShape { Buckets, Chains, Tree };

class MatchFinder {
 public:
  // buffer[0 .. size) is searchable; maxDistance bounds every distance. Buckets keep 5
  // positions per hash for a depth up to 5, else 10.
  void Init(const u8* buffer, u32 size, u32 maxDistance, u32 depth, u32 niceLength,
            u32 hashBits, FinderShape shape = FinderShape::Chains, bool shortMatches = true);

  void Insert(u32 pos);
  // Starts loading the table slots pos will use.
  void Prefetch(u32 pos) const {
    const u32 v = Get32(buf_ + pos);
    if (ways_ != 0) {
      const u32* b = buckets_ + static_cast<std::size_t>(Hash4(v)) * stride_;
      PrefetchBytes(b);
      PrefetchBytes(b + stride_ - 1);
    } else {
      PrefetchBytes(&head4_[Hash4(v)]);
    }
    if (short_) {
      PrefetchBytes(&head3_[Hash3(v)]);
      PrefetchBytes(&head2_[v & 0xFFFF]);
    }
  }
  // Bytes below limit may be read (they grow as the buffer fills).
  void SetLimit(u32 limit) { size_ = limit; }
  // The buffer's bytes moved down by delta: every position follows, those that fall below 0
  // are forgotten. For chains and trees delta must be a multiple of the ring (the window
  // rounded up to a power of two), so that every position keeps its slot.
  void Rebase(u32 delta);
  void BucketFind(u32 pos, u32 limit, MatchCandidates& out, bool insert);
  // The 3- and 2-byte heads take pos only once its first bytes are final: a 2-byte match
  // is taken from its head without a look at the data.
  void ShortPut(u32 pos, u32 v) {
    if (pos + 4 > size_) return;
    head3_[Hash3(v)] = pos;
    head2_[v & 0xFFFF] = pos;
  }
  static u64 Load64(const u8* p) {
    u64 v;
    std::memcpy(&v, p, 8);
    return v;
  }
  u32* Bucket(u32 prefix) const { return buckets_ + static_cast<std::size_t>(Hash4(prefix)) * stride_; }
  // Shifts the bucket's positions and stored bytes by one and puts pos in front (copies of
  // a constant size, which the compiler keeps inline).
  void BucketPut(u32* bucket, u32 pos, u64 bytes) const {
    u32 t[30];
    if (ways_ == 5) {
      std::memcpy(t, bucket, 15 * sizeof(u32));
      for (u32 k = 0; k < 3; ++k) std::memcpy(bucket + 5 * k + 1, t + 5 * k, 4 * sizeof(u32));
    } else {
      std::memcpy(t, bucket, 30 * sizeof(u32));
      for (u32 k = 0; k < 3; ++k) std::memcpy(bucket + 10 * k + 1, t + 10 * k, 9 * sizeof(u32));
    }
    bucket[0] = pos;
    bucket[ways_] = static_cast<u32>(bytes);
    bucket[2 * ways_] = static_cast<u32>(bytes >> 32);
  }
  // Searches matches for pos (limit: longest length allowed); inserts pos when asked.
  void Find(u32 pos, u32 limit, MatchCandidates& out, bool insert);
  // Search depth for the following calls (lazy look-ahead searches less once a good match
  // is in hand).
  void SetDepth(u32 depth) { depth_ = depth; }

  // Length of the common prefix of pos and pos - distance, at most limit.
  u32 MatchLength(u32 pos, u32 distance, u32 limit) const {
    const u8* a = buf_ + pos;
    const u8* b = a - distance;
    u32 len = 0;
    while (len < limit) {
      u64 x, y;
      std::memcpy(&x, a + len, 8);
      std::memcpy(&y, b + len, 8);
      const u64 diff = x ^ y;
      if (diff != 0) {
        len += static_cast<u32>(std::countr_zero(diff)) >> 3;
        return len < limit ? len : limit;
      }
      len += 8;
    }
    return limit;
  }

 private:
  static constexpr u32 kNone = 0xFFFFFFFFu;

  u32 Hash4(u32 v) const { return (v * 2654435761u) >> hashShift_; }
  // The nearest 3-byte and 2-byte matches (before pos enters the head tables).
  void FindShort(u32 pos, u32 limit, MatchCandidates& out) const;
  // Inserts pos into its tree; records the matches met on the way when out is given.
  void TreeInsert(u32 pos, u32 limit, MatchCandidates* out);
  static u32 Hash3(u32 v) { return ((v & 0xFFFFFF) * 2246822519u) >> 16; }

  const u8* buf_ = nullptr;
  u32 size_ = 0;
  u32 maxDistance_ = 0;
  u32 depth_ = 0;
  u32 nice_ = 0;
  u32 chainMask_ = 0;
  u32 hashShift_ = 0;
  bool tree_ = false;
  bool short_ = true;  // look for 2- and 3-byte matches (head2_, head3_)
  u32 ways_ = 0;  // buckets: positions per hash, 5 or 10 (0: chains or tree)
  u32 stride_ = 0;  // buckets: u32 slots per bucket, a whole number of cache lines
  u32* buckets_ = nullptr;  // buckets: the first, 64-byte aligned, inside head4_
  // Buckets: head4_ holds per hash ways_ positions, newest first, then the low and the high
  // halves of the first eight bytes at each of them (from buckets_ on, stride_ apart);
  // chain_ is unused. Tree: chain_ holds two
  // links a node.
  std::vector<u32> head4_, head3_, head2_, chain_;
};

}  // namespace vlr::pack
