// Sorting the rotations of a block by prefix doubling, for blocks whose rotations are all
// different.
//
// Where no two rotations are equal there is only one sorted order, so any correct sort gives the
// same `zptr` as the bucket sort with its order numbers. This one costs O(n log n) whatever the
// data: after the first round every rotation is ranked by its first 2 bytes, after round k by its
// first 2^(k+1), and only groups that still tie are sorted again. Long repeats, which make byte
// by byte comparisons crawl, cost a few more rounds here.
//
// The scheme is the classic one for suffix arrays, made cyclic: `order` holds the rotation
// starts, grouped; `rank[p]` is the index of the last entry of the group of rotation p, so a
// smaller rank means a smaller prefix. A group that is down to one entry is finished; `order`
// marks a run of finished entries with the negated run length at its first slot, so that later
// rounds skip it in one step. Ranks refined earlier in a round are used by later groups of the
// same round; they only ever tell the true order in more detail, which keeps the result exact.
#include <algorithm>
#include <cstring>
#include <utility>

#include "internal/sort.h"

namespace zdx {

namespace {

class DoublingSort {
 public:
  DoublingSort(int32_t* order, int32_t* rank, int32_t n, AllocFn alloc, FreeFn free)
      : order_(order), rank_(rank), n_(n), alloc_(alloc), free_(free) {}
  ~DoublingSort() {
    if (stack_ != inline_) free_(stack_);
  }
  DoublingSort(const DoublingSort&) = delete;
  DoublingSort& operator=(const DoublingSort&) = delete;

  // One round: every group that still ties is split by the rank of its rotations h bytes on.
  // Returns whether some group still ties afterwards; false in `ok` when memory was refused.
  bool Round(int32_t h, bool& ok) {
    h_ = h;
    open_ = false;
    prefetched_ = 0;
    int32_t i = 0;
    int32_t finishedRun = 0;  // negated length of the run of finished entries that ends at i
    while (i < n_) {
      const int32_t v = order_[i];
      if (v < 0) {
        i -= v;
        finishedRun += v;
        continue;
      }
      if (finishedRun != 0) {
        order_[i + finishedRun] = finishedRun;
        finishedRun = 0;
      }
      Prefetch(i);
      const int32_t end = rank_[v] + 1;
      if (!Split(i, end - i)) {
        ok = false;
        return false;
      }
      i = end;
    }
    if (finishedRun != 0) order_[i + finishedRun] = finishedRun;
    return open_;
  }

 private:
  // The ranks are read at scattered places, and a group needs its own before it can start: those
  // of the entries up to kAhead past i are asked for early, so that their reads overlap with
  // the work on the groups before them. Finished entries are not read, and not asked for.
  void Prefetch(int32_t i) {
    const int32_t stop = std::min(i + kAhead, n_);
    for (int32_t k = std::max(prefetched_, i); k < stop; ++k) {
      const int32_t v = order_[k];
      if (v < 0) continue;
      __builtin_prefetch(rank_ + v);
      __builtin_prefetch(rank_ + (v + h_ < n_ ? v + h_ : v + h_ - n_));
    }
    prefetched_ = std::max(prefetched_, stop);
  }

  // The rank of the rotation h bytes after the one at order[i]: its sort key in this round.
  int32_t Key(int32_t i) const {
    int32_t p = order_[i] + h_;
    if (p >= n_) p -= n_;
    return rank_[p];
  }

  // Entries lo..hi have equal keys: they become one group, finished when it has one entry.
  void MakeGroup(int32_t lo, int32_t hi) {
    for (int32_t i = lo; i <= hi; ++i) rank_[order_[i]] = hi;
    if (lo == hi) {
      order_[lo] = -1;
    } else {
      open_ = true;
    }
  }

  // Small groups: take out the entries with the smallest key, again and again.
  void SelectionSplit(int32_t lo, int32_t count) {
    int32_t a = lo;
    const int32_t last = lo + count - 1;
    while (a < last) {
      int32_t b = a + 1;
      int32_t smallest = Key(a);
      for (int32_t i = a + 1; i <= last; ++i) {
        const int32_t k = Key(i);
        if (k < smallest) {
          smallest = k;
          std::swap(order_[i], order_[a]);
          b = a + 1;
        } else if (k == smallest) {
          std::swap(order_[i], order_[b]);
          ++b;
        }
      }
      MakeGroup(a, b - 1);
      a = b;
    }
    if (a == last) MakeGroup(a, a);
  }

  int32_t Pivot(int32_t lo, int32_t count) const {
    auto median = [&](int32_t x, int32_t y, int32_t z) {
      const int32_t kx = Key(x), ky = Key(y), kz = Key(z);
      if (kx < ky) return ky < kz ? ky : (kx < kz ? kz : kx);
      return kx < kz ? kx : (ky < kz ? kz : ky);
    };
    const int32_t mid = lo + count / 2;
    if (count < 40) return median(lo, mid, lo + count - 1);
    const int32_t step = count / 8;
    const int32_t hi = lo + count - 1;
    const int32_t k1 = median(lo, lo + step, lo + 2 * step);
    const int32_t k2 = median(mid - step, mid, mid + step);
    const int32_t k3 = median(hi - 2 * step, hi - step, hi);
    if (k1 < k2) return k2 < k3 ? k2 : (k1 < k3 ? k3 : k1);
    return k1 < k3 ? k1 : (k2 < k3 ? k3 : k2);
  }

  void Swap(int32_t a, int32_t b, int32_t count) {
    for (int32_t i = 0; i < count; ++i) std::swap(order_[a + i], order_[b + i]);
  }

  // Three-way quicksort of the entries lo..lo+count-1 by key. The entries with smaller keys are
  // split first, then the equal ones become a group, then the greater ones are split: in that
  // order a rank not yet refined is never below the true one, which keeps every comparison in
  // this round right. The pending equal groups and greater ranges wait on an explicit stack,
  // so that no input can make the recursion deep. False when the stack cannot grow.
  bool Split(int32_t lo, int32_t count) {
    size_t sp = 0;
    if (!Push(sp, Task{lo, count})) return false;
    while (sp > 0) {
      const Task t = stack_[--sp];
      if (t.count < 0) {
        MakeGroup(t.lo, t.lo - t.count - 1);
        continue;
      }
      lo = t.lo;
      count = t.count;
      while (count >= 7) {
        const int32_t v = Pivot(lo, count);
        int32_t a = lo, b = lo, c = lo + count - 1, d = c;
        for (;;) {
          int32_t k;
          while (b <= c && (k = Key(b)) <= v) {
            if (k == v) std::swap(order_[a++], order_[b]);
            ++b;
          }
          while (c >= b && (k = Key(c)) >= v) {
            if (k == v) std::swap(order_[c], order_[d--]);
            --c;
          }
          if (b > c) break;
          std::swap(order_[b++], order_[c--]);
        }
        const int32_t end = lo + count;
        int32_t s = std::min(a - lo, b - a);
        Swap(lo, b - s, s);
        s = std::min(d - c, end - 1 - d);
        Swap(b, end - s, s);

        const int32_t smaller = b - a;
        const int32_t greater = d - c;
        if (greater > 0 && !Push(sp, Task{end - greater, greater})) return false;
        const int32_t equalCount = count - smaller - greater;
        if (!Push(sp, Task{lo + smaller, -equalCount})) return false;
        count = smaller;
      }
      if (count > 0) SelectionSplit(lo, count);
    }
    return true;
  }

  // A pending piece of work: split `count` entries from `lo`, or, for a negative count, make the
  // -count entries from `lo` one group.
  struct Task {
    int32_t lo;
    int32_t count;
  };

  bool Push(size_t& sp, Task t) {
    if (sp == capacity_) {
      const size_t bigger = capacity_ * 2;
      auto* grown = static_cast<Task*>(alloc_(sizeof(Task) * bigger));
      if (grown == nullptr) return false;
      std::memcpy(grown, stack_, sizeof(Task) * capacity_);
      if (stack_ != inline_) free_(stack_);
      stack_ = grown;
      capacity_ = bigger;
    }
    stack_[sp++] = t;
    return true;
  }

  int32_t* const order_;
  int32_t* const rank_;
  const int32_t n_;
  const AllocFn alloc_;
  const FreeFn free_;
  static constexpr int32_t kAhead = 16;
  int32_t h_ = 0;
  bool open_ = false;
  int32_t prefetched_ = 0;  // entries before this have been asked for in this round
  Task inline_[512];
  Task* stack_ = inline_;
  size_t capacity_ = 512;
};

}  // namespace

bool sortRotationsByDoubling(const unsigned char* block, int32_t n, int32_t* order, int32_t* rank,
                             int32_t* count, AllocFn alloc, FreeFn free) {
  if (n <= 1) {
    if (n == 1) order[0] = 0;
    return true;
  }

  // First round: buckets by the first two bytes, read cyclically.
  std::memset(count, 0, sizeof(int32_t) * 65537);
  auto pair = [&](int32_t i) {
    const int32_t next = i + 1 == n ? 0 : i + 1;
    return (static_cast<int32_t>(block[i]) << 8) | block[next];
  };
  for (int32_t i = 0; i < n; ++i) ++count[pair(i) + 1];
  for (int32_t k = 0; k < 65536; ++k) count[k + 1] += count[k];
  for (int32_t i = 0; i < n; ++i) order[count[pair(i)]++] = i;
  // count[k] is now the end of bucket k.
  bool open = false;
  for (int32_t i = 0; i < n;) {
    const int32_t end = count[pair(order[i])];
    for (int32_t j = i; j < end; ++j) rank[order[j]] = end - 1;
    if (end - i == 1) {
      order[i] = -1;
    } else {
      open = true;
    }
    i = end;
  }

  DoublingSort sort(order, rank, n, alloc, free);
  for (int32_t h = 2; open; h *= 2) {
    // Rotations ranked by n bytes or more tie only where they are equal.
    if (h >= n) return false;
    bool ok = true;
    open = sort.Round(h, ok);
    if (!ok) return false;
  }
  for (int32_t p = 0; p < n; ++p) order[rank[p]] = p;
  return true;
}

// The retry has no effort bound, so nothing in it depends on how the order is found: where all
// rotations differ, the doubling sort finds the same order as sortIt in O(n log n), where a
// randomised repetitive block would make sortIt compare hundreds of bytes per pair. A block with
// equal rotations, or no memory for the ranks, leaves the retry to sortIt. False then.
bool sortRetryByDoubling(CompressState& s) {
  if (s.last <= kSmallBlockLast) return false;
  if (!s.bWideQuadrant) {
    // The ranks take the quadrant's place rather than memory beside it: a set of work areas then
    // grows by 1.8 MB, not 3.6 MB, once a block needs them. The new memory is obtained before
    // the old is given back, so a refusal leaves the quadrant as it was.
    static_assert(sizeof(int32_t) * kZptrEntries >= sizeof(uint16_t) * kQuadrantEntries);
    void* const wide = s.pfnAlloc(sizeof(int32_t) * kZptrEntries);
    if (wide == nullptr) return false;
    s.pfnFree(s.quadrant);
    s.quadrant = static_cast<uint16_t*>(wide);
    s.bWideQuadrant = true;
  }
  const int32_t n = s.last + 1;
  int32_t* const rank = reinterpret_cast<int32_t*>(s.quadrant);
  if (!sortRotationsByDoubling(s.block, n, s.zptr, rank, s.ftab, s.pfnAlloc, s.pfnFree)) return false;
  // What sortIt leaves besides the order, for the symbol coder: the byte before position 0 and
  // the overshoot.
  for (int32_t k = 0; k < kOvershoot; ++k) s.block[n + k] = s.block[k % n];
  s.block[-1] = s.block[s.last];
  return true;
}

}  // namespace zdx
