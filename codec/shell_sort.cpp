// The Shell sort that finishes the block sort's ranges: the small ones the quicksort leaves and
// the deep ones it gives up on, and a small block whole.
//
// Its comparisons are what the first attempt counts its effort by, so every way of sorting here
// makes the same comparisons in the same order and counts the same effort. The fast way reads
// what each comparison needs of a rotation once per range, into a key (ShellKey): the six bytes
// of its head and the long loop's first two steps. The sort then moves keys and compares them in
// a few wide steps; only rotations that agree that far read the block again.
#include "codec/codec-internal.h"
#include "codec/rotation_compare.h"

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
      if (uHead != vHead ? uHead < vHead : !fullGtUPastHead(s, u + d, v + d)) break;
      ptr[j] = u;
      j -= h;
    } while (j >= h);
    ptr[j] = v;
  };
  shellPasses(n, insert, [&] { return effortPassed(s); });
}

}  // namespace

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
