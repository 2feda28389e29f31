// The optimal parse of the version 20 LZ packer, levels 7 to 9 (see lz20_packer.h).
#include "pack/lz/lz20_packer.h"

namespace vlr::pack::lz20 {

// A node keeps one path, the cheapest so far, together with that path's repeat state. On equal
// cost the earlier path stays, so the order of the calls decides ties.
void Packer::Relax(u32 to, u32 cost, u32 from, Token token, const RepState& reps) {
  Node& n = nodes_[to];
  if (cost < n.cost) {
    n.cost = cost;
    n.from = from;
    n.token = token;
    n.reps = reps;
  }
}

void Packer::ParseOptimal(u32 end, std::vector<Token>& tokens, u32 maxTokens) {
  // A window adds at most 2048 tokens, one per byte, and then one long match, so 2049 free places
  // keep the block within maxTokens.
  while (next_ < end && tokens.size() + kOptWindow + 1 <= maxTokens) {
    const u32 start = next_;
    const u32 n = std::min(kOptWindow, end - start);
    // Node i stands for the first i bytes of the window being coded. Steps only lead forward, so
    // its cost is final when the loop reaches it.
    nodes_.assign(n + 1, Node{});
    nodes_[0].cost = 0;
    nodes_[0].reps = reps_;
    u32 stop = n;
    Choice longMatch;
    u32 covered = 0;  // window index up to which a long match found earlier reaches
    for (u32 i = 0; i < n && stop == n; ++i) {
      const u32 pos = start + i;
      InsertUpTo(pos);
      // Deep inside a long match a shallow search is enough: a path through these
      // positions rarely beats the match.
      finder_.SetDepth(i + 16 < covered ? std::min<u32>(lv_.depth, 8) : lv_.depth);
      // Measured to avail_, not to the window's end: a long match may run past the window, while
      // the steps between nodes are cut to room.
      const u32 limit = std::min<u32>(avail_ - pos, kMaxMatchLength);
      MatchCandidates mc;
      mc.length = mc.distance3 = mc.distance2 = mc.count = 0;
      const bool insert = inserted_ == pos;
      if (limit >= 2) finder_.Find(pos, limit, mc, insert);
      else if (insert) finder_.Insert(pos);
      if (insert) ++inserted_;
      // A match of 60 found at index 10 sets covered to 70, so indexes 11 to 53 get the shallow
      // search.
      if (mc.length > 32) covered = std::max(covered, i + mc.length);
      const Node& nd = nodes_[i];
      if (nd.cost == kInfinity) continue;
      const u32 cost = nd.cost;
      const RepState st = nd.reps;
      // This step is open at every position, so each node up to stop has a path to it.
      Relax(i + 1, cost + prices_.main[buf_[pos]], i, {buf_[pos], 1, 0}, st);
      if (st.rep[0] != 0 && st.rep[0] <= pos && buf_[pos] == buf_[pos - st.rep[0]])
        Relax(i + 1, cost + prices_.main[kSymCurrentByte], i,
              {static_cast<u16>(kSymCurrentByte), 1, st.rep[0]}, st);
      if (limit < 2) continue;
      const u32 room = n - i;
      // A long match ends the window here.
      if (mc.length >= lv_.nice) {
        u32 symbol = 0;
        const u32 price = ExplicitPrice(mc.length, mc.distance, symbol);
        if (price) {
          // EmitMatch compares this price with those of the repeat symbols and may switch to one;
          // it does not read the gain.
          longMatch = {mc.length, mc.distance, symbol, price, 1};
          stop = i;
          break;
        }
      }
      for (u32 k = 0; k < 4; ++k) {
        const u32 d = st.rep[k];
        if (d == 0 || d > pos) continue;
        bool seen = false;
        for (u32 j = 0; j < k; ++j) seen |= st.rep[j] == d;
        if (seen) continue;
        const u32 full = finder_.MatchLength(pos, d, limit);
        if (full >= lv_.nice) {
          longMatch = {full, d, kSymRepFirst + k, RepPriceAt(kSymRepFirst + k, d, full), 1};
          stop = i;
          break;
        }
        const u32 len = std::min(full, room);
        // Any shorter part of a repeat is a match too, and may lead to a cheaper path.
        for (u32 L = RepMatchMinLength(d); L <= len; ++L) {
          RepState ns = st;
          ns.lastDistance = d;
          ns.lastLength = L;
          ns.Push(d);
          Relax(i + L, cost + RepPriceAt(kSymRepFirst + k, d, L), i,
                {static_cast<u16>(kSymRepFirst + k), static_cast<u16>(L), d}, ns);
        }
      }
      if (stop != n) break;
      // This symbol carries neither length nor distance, so the match must hold for the whole last
      // length and fit into the window.
      if (st.lastLength != 0 && st.lastLength <= room && st.lastDistance <= pos &&
          finder_.MatchLength(pos, st.lastDistance, st.lastLength) == st.lastLength) {
        RepState ns = st;
        ns.Push(st.lastDistance);
        Relax(i + st.lastLength, cost + prices_.main[kSymRepeatLast], i,
              {static_cast<u16>(kSymRepeatLast), static_cast<u16>(st.lastLength),
               st.lastDistance},
              ns);
      }
      u32 symbol = 0;
      auto explicitAt = [&](u32 L, u32 d) {
        const u32 price = ExplicitPrice(L, d, symbol);
        if (!price) return;
        // An explicit match pushes its distance but leaves lastLength and lastDistance alone; only
        // repeats by index set those.
        RepState ns = st;
        ns.Push(d);
        Relax(i + L, cost + price, i, {static_cast<u16>(symbol), static_cast<u16>(L), d}, ns);
      };
      if (mc.distance2 && room >= 2) explicitAt(2, mc.distance2);
      if (mc.distance3 && room >= 3) explicitAt(3, mc.distance3);
      // Each candidate is offered only for lengths beyond the one before: with lengths 6 and 10,
      // the first serves 4 to 6 and the second 7 to 10.
      u32 shorter = 3;
      for (u32 m = 0; m < mc.count; ++m) {
        const u32 top = std::min(mc.lengths[m], room);
        const u32 d = mc.distances[m];
        const u32 dp = DistancePrice(d);
        RepState ns = st;
        ns.Push(d);
        for (u32 L = shorter + 1; L <= top; ++L) {
          const u32 price = LongLengthPrice(L, symbol) + dp;
          Relax(i + L, cost + price, i, {static_cast<u16>(symbol), static_cast<u16>(L), d}, ns);
        }
        shorter = mc.lengths[m];
      }
    }
    finder_.SetDepth(lv_.depth);
    // Walk the cheapest path back and emit it.
    path_.clear();
    // Each token is stored at the node where it ends, so the walk yields them last to first.
    for (u32 at = stop; at != 0; at = nodes_[at].from) path_.push_back(nodes_[at].token);
    for (auto it = path_.rbegin(); it != path_.rend(); ++it) tokens.push_back(*it);
    // Must come before EmitMatch: a long repeat names its distance by index into the state at
    // stop.
    reps_ = nodes_[stop].reps;
    next_ = start + stop;
    if (longMatch.length != 0) EmitMatch(longMatch, tokens);
  }
  // The rest of a nearly full block goes by the lazy rules.
  while (next_ < end && tokens.size() < maxTokens) {
    // Each round adds a single token and takes the choice of Best without looking ahead, so the
    // block can fill up exactly.
    Choice cur = Best(next_, end);
    if (cur.gain <= 0) EmitLiteral(tokens);
    else EmitMatch(cur, tokens);
  }
}

}  // namespace vlr::pack::lz20
