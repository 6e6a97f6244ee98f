// Block sorting: the sorted order of all rotations of the block, within a bounded effort on the
// first attempt and after a randomisation on the second.
//
// Blocks of up to kSmallBlockLast + 1 bytes are Shell-sorted whole. Larger ones are distributed by
// their first two bytes into 65,536 small buckets; the 256 big buckets are then finished smallest
// first. Each finished big bucket gives its positions 16-bit order numbers (`quadrant`) that cut
// later long comparisons short, and hands its order to the small buckets that end in its byte.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <utility>

#include "internal/sort.h"
#include "internal/tables.h"
#include "internal/rotation_compare.h"

namespace zdx {

namespace {

inline uint8_t med3(uint8_t a, uint8_t b, uint8_t c) {
  if (a > b) std::swap(a, b);
  if (b > c) {
    b = c;
    if (a > b) b = a;
  }
  return b;
}

inline void vswap(int32_t* zptr, int32_t p1, int32_t p2, int32_t n) {
  while (n > 0) {
    std::swap(zptr[p1], zptr[p2]);
    ++p1;
    ++p2;
    --n;
  }
}

// Makes room for one more pending range: the stack doubles, so ranges are taken exactly as with
// an unbounded stack. Returns false when the memory is refused.
bool growStack(CompressState& s) {
  const int32_t newSize = s.qsStackSize * 2;
  auto* bigger = static_cast<QsRange*>(s.pfnAlloc(sizeof(QsRange) * static_cast<size_t>(newSize)));
  if (bigger == nullptr) return false;
  std::memcpy(bigger, s.qsStack, sizeof(QsRange) * static_cast<size_t>(s.qsStackSize));
  s.pfnFree(s.qsStack);
  s.qsStack = bigger;
  s.qsStackSize = newSize;
  return true;
}

// How many bytes from depth d every rotation of zptr[lo..hi] shares with the first, up to
// `most` (at most 8). At a depth of 10 at most, the word loads end within the overshoot.
int32_t sharedBytes(const unsigned char* block, const int32_t* zptr, int32_t lo, int32_t hi,
                    int32_t d, int32_t most) {
  using rotation_compare_detail::bytesBE64;
  const uint64_t first = bytesBE64(block + zptr[lo] + d);
  uint64_t differ = 0;
  for (int32_t k = lo + 1; k <= hi; ++k) {
    differ |= first ^ bytesBE64(block + zptr[k] + d);
    if ((differ >> 56) != 0) return 0;
  }
  const int32_t shared = differ == 0 ? 8 : __builtin_clzll(differ) / 8;
  return std::min(shared, most);
}

// Where partition3 leaves its regions: [lo, ltLo) equal, [ltLo, unLo) smaller,
// (unHi, gtHi] greater, (gtHi, hi] equal.
struct Partition {
  int32_t ltLo, unLo, unHi, gtHi;
};

// Three-way partition of zptr[lo..hi] on the byte at depth d, around the median of the first,
// last and middle entries' bytes. Each scan keeps the entries equal to the pivot at its end of
// the range; whether an entry is equal or on the scan's side is as likely one way as the other,
// so that step swaps by a mask instead of a branch (an entry on the scan's side swaps with
// itself). Entries move exactly as the scans by branches move them. Out of line, so that its
// indices stay in registers rather than sharing them with the quicksort's loop.
[[gnu::noinline]] Partition partition3(int32_t* zptr, const unsigned char* block, int32_t lo,
                                       int32_t hi, int32_t d) {
  const unsigned char* const at = block + d;
  const int med = med3(at[zptr[lo]], at[zptr[hi]], at[zptr[(lo + hi) >> 1]]);
  int32_t unLo = lo;
  int32_t ltLo = lo;
  int32_t unHi = hi;
  int32_t gtHi = hi;
  for (;;) {
    while (unLo <= unHi) {
      const int32_t x = zptr[unLo];
      const int b = at[x];
      if (b > med) break;
      const int32_t t = zptr[ltLo];
      const int32_t eq = b == med;
      const int32_t flip = (x ^ t) & -eq;
      zptr[unLo] = x ^ flip;
      zptr[ltLo] = t ^ flip;
      ltLo += eq;
      ++unLo;
    }
    while (unLo <= unHi) {
      const int32_t x = zptr[unHi];
      const int b = at[x];
      if (b < med) break;
      const int32_t t = zptr[gtHi];
      const int32_t eq = b == med;
      const int32_t flip = (x ^ t) & -eq;
      zptr[unHi] = x ^ flip;
      zptr[gtHi] = t ^ flip;
      gtHi -= eq;
      --unHi;
    }
    if (unLo > unHi) break;
    std::swap(zptr[unLo], zptr[unHi]);
    ++unLo;
    --unHi;
  }
  return {ltLo, unLo, unHi, gtHi};
}

}  // namespace

// Three-way radix quicksort of zptr[lo..hi] on the byte at depth d, with an explicit stack of
// pending ranges. Each partition pushes the smaller range, the equal range one byte deeper and
// then the greater range, which is therefore taken next.
void qSort3(CompressState& s, int32_t loSt, int32_t hiSt, int32_t dSt) {
  int32_t* const zptr = s.zptr;
  const unsigned char* const block = s.block;
  int32_t sp = 0;

  auto push = [&](int32_t lo, int32_t hi, int32_t d) {
    if (sp == s.qsStackSize && !growStack(s)) return false;
    s.qsStack[sp++] = QsRange{lo, hi, d};
    if (sp > s.qsStackHighWater) s.qsStackHighWater = sp;
    return true;
  };
  auto fail = [&] { s.error = CodecError::NoMemory; };

  if (!push(loSt, hiSt, dSt)) return fail();

  while (sp > 0) {
    const QsRange r = s.qsStack[--sp];
    const int32_t lo = r.lo;
    const int32_t hi = r.hi;
    int32_t d = r.d;

    // A partition on a byte that every entry has moves nothing and takes the same range one
    // byte deeper next; bytes the whole range shares are passed over at once instead, as far
    // as the depth at which the range would go to the Shell sort.
    if (hi - lo >= kQsortSmall && d <= kQsortMaxDepth) {
      d += sharedBytes(block, zptr, lo, hi, d, kQsortMaxDepth + 1 - d);
    }
    if (hi - lo < kQsortSmall || d > kQsortMaxDepth) {
      // Once the Shell sort has made many long comparisons, or at once where the block before
      // needed it, the first attempt finds the order and the Shell sort only replays it.
      if (s.longComparisons >= s.orderAt) findRotationOrder(s);
      if (d > kQsortMaxDepth) s.deepEntries += hi - lo + 1;
      if (s.bOrderKnown) {
        replayShellSort(s, lo, hi, d);
      } else {
        simpleSort(s, lo, hi, d);
      }
      if (effortPassed(s)) return;
      continue;
    }

    const Partition p = partition3(zptr, block, lo, hi, d);
    const int32_t ltLo = p.ltLo, unLo = p.unLo, unHi = p.unHi, gtHi = p.gtHi;

    if (gtHi < ltLo) {  // every entry had the pivot byte
      if (!push(lo, hi, d + 1)) return fail();
      continue;
    }

    int32_t n = std::min(ltLo - lo, unLo - ltLo);
    vswap(zptr, lo, unLo - n, n);
    int32_t m = std::min(hi - gtHi, gtHi - unHi);
    vswap(zptr, unLo, hi - m + 1, m);

    n = lo + unLo - ltLo - 1;
    m = hi - (gtHi - unHi) + 1;
    if (!push(lo, n, d) || !push(n + 1, m - 1, d + 1) || !push(m, hi, d)) return fail();
  }
}

namespace {

// How many bytes, up to kSharedCap, the rotations at a and b share. The block's overshoot
// serves the word loads of rotations that start far enough before its end.
int32_t sharedPrefix(const unsigned char* block, int32_t n, int32_t a, int32_t b) {
  using rotation_compare_detail::bytesBE64;
  static_assert(kSharedCap == 24 && kOvershoot >= kSharedCap - 4);
  if (a <= n - 4 && b <= n - 4) {
    for (int32_t at = 0; at < kSharedCap; at += 8) {
      const uint64_t differ = bytesBE64(block + a + at) ^ bytesBE64(block + b + at);
      if (differ != 0) return at + __builtin_clzll(differ) / 8;
    }
    return kSharedCap;
  }
  for (int32_t at = 0; at < kSharedCap; ++at) {
    if (block[(a + at) % n] != block[(b + at) % n]) return at;
  }
  return kSharedCap;
}

}  // namespace

namespace {

// Replaces the permutation p[0..n-1] by its inverse: walking along a cycle, each entry takes the
// one it was reached from, marked by its complement until the end. One walk reads where the next
// step goes before it can take it, so several walks go on at once, from starts taken in turn,
// each asking early for the entry of its next step. A walk that reaches an entry already taken
// ends there: the walk that took it came the same way. The entry at a walk's start is taken by
// the walk that comes to it.
void invertPermutation(int32_t* p, int32_t n) {
  constexpr int kWalks = 16;
  int32_t from[kWalks];
  int32_t at[kWalks];
  int32_t start = 0;
  auto begin = [&](int k) {
    while (start < n) {
      const int32_t i = start++;
      if (p[i] >= 0) {
        from[k] = i;
        at[k] = p[i];
        __builtin_prefetch(p + at[k]);
        return true;
      }
    }
    return false;
  };
  int walks = 0;
  while (walks < kWalks && begin(walks)) ++walks;
  while (walks > 0) {
    for (int k = 0; k < walks;) {
      const int32_t next = p[at[k]];
      if (next >= 0) {
        p[at[k]] = ~from[k];
        from[k] = at[k];
        at[k] = next;
        __builtin_prefetch(p + next);
        ++k;
      } else if (begin(k)) {
        ++k;
      } else {
        --walks;
        from[k] = from[walks];
        at[k] = at[walks];
      }
    }
  }
  for (int32_t i = 0; i < n; ++i) p[i] = ~p[i];
}

}  // namespace

// Each position's index in the order and the prefixes neighbours share: the order is found in
// the memory of the indices, read for the shared prefixes, and turned into them in place. Not
// found when the areas are refused, two rotations are equal or the suffix sort has no room; the
// first attempt then sorts as it always has.
void findRotationOrder(CompressState& s) {
  s.bOrderTried = true;
  s.orderAt = INT64_MAX;
  if (!obtainOrderAreas(s)) return;
  const int32_t n = s.last + 1;
  int32_t* const order = s.rotRank;
  const SuffixSortWork work{s.rotShared, reinterpret_cast<uint8_t*>(s.replayArea), kReplayAreaBytes};
  if (!sortRotationsBySuffixes(s.block, n, order, work)) return;
  s.rotShared[0] = 0;
  constexpr int32_t kAhead = 8;  // the rotations' bytes are asked for this early
  for (int32_t k = 1; k < n; ++k) {
    if (k + kAhead < n) __builtin_prefetch(s.block + order[k + kAhead]);
    s.rotShared[k] = static_cast<uint8_t>(sharedPrefix(s.block, n, order[k - 1], order[k]));
  }
  invertPermutation(order, n);
  s.bOrderKnown = true;
}

namespace {

// orderKept: the order found by an earlier sort of the same bytes still holds.
void sortBlock(CompressState& s, bool orderKept) {
  unsigned char* const block = s.block;
  uint16_t* const quadrant = s.quadrant;
  int32_t* const zptr = s.zptr;
  int32_t* const ftab = s.ftab;
  const int32_t last = s.last;

  // Overshoot: the bytes after the block repeat its start, so comparisons that run past the end
  // read what they would read after wrapping.
  for (int32_t k = 0; k < kOvershoot; ++k) block[last + 1 + k] = block[k % (last + 1)];
  std::memset(quadrant, 0, sizeof(uint16_t) * static_cast<size_t>(last + 1 + kOvershoot));
  block[-1] = block[last];

  s.longComparisons = 0;
  s.deepEntries = 0;
  if (orderKept) {
    s.orderAt = INT64_MAX;
  } else {
    s.bOrderKnown = false;
    s.bOrderTried = false;
    s.orderAt = !s.firstAttempt || s.knownOrderAfter < 0 ? INT64_MAX
                : s.bOrderWanted                        ? 0
                                                        : int64_t{s.knownOrderAfter} * (last + 1);
  }

  if (last <= kSmallBlockLast) {
    for (int32_t i = 0; i <= last; ++i) zptr[i] = i;
    s.firstAttempt = false;
    s.workDone = 0;
    s.workLimit = 0;
    simpleSort(s, 0, last, 0);
    return;
  }

  // The byte values that occur, in ascending order, and each one's place among them. The pair
  // counts and bucket starts are kept only for pairs of these values, row after row in the same
  // order as a table of all 65,536 pairs would keep them: the starts are the same, and a small
  // block, which has few values, pays for few buckets. Text has about 60 values, 3,600 pairs.
  int32_t used[256];
  int32_t nUsed = 0;
  int32_t place[256];
  {
    bool occurs[256] = {};
    for (int32_t i = 0; i <= last; ++i) occurs[block[i]] = true;
    for (int32_t b = 0; b <= 255; ++b) {
      place[b] = nUsed;
      if (occurs[b]) used[nUsed++] = b;
    }
  }
  const int32_t nPairs = nUsed * nUsed;  // ftab[nPairs] ends the last bucket
  int32_t rowOf[256];
  for (int32_t b = 0; b <= 255; ++b) rowOf[b] = place[b] * nUsed;
  auto pairOf = [&](uint32_t c1, uint32_t c2) { return rowOf[c1] + place[c2]; };
  std::memset(ftab, 0, sizeof(int32_t) * static_cast<size_t>(nPairs + 1));

  // Count pairs, each position under the pair that ends at it.
  uint32_t c1 = block[-1];
  for (int32_t i = 0; i <= last; ++i) {
    const uint32_t c2 = block[i];
    ++ftab[pairOf(c1, c2)];
    c1 = c2;
  }
  for (int32_t k = 0; k < nPairs; ++k) ftab[k + 1] += ftab[k];

  // Place every rotation in its small bucket, which fills from its top downward.
  c1 = block[0];
  for (int32_t i = 0; i < last; ++i) {
    const uint32_t c2 = block[i + 1];
    zptr[--ftab[pairOf(c1, c2)]] = i;
    c1 = c2;
  }
  zptr[--ftab[pairOf(block[last], block[0])]] = last;

  // Order the big buckets by size, ascending (Shell sort, increments 121, 40, 13, 4, 1), the
  // values that do not occur among them with size 0.
  int32_t bigSize[256];
  for (int32_t b = 0; b <= 255; ++b) bigSize[b] = 0;
  for (int32_t k = 0; k < nUsed; ++k) bigSize[used[k]] = ftab[(k + 1) * nUsed] - ftab[k * nUsed];
  int32_t runningOrder[256];
  for (int32_t i = 0; i < 256; ++i) runningOrder[i] = i;
  {
    int32_t h = 1;
    do h = 3 * h + 1;
    while (h <= 256);
    do {
      h = h / 3;
      for (int32_t i = h; i <= 255; ++i) {
        const int32_t v = runningOrder[i];
        int32_t j = i;
        while (bigSize[runningOrder[j - h]] > bigSize[v]) {
          runningOrder[j] = runningOrder[j - h];
          j -= h;
          if (j <= h - 1) break;
        }
        runningOrder[j] = v;
      }
    } while (h != 1);
  }

  // Small bucket (a, b) is sorted once big bucket a is finished, or earlier when big bucket b is:
  // finishing b hands its order on to every small bucket that ends in b. A bucket of a value that
  // does not occur has nothing to sort, number or hand on.
  bool bigDone[256] = {};
  int32_t copy[256];
  int32_t copyFor[256];  // the big bucket copy[t] was looked up for
  for (int32_t& f : copyFor) f = -1;
  for (int32_t i = 0; i <= 255; ++i) {
    const int32_t ss = runningOrder[i];
    if (bigSize[ss] == 0) continue;
    const int32_t row = rowOf[ss];

    const int32_t bbStart = ftab[row];
    const int32_t bbEnd = ftab[row + nUsed];

    // Finish big bucket ss by sorting each of its small buckets not yet sorted, in ascending
    // order. Only the buckets that hold entries are visited: each entry's second byte, which a
    // sort leaves as it is, tells which bucket it is in and so where the next one starts.
    for (int32_t lo = bbStart; lo < bbEnd;) {
      const unsigned char second = block[zptr[lo] + 1];  // the overshoot serves the last position
      const int32_t next = ftab[row + place[second] + 1];
      if (!bigDone[second] && next - 1 > lo) {
        qSort3(s, lo, next - 1, 2);
        if (s.error != CodecError::None || effortPassed(s)) return;
      }
      lo = next;
    }
    bigDone[ss] = true;

    // Order numbers for the positions of this bucket; the last bucket needs none, as no
    // comparison runs after it. A big bucket is grouped by a power of two to fit 16 bits.
    if (i < 255) {
      const int32_t bbSize = bbEnd - bbStart;
      int shifts = 0;
      while ((bbSize >> shifts) > kQuadrantMaxOrder) ++shifts;
      for (int32_t j = 0; j < bbSize; ++j) {
        const int32_t a = zptr[bbStart + j];
        const auto qVal = static_cast<uint16_t>(j >> shifts);
        quadrant[a] = qVal;
        if (a < kOvershoot) quadrant[a + last + 1] = qVal;
      }
    }

    // The rotations before those of bucket ss, in its order, are the small buckets (t, ss) of
    // every big bucket t not yet done, already sorted.
    // Where each goes is looked up when its first entry comes: a small block has fewer entries
    // than pairs of values.
    const int32_t col = place[ss];
    for (int32_t j = bbStart; j < bbEnd; ++j) {
      const int32_t p = zptr[j];
      const unsigned char t = block[p - 1];
      if (!bigDone[t]) {
        if (copyFor[t] != ss) {
          copyFor[t] = ss;
          copy[t] = ftab[rowOf[t] + col];
        }
        zptr[copy[t]] = p == 0 ? last : p - 1;
        ++copy[t];
      }
    }
  }
}

}  // namespace

void sortIt(CompressState& s) {
  const int64_t workBefore = s.workDone;
  s.bEffortBounded = false;
  sortBlock(s, false);
  if (s.error == CodecError::None && s.bEffortBounded && effortPassed(s)) {
    // Passed with some ranges' effort only bounded: whether the effort itself passes, and where,
    // takes the exact count. The block has not changed, so its order still holds.
    const bool exact = s.bExactEffort;
    const int64_t longComparisons = s.longComparisons;
    s.bExactEffort = true;
    s.bEffortBounded = false;
    s.workDone = workBefore;
    sortBlock(s, s.bOrderKnown);
    s.bExactEffort = exact;
    s.longComparisons = longComparisons;
  }
  // The known order is the Shell sort's only for the ranges of this sort.
  s.bOrderKnown = false;
}

bool sortRetryBySuffixes(CompressState& s) {
  if (s.last <= kSmallBlockLast || !obtainOrderAreas(s)) return false;
  const int32_t n = s.last + 1;
  const SuffixSortWork work{s.rotShared, reinterpret_cast<uint8_t*>(s.replayArea), kReplayAreaBytes};
  if (!sortRotationsBySuffixes(s.block, n, s.zptr, work)) return false;
  // What sortIt leaves besides the order, for the symbol coder: the byte before position 0 and
  // the overshoot.
  for (int32_t k = 0; k < kOvershoot; ++k) s.block[n + k] = s.block[k % n];
  s.block[-1] = s.block[s.last];
  return true;
}

// Inverts the lowest bit of the byte two before the end of each interval that rNums describes,
// from position 0 on, and rebuilds inUse from the result.
void randomiseBlock(CompressState& s) {
  for (bool& f : s.inUse) f = false;
  int32_t rNToGo = 0;
  int32_t rTPos = 0;
  for (int32_t i = 0; i <= s.last; ++i) {
    if (randomisationFlips(rNToGo, rTPos)) s.block[i] ^= 1u;
    s.inUse[s.block[i]] = true;
  }
}


int doReversibleTransformation(CompressState& s) {
  s.workDone = 0;
  s.blockRandomised = false;
  s.workLimit = s.workFactor * s.last;
  s.firstAttempt = true;
  sortIt(s);
  if (s.error != CodecError::None) return 0;

  // Only the counter is looked at: a first attempt that completed but passed the bound on its
  // last comparisons is retried as well.
  if (s.workDone > s.workLimit && s.firstAttempt) {
    randomiseBlock(s);
    s.firstAttempt = false;
    s.blockRandomised = true;
    s.workDone = 0;
    s.workLimit = 0;
    if (!sortRetryBySuffixes(s) && !sortRetryByDoubling(s)) sortIt(s);
    if (s.error != CodecError::None) return 0;
  }

  // The next block looks for the order at once if this one needed it: if its Shell sort passed
  // the comparisons that make it worth looking, or, when it looked at once itself, if most of
  // its entries went to the Shell sort at the quicksort's greatest depth, as they do where it
  // was worth it (records: two in three; text: a third at most).
  const int64_t n = s.last + 1;
  s.bOrderWanted = s.bOrderTried && s.last > kSmallBlockLast &&
                   (s.longComparisons >= int64_t{s.knownOrderAfter} * n || 2 * s.deepEntries >= n);
  for (int32_t i = 0; i <= s.last; ++i) {
    if (s.zptr[i] == 0) {
      s.origPtr = i;
      break;
    }
  }
  return 1;
}

}  // namespace zdx
