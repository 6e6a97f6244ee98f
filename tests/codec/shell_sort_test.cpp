// The Shell sort on keys read beforehand against the Shell sort reading the block: the first
// attempt's bound is judged by the effort counted, so both must leave every range in the same
// order with the same count, and stop at the same insertion when the bound is passed.
#include <algorithm>
#include <climits>
#include <string>
#include <vector>

#include "codec_test_util.h"

namespace zdx::test {
namespace {

struct Sorted {
  std::vector<int32_t> zptr;
  int64_t workDone;
  bool operator==(const Sorted&) const = default;
};

// Takes a state's key area away for its lifetime, so that it sorts in place, and gives it back.
class KeysWithheld {
 public:
  explicit KeysWithheld(CompressState& s) : s_(s), keys_(s.shellKeys) { s.shellKeys = nullptr; }
  ~KeysWithheld() { s_.shellKeys = keys_; }
  KeysWithheld(const KeysWithheld&) = delete;
  KeysWithheld& operator=(const KeysWithheld&) = delete;

 private:
  CompressState& s_;
  ShellKey* const keys_;
};

// Sorts zptr[lo..hi] from depth d once with the keys and once without, from the same start.
void ExpectSameSort(CompressState& s, int32_t lo, int32_t hi, int32_t d) {
  const std::vector<int32_t> start(s.zptr + lo, s.zptr + hi + 1);
  const int64_t workBefore = s.workDone;
  auto run = [&] {
    std::copy(start.begin(), start.end(), s.zptr + lo);
    s.workDone = workBefore;
    simpleSort(s, lo, hi, d);
    return Sorted{std::vector<int32_t>(s.zptr + lo, s.zptr + hi + 1), s.workDone};
  };
  const Sorted onKeys = run();
  const Sorted inPlace = [&] {
    const KeysWithheld withheld(s);
    return run();
  }();
  EXPECT_EQ(onKeys, inPlace) << "lo " << lo << " hi " << hi << " d " << d;
}

// Blocks whose rotations agree far: the keys end and the long comparison goes on in the block.
Bytes Records(size_t n, uint32_t seed) {
  const Bytes varying = RandomBytes(n / 20 + 1, seed);  // more than one per record
  Bytes out;
  for (size_t r = 0; out.size() < n; ++r) {
    const std::string record = "id=00000000;name=zendrix;";
    out.insert(out.end(), record.begin(), record.end());
    out.push_back(static_cast<uint8_t>('a' + varying[r] % 3));
    out.push_back(';');
  }
  out.resize(n);
  return out;
}

// Ranges of many sizes at every depth the sorts use: neighbours in the sorted order, which agree
// far, shuffled, and positions anywhere, some near the end so that steps wrap. Order numbers come
// from a few values so that they too agree or differ. A third of the runs have a bound low enough
// to be passed part way.
TEST(ShellSort, OnKeysSameOrderAndEffortAsInPlace) {
  const Bytes text = CorpusFile("alice29.txt");
  ASSERT_GT(text.size(), 100000u);
  struct Case {
    const char* name;
    Bytes block;
  };
  const Case cases[] = {
      {"text", Bytes(text.begin(), text.begin() + 100000)},
      {"random bytes", RandomBytes(50000, 3)},
      {"records", Records(60000, 4)},
      {"periodic", Periodic("abcdefg", 30002)},
      {"nine bytes", Bytes(text.begin(), text.begin() + 9)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LoadedState st;
    CompressState& s = st.s;
    std::copy(c.block.begin(), c.block.end(), s.block);
    s.last = static_cast<int32_t>(c.block.size()) - 1;
    const int32_t n = s.last + 1;
    s.firstAttempt = false;
    sortIt(s);  // also repeats the block's start past its end
    const std::vector<int32_t> sorted(s.zptr, s.zptr + n);
    const Bytes numbers = RandomBytes(static_cast<size_t>(n), 11);
    for (int32_t i = 0; i < n + kOvershoot; ++i) {
      const uint8_t r = numbers[static_cast<size_t>(i % n)];
      s.quadrant[i] = static_cast<uint16_t>(r % 4 == 0 ? r % 3 : 0);
    }

    uint32_t x = 99;
    auto next = [&](int32_t below) {
      x = x * 1664525u + 1013904223u;
      return static_cast<int32_t>((x >> 8) % static_cast<uint32_t>(below));
    };
    for (int round = 0; round < 60; ++round) {
      const int32_t size = std::min(n, 2 + next(round % 10 == 0 ? 3000 : 200));
      const int32_t lo = next(n - size + 1);
      const int32_t hi = lo + size - 1;
      for (int32_t k = lo; k <= hi; ++k) {
        const int32_t kind = next(8);
        s.zptr[k] = kind == 0 ? n - 1 - next(std::min(n, 30)) : kind == 1 ? next(n) : sorted[static_cast<size_t>(k)];
      }
      for (int32_t k = hi; k > lo; --k) std::swap(s.zptr[k], s.zptr[lo + next(k - lo + 1)]);
      const int32_t d = next(12);
      s.firstAttempt = round % 3 == 0;
      s.workLimit = next(200);
      s.workDone = 0;
      ExpectSameSort(s, lo, hi, d);
    }
  }
}

// Whole blocks through the bounded first attempt: the same order, the same start position, the
// same count, and the same decision to randomise.
TEST(ShellSort, OnKeysSameBlockSortAsInPlace) {
  const Bytes text = CorpusFile("alice29.txt");
  struct Case {
    const char* name;
    Bytes source;
  };
  const Case cases[] = {
      {"text", text},
      {"small text, sorted whole", Bytes(text.begin(), text.begin() + 3000)},
      {"records", Records(200000, 5)},
      {"periodic, passes the bound", Periodic("abc", 6000)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LoadedState onKeys;
    LoadedState inPlace;
    onKeys.Load(c.source);
    inPlace.Load(c.source);
    const KeysWithheld withheld(inPlace.s);
    ASSERT_EQ(doReversibleTransformation(onKeys.s), 1);
    ASSERT_EQ(doReversibleTransformation(inPlace.s), 1);
    const size_t n = static_cast<size_t>(onKeys.s.last + 1);
    EXPECT_EQ(std::vector<int32_t>(onKeys.s.zptr, onKeys.s.zptr + n),
              std::vector<int32_t>(inPlace.s.zptr, inPlace.s.zptr + n));
    EXPECT_EQ(onKeys.s.origPtr, inPlace.s.origPtr);
    EXPECT_EQ(onKeys.s.workDone, inPlace.s.workDone);
    EXPECT_EQ(onKeys.s.blockRandomised, inPlace.s.blockRandomised);
  }
}

// The key area is only for speed: refused, the compression sorts in place to the same stream.
TEST(ShellSort, RefusedKeysSameStream) {
  const Bytes source = Cat({Records(300000, 6), CorpusFile("alice29.txt")});
  const Bytes expected = CompressBytes(source).stream;
  RefusingAllocator::Reset(6);  // the sixth request of the work areas is the keys'
  CompressState s;
  s.pfnAlloc = &RefusingAllocator::Alloc;
  s.pfnFree = &RefusingAllocator::Free;
  MemoryIO io(source);
  ASSERT_EQ(zdx::Compress(s, io), 1);
  io.FinalFlush();
  EXPECT_EQ(io.out, expected);
  EXPECT_EQ(RefusingAllocator::nOutstanding.load(), 0);
}

// With the order known, the replay counts each range's effort as the Shell sort does, and the
// bound it may count instead is never less. Ranges of rotations that share their first d bytes,
// taken from the sorted order and shuffled.
TEST(ShellSort, ReplayCountsAsTheShellSortAndBoundsFromAbove) {
  const Bytes text = CorpusFile("alice29.txt");
  struct Case {
    const char* name;
    Bytes block;
  };
  const Case cases[] = {
      {"molecule records", MoleculeRecords(200000, 4)},
      {"text and its first part again", Cat({text, Bytes(text.begin(), text.begin() + 60000)})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LoadedState st;
    CompressState& s = st.s;
    st.Load(c.block);
    s.firstAttempt = false;
    sortIt(s);
    findRotationOrder(s);
    ASSERT_TRUE(s.bOrderKnown);
    const int32_t n = s.last + 1;
    std::vector<int32_t> order(static_cast<size_t>(n));
    for (int32_t p = 0; p < n; ++p) order[static_cast<size_t>(s.rotRank[p])] = p;

    uint32_t x = 7;
    auto next = [&](int32_t below) {
      x = x * 1664525u + 1013904223u;
      return static_cast<int32_t>((x >> 8) % static_cast<uint32_t>(below));
    };
    // As part way through a sort: the big buckets of a third of the byte values done, with the
    // order numbers the sort gave them; the others' numbers still 0.
    bool done[256];
    for (bool& b : done) b = next(3) == 0;
    for (int32_t i = 0; i < n + kOvershoot; ++i) {
      if (!done[s.block[i % n]]) s.quadrant[i] = 0;
    }
    int bounded = 0;
    for (int round = 0; round < 200; ++round) {
      const int32_t d = 2 + next(10);
      const int32_t most = round % 20 == 0 ? 20000 : 2 + next(round % 4 == 0 ? 3000 : 200);
      // Mostly about a pair of neighbours (k - 1, k) whose comparison counts effort.
      int32_t k = 1 + next(n - 1);
      while (round % 5 != 0 && k + 1 < n && s.rotShared[k] < d + kUnitReach) ++k;
      if (s.rotShared[k] < d) continue;
      int32_t lo = k - 1;
      int32_t hi = k;
      for (int32_t more = next(most); more > 0 && lo > 0 && s.rotShared[lo] >= d; --more) --lo;
      while (hi + 1 < n && hi - lo + 1 < most && s.rotShared[hi + 1] >= d) ++hi;
      std::vector<int32_t> start(order.begin() + lo, order.begin() + hi + 1);
      for (size_t k = start.size() - 1; k > 0; --k) {
        std::swap(start[k], start[static_cast<size_t>(next(static_cast<int32_t>(k) + 1))]);
      }
      auto count = [&](bool replay, bool exact) {
        std::copy(start.begin(), start.end(), s.zptr + lo);
        s.bExactEffort = exact;
        s.bEffortBounded = false;
        s.firstAttempt = true;
        s.workLimit = INT32_MAX;
        s.workDone = 0;
        if (replay) {
          replayShellSort(s, lo, hi, d);
        } else {
          simpleSort(s, lo, hi, d);
        }
        EXPECT_TRUE(std::equal(s.zptr + lo, s.zptr + hi + 1, order.begin() + lo));
        return s.workDone;
      };
      const int64_t shell = count(false, true);
      EXPECT_EQ(count(true, true), shell) << "lo " << lo << " hi " << hi << " d " << d;
      EXPECT_GE(count(true, false), shell) << "lo " << lo << " hi " << hi << " d " << d;
      bounded += s.bEffortBounded;
    }
    EXPECT_GT(bounded, 20);
  }
}

// The known order's areas are also only for speed: each refused in turn (the three requests
// after the work areas), the first attempt sorts as before, to the same stream, and nothing is
// held.
TEST(ShellSort, RefusedOrderAreasSameStream) {
  const Bytes source = MoleculeRecords(400000, 3);
  const Bytes expected = CompressBytes(source).stream;
  for (int refuse = 7; refuse <= 9; ++refuse) {
    SCOPED_TRACE(refuse);
    RefusingAllocator::Reset(refuse);
    CompressState s;
    s.pfnAlloc = &RefusingAllocator::Alloc;
    s.pfnFree = &RefusingAllocator::Free;
    s.knownOrderAfter = 0;  // look for the order at once
    MemoryIO io(source);
    ASSERT_EQ(zdx::Compress(s, io), 1);
    io.FinalFlush();
    EXPECT_EQ(io.out, expected);
    EXPECT_GE(RefusingAllocator::nCall.load(), refuse);
    EXPECT_EQ(RefusingAllocator::nOutstanding.load(), 0);
  }
}

}  // namespace
}  // namespace zdx::test
