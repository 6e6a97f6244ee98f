// The Shell sort that finishes the block sort's ranges: the small ones the quicksort leaves and
// the deep ones it gives up on, and a small block whole.
//
// Its comparisons are what the first attempt counts its effort by, so every way of sorting here
// makes the same comparisons in the same order and counts the same effort. The fast way reads
// what each comparison needs of a rotation once per range, into a key (ShellKey): the six bytes
// of its head and the long loop's first two steps. The sort then moves keys and compares them in
// a few wide steps; only rotations that agree that far read the block again.
#include <algorithm>
#include <cstring>

#include "internal/sort.h"
#include "internal/tables.h"
#include "internal/rotation_compare.h"

namespace zdx {

namespace {

using u128 = unsigned __int128;

// One step of the long loop at position i as a 96-bit number: byte 0, order number 0, byte 1,
// number 1, and so on, as the loop compares them. Comparing two such numbers compares the steps.
inline u128 stepKey(const CompressState& s, int32_t i) {
  using namespace rotation_compare_detail;
  const uint64_t b = bytesBE32(s.block + i);
  const uint64_t q = orderNumbers4(s.quadrant + i);
  const uint64_t high = (b >> 24) << 40 | (q & 0xFFFF) << 24 | ((b >> 16) & 0xFF) << 16 |
                        ((q >> 16) & 0xFFFF);
  const uint64_t low = ((b >> 8) & 0xFF) << 40 | ((q >> 32) & 0xFFFF) << 24 | (b & 0xFF) << 16 |
                       (q >> 48);
  return static_cast<u128>(high) << 48 | low;
}

// The rotation read from position i: its head (48 bits) and its first step (96) in `first`, but
// for the step's last order number, which leads `second` before the second step (96). So two keys
// agree in the head and the first step exactly when `first` and the top 16 bits of `second` do.
inline ShellKey readKey(const CompressState& s, int32_t i) {
  const int32_t step1 = i + 6;
  const u128 one = stepKey(s, step1);
  const u128 two = stepKey(s, nextStep(step1, s.last));
  return ShellKey{static_cast<u128>(rotationHead(s, i)) << 80 | one >> 16,
                  (one & 0xFFFF) << 96 | two};
}

// Past the keys, from the third step, for rotations at u and v that agree through both steps
// in their keys; the effort so far is `work`, and s.workDone holds it afterwards. Out of line,
// so that the key comparisons around it keep their values in registers.
[[gnu::noinline]] bool greaterPastKeys(CompressState& s, int64_t work, int32_t u, int32_t v) {
  const int32_t last = s.last;
  const int32_t step3u = nextStep(nextStep(u + 6, last), last);
  const int32_t step3v = nextStep(nextStep(v + 6, last), last);
  s.workDone = work + 2;
  ++s.longComparisons;
  return longLoopFrom(s, step3u, step3v, longLoopSteps(last) - 2);
}

// Whether the rotation at u (key ku) is greater than the one at v (key kv), counting the effort
// in `work` as the long loop does: a unit for each step that ends without a difference. Past the
// two steps in the keys, the loop goes on in the block.
inline bool keyGreater(CompressState& s, int64_t& work, const ShellKey& ku, const ShellKey& kv,
                       int32_t u, int32_t v) {
  if (ku.first != kv.first) return ku.first > kv.first;
  if (ku.second != kv.second) {
    if (((ku.second ^ kv.second) >> 96) == 0) ++work;  // the first step agreed
    return ku.second > kv.second;
  }
  const bool greater = greaterPastKeys(s, work, u, v);
  work = s.workDone;
  return greater;
}

// The passes of the Shell sort over n entries: increments from the largest below n down to 1,
// three insertions to each round and an effort check after each full round. A round cut short by
// the end of the entries ends the pass without a check. insert(i, h) inserts entry i among those
// h, 2h, ... before it; passed() says whether the effort bound has been passed.
template <typename Insert, typename Passed>
void shellPasses(int32_t n, Insert insert, Passed passed) {
  int hp = 0;
  while (incs[hp] < n) ++hp;
  for (--hp; hp >= 0; --hp) {
    const int32_t h = incs[hp];
    int32_t i = h;
    for (;;) {
      if (i >= n) break;
      insert(i++, h);
      if (i >= n) break;
      insert(i++, h);
      if (i >= n) break;
      insert(i++, h);
      if (passed()) return;
    }
  }
}

// On keys: the positions in zptr and their keys move together.
void sortOnKeys(CompressState& s, int32_t* ptr, int32_t n, int32_t d) {
  ShellKey* const keys = s.shellKeys;
  for (int32_t k = 0; k < n; ++k) keys[k] = readKey(s, ptr[k] + d);
  int64_t work = s.workDone;
  auto insert = [&](int32_t i, int32_t h) {
    const ShellKey kv = keys[i];
    const int32_t v = ptr[i];
    int32_t j = i;
    do {
      const int32_t u = ptr[j - h];
      if (!keyGreater(s, work, keys[j - h], kv, u + d, v + d)) break;
      keys[j] = keys[j - h];
      ptr[j] = u;
      j -= h;
    } while (j >= h);
    keys[j] = kv;
    ptr[j] = v;
  };
  auto passed = [&] {
    s.workDone = work;
    return effortPassed(s);
  };
  shellPasses(n, insert, passed);
  s.workDone = work;
}

// Reading the block for every comparison; the inserted rotation's head is read once.
void sortInPlace(CompressState& s, int32_t* ptr, int32_t n, int32_t d) {
  auto insert = [&](int32_t i, int32_t h) {
    const int32_t v = ptr[i];
    const uint64_t vHead = rotationHead(s, v + d);
    int32_t j = i;
    do {
      const int32_t u = ptr[j - h];
      const uint64_t uHead = rotationHead(s, u + d);
      if (uHead != vHead ? uHead < vHead : (++s.longComparisons, !fullGtUPastHead(s, u + d, v + d))) {
        break;
      }
      ptr[j] = u;
      j -= h;
    } while (j >= h);
    ptr[j] = v;
  };
  shellPasses(n, insert, [&] { return effortPassed(s); });
}

// Least of a[lo..hi] (lo <= hi) of n values: a table of the least of every run of 2^k blocks
// of 2^b values, and for blocks of more than one value the least from each value to its block's
// end and from its block's start, so that a query reads the table and two of those, or scans
// within one block. With b = 0 a query is two table reads, but the table is largest.
class RangeMin {
 public:
  // Entries (of 16 bits) that n values with blocks of 2^b take.
  static size_t Entries(int32_t n, int b) {
    const int32_t nb = Blocks(n, b);
    const size_t values = static_cast<size_t>(n) * (b == 0 ? 1 : 3);
    return values + static_cast<size_t>(Levels(nb)) * static_cast<size_t>(nb);
  }
  RangeMin(uint16_t* area, int32_t n, int b)
      : a_(area),
        toEnd_(b == 0 ? area : area + n),
        fromStart_(b == 0 ? area : area + 2 * static_cast<size_t>(n)),
        n_(n),
        b_(b),
        nb_(Blocks(n, b)),
        t_(area + static_cast<size_t>(n) * (b == 0 ? 1 : 3)) {}
  uint16_t* Values() { return a_; }
  void Build() {
    for (int32_t i = 0; i < nb_; ++i) {
      const int32_t lo = i << b_;
      const int32_t hi = std::min(n_, lo + (int32_t{1} << b_)) - 1;
      uint16_t m = a_[lo];
      for (int32_t k = lo; k <= hi; ++k) m = fromStart_[k] = std::min(m, a_[k]);
      t_[i] = m;
      m = a_[hi];
      for (int32_t k = hi; k >= lo; --k) m = toEnd_[k] = std::min(m, a_[k]);
    }
    const int levels = Levels(nb_);
    for (int k = 1; k < levels; ++k) {
      const uint16_t* below = Level(k - 1);
      uint16_t* level = Level(k);
      const int32_t half = int32_t{1} << (k - 1);
      for (int32_t i = 0; i + 2 * half <= nb_; ++i) level[i] = std::min(below[i], below[i + half]);
    }
  }
  uint16_t Least(int32_t lo, int32_t hi) const {
    const int32_t firstBlock = lo >> b_;
    const int32_t lastBlock = hi >> b_;
    if (firstBlock == lastBlock) {
      uint16_t m = a_[lo];
      for (int32_t k = lo + 1; k <= hi; ++k) m = std::min(m, a_[k]);
      return m;
    }
    uint16_t m = std::min(toEnd_[lo], fromStart_[hi]);
    if (lastBlock - firstBlock >= 2) {
      const int32_t from = firstBlock + 1;
      const int k = 31 - __builtin_clz(static_cast<unsigned>(lastBlock - from));
      const uint16_t* level = Level(k);
      m = std::min(m, std::min(level[from], level[lastBlock - (int32_t{1} << k)]));
    }
    return m;
  }

 private:
  static int32_t Blocks(int32_t n, int b) { return ((n - 1) >> b) + 1; }
  static int Levels(int32_t nb) { return 32 - __builtin_clz(static_cast<unsigned>(nb)); }
  const uint16_t* Level(int k) const { return t_ + static_cast<size_t>(k) * static_cast<size_t>(nb_); }
  uint16_t* Level(int k) { return t_ + static_cast<size_t>(k) * static_cast<size_t>(nb_); }
  uint16_t* const a_;
  uint16_t* const toEnd_;      // least from each value to its block's end
  uint16_t* const fromStart_;  // least from its block's start to each value
  const int32_t n_;
  const int b_;
  const int32_t nb_;
  uint16_t* const t_;
};

// x / h and x % h for x and h below 2^20, by a multiplication.
class Divisor {
 public:
  explicit Divisor(int32_t h) : h_(h), m_((uint64_t{1} << 42) / static_cast<uint64_t>(h) + 1) {}
  int32_t Mod(int32_t x) const {
    const auto q = static_cast<int32_t>((static_cast<uint64_t>(x) * m_) >> 42);
    return x - q * h_;
  }

 private:
  int32_t h_;
  uint64_t m_;
};

// Insertion sort of the indices seq[0..k-1] (one run's, offsets from its first index `base`),
// returning the effort its comparisons count: x is compared with every greater index before it,
// then with the greatest smaller one. Beside each index of the sorted part lies the effort of
// comparing it with the one before it (`gap`); the effort of x with the indices it passes, from
// the smallest up, is then the least so far of x's with the smallest and of their gaps.
template <typename Effort>
int64_t insertionEffort(const int32_t* seq, int32_t k, int32_t* sorted, uint16_t* gap,
                        Effort effort) {
  int64_t sum = 0;
  for (int32_t t = 0; t < k; ++t) {
    const int32_t x = seq[t];
    int32_t j = t;
    while (j > 0 && sorted[j - 1] > x) {
      sorted[j] = sorted[j - 1];
      gap[j] = gap[j - 1];
      --j;
    }
    sorted[j] = x;
    // Before, x's neighbours p (below) and q (above) were neighbours, and q's gap was the
    // least of the efforts p-x and x-q.
    const uint16_t toSmaller = j > 0 ? effort(sorted[j - 1], x) : 0;
    if (j < t) {
      const uint16_t qGap = gap[j + 1];
      const uint16_t toSmallest = j > 0 && toSmaller > qGap ? qGap : effort(x, sorted[j + 1]);
      uint16_t least = toSmallest;
      sum += toSmallest;
      for (int32_t m = j + 2; m <= t; ++m) {
        least = std::min(least, gap[m]);
        sum += least;
      }
      gap[j + 1] = toSmallest;
    }
    gap[j] = toSmaller;
    sum += toSmaller;
  }
  return sum;
}

// An upper bound of the effort of the Shell sort of a range of n rotations, from the efforts of
// neighbour pairs a[1..n-1] and where each index stands, pos[0..n-1]; once it passes `room`,
// more than `room`. Moves pos on, and uses chainNext (up to n entries) as work space.
//
// Each comparison counts at most the greatest neighbour effort, and only where the inserted
// rotation lies in a run of neighbours that count effort. An insertion compares the inserted
// rotation with each greater one before it in its chain and with one more, so a pass makes as
// many comparisons as its chains have inversions, and one more per rotation at most. The
// inversions of a sequence are no more than the sum of the distances each element moves when
// it is sorted (Diaconis and Graham), which follows from where each index stands before and
// after the pass, as the exact count finds it, without replaying any insertion.
int64_t effortBound(const uint16_t* a, int32_t n, int32_t* pos, int32_t* chainNext, int64_t room) {
  uint16_t most = 0;
  int64_t members = 0;  // rotations in runs
  for (int32_t r = 0; r < n; ++r) {
    most = std::max(most, a[r]);
    members += a[r] != 0 || (r + 1 < n && a[r + 1] != 0);
  }
  int64_t bound = 0;
  int hp = 0;
  while (incs[hp] < n) ++hp;
  for (--hp; hp >= 0; --hp) {
    const int32_t h = incs[hp];
    int64_t moved = 0;  // the distances moved, in places: h for each step along a chain
    if (h == 1) {
      for (int32_t r = 0; r < n; ++r) moved += std::abs(pos[r] - r);
    } else {
      const Divisor chainOf(h);
      for (int32_t c = 0; c < h; ++c) chainNext[c] = c;
      for (int32_t r = 0; r < n; ++r) {
        const int32_t c = chainOf.Mod(pos[r]);
        const int32_t p = chainNext[c];
        chainNext[c] = p + h;
        moved += std::abs(p - pos[r]);
        pos[r] = p;
      }
    }
    bound += static_cast<int64_t>(most) * (moved / h + members);
    if (bound > room) break;
  }
  return bound;
}

// With the order known beforehand: the effort of the Shell sort of a range,
// found from each rotation's index in the order instead of its bytes.
//
// A comparison counts effort only where the two rotations agree through their head and a step
// past it, that is where they share d + kUnitReach bytes; in the order those are the runs of
// neighbours sharing that much. A range without such a run counts nothing, whatever its
// comparisons, and is simply given its order. Within a run, the long loop of two rotations ends
// at the first position where their bytes or their order numbers differ, and both are in order
// along the sorted rotations: for rotations u < m < v it ends where the first of the loops of
// (u, m) and (m, v) ends. So the effort of comparing any two is the least effort of the
// neighbour pairs between them: the long loop runs once per neighbour pair, and a table gives
// the least over any stretch.
//
// Comparisons across a neighbour pair of no effort count nothing, so the effort of a pass is the
// sum, over the stretches of neighbours that count effort, of the insertion sorts of their
// members alone, chain by chain, in the order the pass finds them. Each pass leaves every chain
// sorted, so where each index stands after it follows without sorting. A range whose effort
// would pass the bound is replayed insertion by insertion instead, to stop where the Shell sort
// stops; so is one whose table does not fit the replay area or whose neighbours count more
// units than it holds, with the long loop for each comparison. The range is given its order
// afterwards, also when the bound is passed.
//
// But only whether the first attempt passes its limit shapes the stream, and a bound of a
// range's effort (effortBound) costs a fraction of the count: where the effort so far and the
// bound stay within the limit, the bound is counted instead. In records it is five times the
// effort, and the effort an eighth of the limit.
void replayForEffort(CompressState& s, int32_t lo, int32_t n, int32_t d) {
  int32_t* const ptr = s.zptr + lo;
  const int32_t* const rank = s.rotRank;
  const uint8_t* const shared = s.rotShared + lo;
  const int32_t reach = d + kUnitReach;
  // The range's order, from its rotations' indices, at the end of the replay area.
  int32_t* const order = reinterpret_cast<int32_t*>(s.replayArea) + (kReplayAreaBytes / sizeof(int32_t) - static_cast<size_t>(n));
  auto giveOrder = [&] { std::memcpy(ptr, order, sizeof(int32_t) * static_cast<size_t>(n)); };
  // Where the bound finds where each index stands: right after the neighbours' efforts, in the
  // part of the area that the suffix sort uses anyway.
  auto* const boundPos = reinterpret_cast<int32_t*>(s.replayArea + ((static_cast<size_t>(n) + 1) & ~size_t{1}));
  int32_t first = 1;
  while (first < n && shared[first] < reach) ++first;
  if (first == n) {
    for (int32_t i = 0; i < n; ++i) {
      if (i + 32 < n) __builtin_prefetch(rank + ptr[i + 32]);
      order[rank[ptr[i]] - lo] = ptr[i];
    }
    return giveOrder();
  }

  // The replay area, but for the order at its end: the table, then room for the passes'
  // positions and runs.
  const size_t bytesPerIndex = sizeof(uint64_t) + 6 * sizeof(int32_t) + sizeof(uint16_t);
  const size_t room = (kReplayAreaBytes - sizeof(int32_t) * static_cast<size_t>(n)) / sizeof(uint16_t);
  const size_t perIndex = bytesPerIndex / sizeof(uint16_t) + 1;
  const size_t need = static_cast<size_t>(n) * perIndex + 8;
  int blockBits = 0;
  if (need > room || RangeMin::Entries(n, 0) > room - need) blockBits = 3;
  while (blockBits < 6 && (need > room || RangeMin::Entries(n, blockBits) > room - need)) ++blockBits;
  const bool tableFits = need <= room && RangeMin::Entries(n, blockBits) <= room - need;
  RangeMin table(s.replayArea, n, blockBits);
  // The neighbours' efforts and the bound take less: the efforts, and where each index stands
  // and its chain's next place, beside the order. `valued`: the efforts fit there and in 16 bits.
  bool valued = (sizeof(uint16_t) + 3 * sizeof(int32_t)) * static_cast<size_t>(n) + 8 <= kReplayAreaBytes;
  for (int32_t i = 0; i < n; ++i) {
    if (i + 32 < n) __builtin_prefetch(rank + ptr[i + 32]);
    const int32_t r = rank[ptr[i]] - lo;
    order[r] = ptr[i];
    if (valued) boundPos[r] = i;
  }

  const int32_t steps = longLoopSteps(s.last);
  const int64_t workBefore = s.workDone;
  auto passed = [&] { return effortPassed(s); };
  bool anyEffort = false;
  if (valued) {
    uint16_t* const a = table.Values();
    a[0] = 0;
    constexpr int32_t kAhead = 8;  // the neighbours' bytes and numbers are asked for this early
    for (int32_t r = 1; r < n && valued; ++r) {
      if (r + kAhead < n && shared[r + kAhead] >= reach) {
        const int32_t ahead = order[r + kAhead] + d + 6;
        __builtin_prefetch(s.block + ahead);
        __builtin_prefetch(s.quadrant + ahead);
      }
      int64_t u = 0;
      if (shared[r] >= reach) {
        s.workDone = 0;
        longLoopFrom(s, order[r - 1] + d + 6, order[r] + d + 6, steps);
        u = s.workDone;
      }
      valued = u <= 0xFFFF;
      anyEffort |= u != 0;
      a[r] = static_cast<uint16_t>(u);
    }
    s.workDone = workBefore;
    if (valued && !anyEffort) return giveOrder();
  }

  // Only whether the first attempt passes its limit shapes the stream. Where the effort so far
  // and a bound of this range's stay within it, the bound is counted instead of the effort.
  if (valued && s.firstAttempt && !s.bExactEffort) {
    const int64_t room = s.workLimit - workBefore;
    const int64_t bound = effortBound(table.Values(), n, boundPos, boundPos + n, room);
    if (bound <= room) {
      s.workDone = workBefore + bound;
      s.bEffortBounded = true;
      return giveOrder();
    }
  }

  if (!(valued && tableFits)) {
    int64_t work = workBefore;
    int32_t* const v = ptr;
    for (int32_t i = 0; i < n; ++i) v[i] = rank[v[i]] - lo;
    auto insert = [&](int32_t i, int32_t h) {
      const int32_t x = v[i];
      const int32_t px = order[x] + d;
      int32_t j = i;
      do {
        const int32_t y = v[j - h];
        const int32_t py = order[y] + d;
        if (rotationHead(s, px) == rotationHead(s, py)) {
          s.workDone = work;
          longLoopFrom(s, py + 6, px + 6, steps);
          work = s.workDone;
        }
        if (y < x) break;
        v[j] = y;
        j -= h;
      } while (j >= h);
      v[j] = x;
    };
    shellPasses(n, insert, [&] {
      s.workDone = work;
      return passed();
    });
    s.workDone = work;
    return giveOrder();
  }

  // The rest of the area, past the table, 8-byte aligned.
  auto* const rest = reinterpret_cast<uint64_t*>(s.replayArea + ((RangeMin::Entries(n, blockBits) + 3) & ~size_t{3}));
  uint64_t* const keys = rest;
  auto* const pos = reinterpret_cast<int32_t*>(keys + n);  // where each index stands
  int32_t* const at = pos + n;                             // which index stands at each place
  int32_t* const bigRunOf = at + n;                        // each index's big run, or -1
  int32_t* const byRun = bigRunOf + n;                     // big runs' members by place
  int32_t* const chainNext = byRun + n;
  int32_t* const seq = chainNext + n;
  auto* const sortedGap = reinterpret_cast<uint16_t*>(seq + n);

  table.Build();
  const uint16_t* const a = table.Values();
  auto effortIn = [&](int32_t base) {
    return [&table, base](int32_t x, int32_t y) { return table.Least(base + x + 1, base + y); };
  };
  for (int32_t i = 0; i < n; ++i) {
    if (i + 32 < n) __builtin_prefetch(rank + ptr[i + 32]);
    pos[rank[ptr[i]] - lo] = i;
  }

  // Runs of more than kSmallRun members find theirs in order of place by one scan of the range
  // per pass; smaller ones sort theirs.
  constexpr int32_t kSmallRun = 32;
  int32_t nBig = 0;
  for (int32_t r = 0; r < n; ++r) bigRunOf[r] = -1;
  for (int32_t r = 1; r < n;) {
    if (a[r] == 0) {
      ++r;
      continue;
    }
    const int32_t base = r - 1;
    while (r < n && a[r] != 0) ++r;
    if (r - base > kSmallRun) {
      for (int32_t m = base; m < r; ++m) bigRunOf[m] = nBig;
      ++nBig;
    }
  }

  // A big run's members, seq[0..k-1] (offsets from base), in order of place: their effort in the
  // pass with increment h, chain by chain.
  auto runEffort = [&](int32_t base, int32_t k, int32_t h, const Divisor& chainOf) {
    int64_t sum = 0;
    auto chainOfMember = [&](int32_t m) { return chainOf.Mod(pos[base + seq[m]]); };
    if (h <= 2 * k) {
      // A stable counting sort by chain, into keys (as 32-bit offsets).
      auto* const grouped = reinterpret_cast<int32_t*>(keys);
      for (int32_t c = 0; c < h; ++c) chainNext[c] = 0;
      for (int32_t m = 0; m < k; ++m) ++chainNext[chainOfMember(m)];
      int32_t total = 0;
      for (int32_t c = 0; c < h; ++c) {
        const int32_t count = chainNext[c];
        chainNext[c] = total;
        total += count;
      }
      for (int32_t m = 0; m < k; ++m) grouped[chainNext[chainOfMember(m)]++] = seq[m];
      // chainNext[c] is now the end of chain c.
      int32_t from = 0;
      for (int32_t c = 0; c < h; ++c) {
        const int32_t to = chainNext[c];
        if (to - from > 1) {
          sum += insertionEffort(grouped + from, to - from, seq, sortedGap, effortIn(base));
        }
        from = to;
      }
      return sum;
    }
    for (int32_t m = 0; m < k; ++m) {
      keys[m] = static_cast<uint64_t>(chainOfMember(m)) << 40 | static_cast<uint64_t>(m) << 20 |
                static_cast<uint64_t>(seq[m]);
    }
    std::sort(keys, keys + k);
    for (int32_t m = 0; m < k;) {
      const uint64_t chain = keys[m] >> 40;
      int32_t count = 0;
      for (; m < k && keys[m] >> 40 == chain; ++m) {
        seq[count++] = static_cast<int32_t>(keys[m] & 0xFFFFF);
      }
      if (count > 1) sum += insertionEffort(seq, count, chainNext, sortedGap, effortIn(base));
    }
    return sum;
  };

  // A small run's members sorted by chain, and within a chain by place, at once.
  auto smallRunEffort = [&](int32_t base, int32_t k, const Divisor& chainOf) {
    for (int32_t m = 0; m < k; ++m) {
      const int32_t p = pos[base + m];
      const uint64_t key = static_cast<uint64_t>(chainOf.Mod(p)) << 40 |
                           static_cast<uint64_t>(p) << 20 | static_cast<uint64_t>(m);
      int32_t j = m;
      for (; j > 0 && keys[j - 1] > key; --j) keys[j] = keys[j - 1];
      keys[j] = key;
    }
    int64_t sum = 0;
    for (int32_t m = 0; m < k;) {
      const uint64_t chain = keys[m] >> 40;
      int32_t count = 0;
      for (; m < k && keys[m] >> 40 == chain; ++m) {
        seq[count++] = static_cast<int32_t>(keys[m] & 0xFFFFF);
      }
      if (count > 1) sum += insertionEffort(seq, count, chainNext, sortedGap, effortIn(base));
    }
    return sum;
  };

  int64_t effort = 0;
  int hp = 0;
  while (incs[hp] < n) ++hp;
  for (--hp; hp >= 0; --hp) {
    const int32_t h = incs[hp];
    const Divisor chainOf(h);
    // The big runs' members in order of place, run by run.
    if (nBig > 0) {
      for (int32_t r = 0; r < n; ++r) at[pos[r]] = r;
      int32_t fill = 0;
      for (int32_t r = 1; r < n;) {  // each big run's start in byRun
        if (a[r] == 0) {
          ++r;
          continue;
        }
        const int32_t base = r - 1;
        while (r < n && a[r] != 0) ++r;
        if (bigRunOf[base] >= 0) {
          chainNext[bigRunOf[base]] = fill;
          fill += r - base;
        }
      }
      for (int32_t p = 0; p < n; ++p) {
        const int32_t r = at[p];
        const int32_t run = bigRunOf[r];
        if (run >= 0) byRun[chainNext[run]++] = r;
      }
    }
    int32_t bigFrom = 0;
    for (int32_t r = 1; r < n;) {
      if (a[r] == 0) {
        ++r;
        continue;
      }
      const int32_t base = r - 1;
      while (r < n && a[r] != 0) ++r;
      const int32_t members = r - base;  // base .. r - 1
      if (members == 2) {
        if (chainOf.Mod(pos[base]) == chainOf.Mod(pos[base + 1])) effort += a[base + 1];
        continue;
      }
      if (members > kSmallRun) {
        for (int32_t m = 0; m < members; ++m) seq[m] = byRun[bigFrom + m] - base;
        bigFrom += members;
        effort += runEffort(base, members, h, chainOf);
      } else {
        effort += smallRunEffort(base, members, chainOf);
      }
    }
    // Each chain sorted: its indices, smallest first, take its places in turn. After the last
    // pass nothing asks where they stand.
    if (h == 1) break;
    for (int32_t c = 0; c < h; ++c) chainNext[c] = c;
    for (int32_t r = 0; r < n; ++r) {
      const int32_t c = chainOf.Mod(pos[r]);
      pos[r] = chainNext[c];
      chainNext[c] += h;
    }
  }

  if (!(s.firstAttempt && workBefore + effort > s.workLimit)) {
    s.workDone = workBefore + effort;
    return giveOrder();
  }
  if (s.bEffortBounded) {
    // The effort so far is only bounded, so whether the limit is passed, and where, is not
    // known; sortIt counts it all again exactly. The attempt stops here.
    s.workDone = int64_t{s.workLimit} + 1;
    return giveOrder();
  }

  // Insertion by insertion, to stop where the Shell sort stops.
  int64_t work = workBefore;
  uint16_t* const gap = reinterpret_cast<uint16_t*>(pos);
  int32_t* const v = ptr;
  for (int32_t i = 0; i < n; ++i) v[i] = rank[v[i]] - lo;
  auto tableEffort = [&](int32_t x, int32_t y) { return table.Least(x + 1, y); };
  auto insert = [&](int32_t i, int32_t h) {
    const int32_t x = v[i];
    int32_t j = i;
    while (j >= h && v[j - h] > x) {
      v[j] = v[j - h];
      gap[j] = gap[j - h];
      j -= h;
    }
    v[j] = x;
    const uint16_t toSmaller = j >= h ? tableEffort(v[j - h], x) : 0;
    if (j < i) {
      const uint16_t qGap = gap[j + h];
      const uint16_t toSmallest = j >= h && toSmaller > qGap ? qGap : tableEffort(x, v[j + h]);
      uint16_t least = toSmallest;
      int64_t sum = toSmallest;
      for (int32_t t = j + 2 * h; t <= i; t += h) {
        least = std::min(least, gap[t]);
        sum += least;
      }
      gap[j + h] = toSmallest;
      work += sum;
    }
    gap[j] = toSmaller;
    work += toSmaller;
  };
  shellPasses(n, insert, [&] {
    s.workDone = work;
    return passed();
  });
  s.workDone = work;
  giveOrder();
}

}  // namespace

void replayShellSort(CompressState& s, int32_t lo, int32_t hi, int32_t d) {
  const int32_t n = hi - lo + 1;
  if (n < 2) return;
  replayForEffort(s, lo, n, d);
}

void simpleSort(CompressState& s, int32_t lo, int32_t hi, int32_t d) {
  const int32_t n = hi - lo + 1;
  if (n < 2) return;
  // The keys hold two steps; a block so small that the loop may take fewer is sorted in place,
  // and so is a range longer than the key area.
  if (s.shellKeys != nullptr && n <= kShellKeyEntries && longLoopSteps(s.last) > 2) {
    sortOnKeys(s, s.zptr + lo, n, d);
  } else {
    sortInPlace(s, s.zptr + lo, n, d);
  }
}

}  // namespace zdx
