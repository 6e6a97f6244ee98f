// The sorted order of a block's rotations in linear time, by induced sorting of suffixes.
//
// Rotations are not suffixes, but the two orders meet: started at its least rotation, a block
// whose rotations all differ is a word smaller than each of its proper suffixes, and for such a
// word the order of the suffixes (a proper prefix before the longer string) is the order of the
// rotations. So the block is copied from its least rotation on, its suffixes are sorted, and
// the starts are moved back. A block that repeats itself has equal rotations, whose order only
// the bucket sort decides; it is refused.
//
// The suffix sort is the induced sort by the types of suffixes: the suffixes that begin where a
// run of larger ones (L) turns to smaller ones (S), the LMS suffixes, are sorted first by their
// substrings up to the next such start, named, and sorted by sorting the suffixes of the string
// of names, one level down; their order then induces all the others in two scans. The string's
// end is a virtual sentinel below every byte.
#include <algorithm>
#include <cstring>

#include "internal/sort.h"

namespace zdx {

namespace {

class Types {
 public:
  explicit Types(uint8_t* s) : s_(s) {}
  bool S(int32_t i) const { return s_[i] != 0; }
  void Prefetch(int32_t i) const { __builtin_prefetch(s_ + i); }
  // An LMS position: an S-type suffix after an L-type one.
  bool LMS(int32_t i) const { return i > 0 && s_[i] != 0 && s_[i - 1] == 0; }

  // The last suffix is L (the sentinel after it is smaller); any other is S when it is smaller
  // than the one after it, by its first byte or, where the bytes agree, by that one's type.
  template <typename C>
  void Classify(const C* s, int32_t n) {
    uint8_t next = 0;
    s_[n - 1] = 0;
    for (int32_t i = n - 2; i >= 0; --i) {
      next = s[i] < s[i + 1] || (s[i] == s[i + 1] && next != 0);
      s_[i] = next;
    }
  }

 private:
  uint8_t* s_;
};

template <typename C>
void countSymbols(const C* s, int32_t n, int32_t k, int32_t* cnt) {
  std::memset(cnt, 0, sizeof(int32_t) * static_cast<size_t>(k));
  for (int32_t i = 0; i < n; ++i) ++cnt[s[i]];
}

// Bytes are counted in four tables taken in turn, so that a run of one value does not make each
// count wait for the one before.
void countSymbols(const unsigned char* s, int32_t n, int32_t k, int32_t* cnt) {
  int32_t part[4][256] = {};
  int32_t i = 0;
  for (; i + 4 <= n; i += 4) {
    ++part[0][s[i]];
    ++part[1][s[i + 1]];
    ++part[2][s[i + 2]];
    ++part[3][s[i + 3]];
  }
  for (; i < n; ++i) ++part[0][s[i]];
  for (int32_t c = 0; c < k; ++c) cnt[c] = part[0][c] + part[1][c] + part[2][c] + part[3][c];
}

void bucketStarts(const int32_t* cnt, int32_t* bkt, int32_t k) {
  int32_t sum = 0;
  for (int32_t c = 0; c < k; ++c) {
    bkt[c] = sum;
    sum += cnt[c];
  }
}

void bucketEnds(const int32_t* cnt, int32_t* bkt, int32_t k) {
  int32_t sum = 0;
  for (int32_t c = 0; c < k; ++c) {
    sum += cnt[c];
    bkt[c] = sum;
  }
}

// From the sorted S-type entries placed, every L-type suffix in order, then from those every
// S-type one.
//
// Each step reads the symbol and type before a suffix found at a scattered place; those of the
// entries kAhead on are asked for early (an entry not yet filled asks for nothing useful, but
// harmlessly).
template <typename C>
void induce(const C* s, int32_t* sa, int32_t n, int32_t k, const int32_t* cnt, int32_t* bkt,
            const Types& t) {
  constexpr int32_t kAhead = 12;
  auto ask = [&](int32_t at) {
    const int32_t j = sa[at] - 1;
    if (j >= 0) {
      __builtin_prefetch(s + j);
      t.Prefetch(j);
    }
  };
  bucketStarts(cnt, bkt, k);
  sa[bkt[s[n - 1]]++] = n - 1;  // the suffix before the sentinel
  for (int32_t i = 0; i < n; ++i) {
    if (i + kAhead < n) ask(i + kAhead);
    const int32_t j = sa[i] - 1;
    if (j >= 0 && !t.S(j)) sa[bkt[s[j]]++] = j;
  }
  bucketEnds(cnt, bkt, k);
  for (int32_t i = n - 1; i >= 0; --i) {
    if (i >= kAhead) ask(i - kAhead);
    const int32_t j = sa[i] - 1;
    if (j >= 0 && t.S(j)) sa[--bkt[s[j]]] = j;
  }
}

// Sorts the suffixes of s[0..n-1] (symbols below k) into sa. `work` holds 2k ints at this level;
// `types` holds the types of this level, n bytes, and then those of the levels below, up to
// `areaEnd`. A level below has at most half as many symbols, so the types of all the levels
// below take at most twice its length; its counts take the rest of the area where they fit, or
// else the part of sa between its string of names and its suffixes. False (sa undefined) where
// they fit in neither.
template <typename C>
bool suffixSort(const C* s, int32_t* sa, int32_t n, int32_t k, int32_t* work, uint8_t* types,
                uint8_t* areaEnd) {
  if (n == 1) {
    sa[0] = 0;
    return true;
  }
  Types t(types);
  t.Classify(s, n);
  int32_t* const cnt = work;
  int32_t* const bkt = work + k;
  countSymbols(s, n, k, cnt);

  // Sort the LMS substrings: the LMS positions at their buckets' ends, then induce.
  std::fill(sa, sa + n, -1);
  bucketEnds(cnt, bkt, k);
  for (int32_t i = 1; i < n; ++i) {
    if (t.LMS(i)) sa[--bkt[s[i]]] = i;
  }
  induce(s, sa, n, k, cnt, bkt, t);

  int32_t n1 = 0;
  for (int32_t i = 0; i < n; ++i) {
    if (t.LMS(sa[i])) sa[n1++] = sa[i];
  }

  // Name them: equal substrings (same bytes and types up to the next LMS position) share a
  // name. LMS positions are at least two apart, so pos / 2 places each name apart.
  std::fill(sa + n1, sa + n, -1);
  int32_t names = 0;
  int32_t prev = -1;
  for (int32_t i = 0; i < n1; ++i) {
    const int32_t pos = sa[i];
    bool differ = false;
    for (int32_t d = 0;; ++d) {
      if (prev < 0 || pos + d == n || prev + d == n || s[pos + d] != s[prev + d] ||
          t.S(pos + d) != t.S(prev + d)) {
        differ = true;
        break;
      }
      if (d > 0 && (t.LMS(pos + d) || t.LMS(prev + d))) break;
    }
    if (differ) {
      ++names;
      prev = pos;
    }
    sa[n1 + pos / 2] = names - 1;
  }
  for (int32_t i = n - 1, j = n - 1; i >= n1; --i) {
    if (sa[i] >= 0) sa[j--] = sa[i];
  }

  // Sort the LMS suffixes by the suffixes of their names' string, one level down unless the
  // names already differ.
  int32_t* const s1 = sa + n - n1;
  if (names < n1) {
    const auto need = 2 * static_cast<size_t>(names);
    const auto typesEnd = reinterpret_cast<uintptr_t>(types + n + 2 * static_cast<size_t>(n1));
    auto* const spare = reinterpret_cast<int32_t*>((typesEnd + 3) & ~uintptr_t{3});
    const auto spareCount = reinterpret_cast<uintptr_t>(areaEnd) >= reinterpret_cast<uintptr_t>(spare)
                                ? (reinterpret_cast<uintptr_t>(areaEnd) - reinterpret_cast<uintptr_t>(spare)) / sizeof(int32_t)
                                : 0;
    int32_t* const below = need <= spareCount                         ? spare
                           : need <= static_cast<size_t>(n - 2 * n1) ? sa + n1
                                                                     : nullptr;
    if (below == nullptr || !suffixSort(s1, sa, n1, names, below, types + n, areaEnd)) return false;
    countSymbols(s, n, k, cnt);  // the levels below may have used the same ints
  } else {
    for (int32_t i = 0; i < n1; ++i) sa[s1[i]] = i;
  }

  // The sorted LMS suffixes at their buckets' ends, then all the others induced from them.
  for (int32_t i = 1, j = 0; i < n; ++i) {
    if (t.LMS(i)) s1[j++] = i;
  }
  for (int32_t i = 0; i < n1; ++i) sa[i] = s1[sa[i]];
  std::fill(sa + n1, sa + n, -1);
  bucketEnds(cnt, bkt, k);
  for (int32_t i = n1 - 1; i >= 0; --i) {
    const int32_t j = sa[i];
    sa[i] = -1;
    sa[--bkt[s[j]]] = j;
  }
  induce(s, sa, n, k, cnt, bkt, t);
  return true;
}

// Start of the least rotation of block[0..n-1], or -1 when two rotations are equal: two
// candidates advance past each other at every difference, so that each step rules out at least
// one start.
int32_t leastRotation(const unsigned char* block, int32_t n) {
  int32_t i = 0;
  int32_t j = 1;
  int32_t k = 0;
  auto at = [&](int32_t p) { return block[p >= n ? p - n : p]; };
  while (i < n && j < n && k < n) {
    const unsigned char a = at(i + k);
    const unsigned char b = at(j + k);
    if (a == b) {
      ++k;
      continue;
    }
    if (a > b) {
      i += k + 1;
    } else {
      j += k + 1;
    }
    if (i == j) ++j;
    k = 0;
  }
  if (k == n) return -1;
  return std::min(i, j);
}

// Whether w[0..n-1] is a power of a shorter word: then it has the period n / q for a prime q
// dividing n.
bool repeatsItself(const unsigned char* w, int32_t n) {
  int32_t rest = n;
  for (int32_t q = 2; rest > 1; ++q) {
    if (q * q > rest) q = rest;  // what remains is prime
    if (rest % q != 0) continue;
    while (rest % q == 0) rest /= q;
    const int32_t p = n / q;
    if (std::memcmp(w, w + p, static_cast<size_t>(n - p)) == 0) return true;
  }
  return false;
}

}  // namespace

bool sortRotationsBySuffixes(const unsigned char* block, int32_t n, int32_t* order,
                             const SuffixSortWork& w) {
  if (n == 1) {
    order[0] = 0;
    return true;
  }
  const int32_t m = leastRotation(block, n);
  if (m < 0) return false;
  std::copy(block + m, block + n, w.text);
  std::copy(block, block + m, w.text + (n - m));
  if (repeatsItself(w.text, n)) return false;
  if (w.areaBytes < 2 * static_cast<size_t>(n)) return false;
  int32_t counts[2 * 256];
  if (!suffixSort(w.text, order, n, 256, counts, w.area, w.area + w.areaBytes)) return false;
  for (int32_t k = 0; k < n; ++k) {
    const int32_t p = order[k] + m;
    order[k] = p >= n ? p - n : p;
  }
  return true;
}

}  // namespace zdx
