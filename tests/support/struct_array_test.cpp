/*
 * Checks CStructArray, a growable array of fixed-size records whose room is kept at whole
 * multiples of a quantum. Counted records log each Spoil and Clear hook, with their id and
 * address, into g_calls. AllocSeam swaps the array's malloc/realloc pointers so it can count
 * allocations and fail them from a chosen call on. Each test clears g_calls just before the step
 * it checks, so the expected hook list covers only that step. The tests pin three behaviours:
 * inserting spoils only the sources, deleting clears each record at its own address before the gap
 * closes, and a failed allocation leaves array and sources unchanged.
 */
#include "support/struct_array.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

enum class Hook { kSpoil, kClear };

// The defaulted == lets a whole expected vector be compared with g_calls in one EXPECT_EQ.
struct HookCall {
  Hook kind;
  int32_t nId;            // the record's id when the hook ran
  std::uintptr_t nWhere;  // the record's address when the hook ran
  bool operator==(const HookCall&) const = default;
};

// Shared by every Counted and every test; the fixture empties it in SetUp and TearDown, and tests
// clear it again after filling so setup hooks do not count.
std::vector<HookCall> g_calls;

// A record that logs every hook call with its id and address.
struct Counted final : ArrayElem {
  explicit Counted(int32_t id = 0) : nId(id) {}
  void Clear() override { g_calls.push_back({Hook::kClear, nId, Addr(this)}); }
  void Spoil() override { g_calls.push_back({Hook::kSpoil, nId, Addr(this)}); }
  // Addresses are kept as integers so they can be compared after the array has moved or freed the
  // storage they point into.
  static std::uintptr_t Addr(const void* p) { return reinterpret_cast<std::uintptr_t>(p); }
  int32_t nId;
  int32_t nPad = 0x5A5A5A5A;
};

// Every array of Counted uses this record size, and the Delete test derives each record's address
// as pData + i * kSize.
constexpr long kSize = sizeof(Counted);

// Replaces an array's allocator while alive: counts every malloc/realloc and fails the call
// numbered `failAt` (0-based) and every one after it, or none when failAt is -1.
class AllocSeam {
 public:
  // The counters are static and shared by all seams; each construction resets the count and the
  // failure point.
  explicit AllocSeam(CStructArray& array, int failAt = -1) : array_(array) {
    sCalls = 0;
    sFailAt = failAt;
    array_.pfnMalloc = Malloc;
    array_.pfnRealloc = Realloc;
  }
  // Restores the standard allocators, so storage taken through the seam is later grown or freed
  // with the same std functions the seam called.
  ~AllocSeam() {
    array_.pfnMalloc = std::malloc;
    array_.pfnRealloc = std::realloc;
  }
  AllocSeam(const AllocSeam&) = delete;
  AllocSeam& operator=(const AllocSeam&) = delete;
  // Stops failing without resetting the count, so Calls() keeps counting the calls after it.
  void Heal() { sFailAt = -1; }
  static int Calls() { return sCalls; }

 private:
  CStructArray& array_;
  // Counts the call before deciding: with failAt 0 the first call fails, Calls() reads 1, and
  // every later call fails too until Heal.
  static bool Fails() {
    const int call = sCalls++;
    return sFailAt >= 0 && call >= sFailAt;
  }
  static void* Malloc(std::size_t n) { return Fails() ? nullptr : std::malloc(n); }
  static void* Realloc(void* p, std::size_t n) { return Fails() ? nullptr : std::realloc(p, n); }
  static inline int sCalls = 0;
  static inline int sFailAt = -1;
};

// Reads only the first nCount records, never the spare room up to nAllocated.
std::vector<int32_t> Ids(const CStructArray& a) {
  std::vector<int32_t> ids;
  for (long i = 0; i < a.nCount; ++i) ids.push_back(a.At<Counted>(i)->nId);
  return ids;
}

std::vector<int32_t> Range(int32_t from, int32_t to) {  // from..to-1
  std::vector<int32_t> v;
  for (int32_t i = from; i < to; ++i) v.push_back(i);
  return v;
}

// Appends records with the given ids one at a time.
void Fill(CStructArray& a, const std::vector<int32_t>& ids) {
  for (int32_t id : ids) {
    Counted c(id);
    // An ASSERT inside a void helper returns only from Fill; the calling test goes on with a
    // partly filled array.
    ASSERT_EQ(a.Insert(a.nCount, 1, &c), 1);
  }
}

class StructArrayTest : public ::testing::Test {
 protected:
  void SetUp() override { g_calls.clear(); }
  void TearDown() override { g_calls.clear(); }
  // Quantum 16, so the room steps in multiples of 16 records.
  CStructArray arr{kSize, 16};
};

// Realloc to the current count, including 0 on an empty array, returns 1 with no allocator call,
// no move of storage and no hooks.
TEST_F(StructArrayTest, ReallocToCurrentCountChangesNothing) {
  AllocSeam seam(arr);
  EXPECT_EQ(arr.Realloc(0), 1);
  EXPECT_EQ(arr.pData, nullptr);
  EXPECT_EQ(arr.nAllocated, 0);

  Fill(arr, {0, 1, 2});
  unsigned char* data = arr.pData;
  const int calls = AllocSeam::Calls();
  g_calls.clear();
  EXPECT_EQ(arr.Realloc(3), 1);
  EXPECT_EQ(arr.pData, data);
  EXPECT_EQ(arr.nAllocated, 16);
  EXPECT_EQ(arr.nCount, 3);
  EXPECT_EQ(AllocSeam::Calls(), calls);
  EXPECT_TRUE(g_calls.empty());
}

// Worked example: quantum 16 and count 17 give (17 + 15) / 16 * 16 = 32 records of room.
TEST(StructArrayRoom, RoomIsCountRoundedUpToWholeQuanta) {
  struct Case {
    long quantum, count, allocated;
  };
  const Case cases[] = {
      {16, 1, 16}, {16, 16, 16}, {16, 17, 32}, {16, 32, 32}, {16, 33, 48},
      {4, 1, 4},   {4, 5, 8},    {1, 3, 3},    {0, 3, 3},  // a quantum below 1 counts as 1
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "quantum " << c.quantum << ", count " << c.count);
    CStructArray a(8, c.quantum);
    ASSERT_EQ(a.Realloc(c.count), 1);
    EXPECT_EQ(a.nCount, c.count);
    EXPECT_EQ(a.nAllocated, c.allocated);
    EXPECT_NE(a.pData, nullptr);
    ASSERT_EQ(a.Realloc(0), 1);  // the bytes were never records: nothing to clear
    EXPECT_EQ(a.pData, nullptr);
    EXPECT_EQ(a.nAllocated, 0);
  }
}

// The room follows (n + 15) / 16 * 16 in both directions, so the allocator runs only when a
// quantum boundary is crossed: appends 1, 17 and 33, then deletes down to 32 and to 16.
TEST_F(StructArrayTest, GrowsAndShrinksOncePerQuantum) {
  AllocSeam seam(arr);
  EXPECT_FALSE(arr.HaveData());
  for (int32_t n = 1; n <= 40; ++n) {
    Counted c(n - 1);
    ASSERT_EQ(arr.Insert(arr.nCount, 1, &c), 1);
    EXPECT_EQ(arr.nCount, n);
    EXPECT_EQ(arr.nAllocated, (n + 15) / 16 * 16) << "after append " << n;
  }
  EXPECT_EQ(AllocSeam::Calls(), 3);  // room for 16, 32, 48
  EXPECT_EQ(Ids(arr), Range(0, 40));
  EXPECT_TRUE(arr.HaveData());

  for (int32_t n = 39; n >= 1; --n) {
    ASSERT_EQ(arr.Delete(n, 1), 1);
    EXPECT_EQ(arr.nAllocated, (n + 15) / 16 * 16) << "after delete down to " << n;
  }
  EXPECT_EQ(AllocSeam::Calls(), 3 + 2);  // down to 32 and to 16
  // The last delete frees the storage entirely rather than keeping one quantum.
  ASSERT_EQ(arr.Delete(0, 1), 1);
  EXPECT_EQ(arr.pData, nullptr);
  EXPECT_EQ(arr.nCount, 0);
  EXPECT_EQ(arr.nAllocated, 0);
  EXPECT_FALSE(arr.HaveData());
}

// Only the sources get a hook, each Spoiled in order at its own address; records already in the
// array get none, even when the insert grows and moves them.
TEST_F(StructArrayTest, InsertKeepsOrderAndSpoilsOnlyTheSources) {
  struct Case {
    int32_t initial;
    long index;
    int32_t count;
    std::vector<int32_t> expected;
    int32_t allocated;
  };
  // Inserting 100 at index 8 of 16 records gives 0..7, 100, 8..15 and needs 32 records of room.
  const std::vector<int32_t> grow = [] {
    std::vector<int32_t> v = Range(0, 8);
    v.push_back(100);
    for (int32_t i = 8; i < 16; ++i) v.push_back(i);
    return v;
  }();
  const Case cases[] = {
      {3, 1, 2, {0, 100, 101, 1, 2}, 16},
      {3, 0, 1, {100, 0, 1, 2}, 16},
      {3, 3, 2, {0, 1, 2, 100, 101}, 16},
      {0, 0, 3, {100, 101, 102}, 16},
      {16, 8, 1, grow, 32},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.initial << " records, insert " << c.count << " at "
                                    << c.index);
    CStructArray a(kSize, 16);
    Fill(a, Range(0, c.initial));
    std::vector<Counted> src;
    for (int32_t k = 0; k < c.count; ++k) src.emplace_back(100 + k);
    g_calls.clear();

    ASSERT_EQ(a.Insert(c.index, c.count, src.data()), 1);
    EXPECT_EQ(Ids(a), c.expected);
    EXPECT_EQ(a.nAllocated, c.allocated);
    std::vector<HookCall> expected;
    for (int32_t k = 0; k < c.count; ++k) {
      expected.push_back({Hook::kSpoil, 100 + k, Counted::Addr(&src[k])});
    }
    EXPECT_EQ(g_calls, expected);
    g_calls.clear();
  }
}

// Each deleted record must be Cleared at its original address with its original id, which proves
// Clear runs before the later records are moved down.
TEST_F(StructArrayTest, DeleteClearsEachRecordInPlaceBeforeClosingTheGap) {
  struct Case {
    int32_t initial;
    long index, count;
    std::vector<int32_t> expected;
    int32_t allocated;
  };
  // For example, {40, 2, 30} clears ids 2..31; the 10 left (0, 1, 32..39) fit in one quantum of
  // 16.
  const Case cases[] = {
      {5, 1, 2, {0, 3, 4}, 16},
      {5, 0, 1, {1, 2, 3, 4}, 16},
      {5, 3, 2, {0, 1, 2}, 16},  // at the end: nothing to move
      {5, 0, 5, {}, 0},
      {17, 0, 1, Range(1, 17), 16},
      {20, 16, 4, Range(0, 16), 16},
      {40, 2, 30, {0, 1, 32, 33, 34, 35, 36, 37, 38, 39}, 16},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.initial << " records, delete " << c.count << " at "
                                    << c.index);
    CStructArray a(kSize, 16);
    Fill(a, Range(0, c.initial));
    // Taken before Delete, because deleting every record frees pData.
    const std::uintptr_t data = Counted::Addr(a.pData);
    g_calls.clear();

    ASSERT_EQ(a.Delete(c.index, c.count), 1);
    EXPECT_EQ(Ids(a), c.expected);
    EXPECT_EQ(a.nCount, static_cast<int32_t>(c.expected.size()));
    EXPECT_EQ(a.nAllocated, c.allocated);
    EXPECT_EQ(a.HaveData(), !c.expected.empty());
    if (c.expected.empty()) {
      EXPECT_EQ(a.pData, nullptr);
    }
    // Each cleared record still held its own id at its own place: nothing had been moved over it.
    std::vector<HookCall> expected;
    for (long i = c.index; i < c.index + c.count; ++i) {
      expected.push_back({Hook::kClear, static_cast<int32_t>(i), data + i * kSize});
    }
    EXPECT_EQ(g_calls, expected);
    g_calls.clear();
  }
}

// Clear runs each record's hook once, in index order, and then frees the storage; the destructor
// does the same for a scoped array.
TEST_F(StructArrayTest, ClearAndDestructorClearEveryRecordOnce) {
  {
    AllocSeam seam(arr);
    arr.Clear();  // empty, no storage: nothing happens
    EXPECT_EQ(AllocSeam::Calls(), 0);
    EXPECT_TRUE(g_calls.empty());
  }

  Fill(arr, {7, 8, 9});
  g_calls.clear();
  arr.Clear();
  EXPECT_EQ(arr.pData, nullptr);
  EXPECT_EQ(arr.nCount, 0);
  EXPECT_EQ(arr.nAllocated, 0);
  ASSERT_EQ(g_calls.size(), 3u);
  for (int32_t k = 0; k < 3; ++k) {
    EXPECT_EQ(g_calls[k].kind, Hook::kClear);
    EXPECT_EQ(g_calls[k].nId, 7 + k);
  }

  g_calls.clear();
  {
    CStructArray scoped(kSize, 4);
    Fill(scoped, {1, 2});
    g_calls.clear();
  }
  ASSERT_EQ(g_calls.size(), 2u);
  EXPECT_EQ(g_calls[0].nId, 1);
  EXPECT_EQ(g_calls[1].nId, 2);
}

// With the seam failing from its first call, Insert tries exactly one allocation and returns 0.
// Count, room, pointer, stored bytes and source bytes stay as they were, and no hook runs.
TEST_F(StructArrayTest, FailedAllocationLeavesArrayAndSourceUntouched) {
  struct Case {
    int32_t initial;
    long index;
    int32_t count;
  };
  const Case cases[] = {
      {0, 0, 1},   // first storage (malloc)
      {16, 16, 1}, // append that must grow (realloc)
      {16, 4, 2},  // insert in the middle that must grow
      {30, 0, 5},  // growth by more than one quantum
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.initial << " records, insert " << c.count << " at "
                                    << c.index);
    CStructArray a(kSize, 16);
    Fill(a, Range(0, c.initial));
    std::vector<Counted> src;
    for (int32_t k = 0; k < c.count; ++k) src.emplace_back(100 + k);
    // Raw byte snapshots, so any write into sources or records shows up, not only a changed id.
    const std::vector<unsigned char> srcBytes(
        reinterpret_cast<const unsigned char*>(src.data()),
        reinterpret_cast<const unsigned char*>(src.data() + c.count));
    const std::vector<unsigned char> arrBytes(a.pData, a.pData + a.nCount * kSize);
    unsigned char* data = a.pData;
    const int32_t allocated = a.nAllocated;
    g_calls.clear();

    AllocSeam seam(a, 0);
    EXPECT_EQ(a.Insert(c.index, c.count, src.data()), 0);
    EXPECT_EQ(AllocSeam::Calls(), 1);
    EXPECT_EQ(a.nCount, c.initial);
    EXPECT_EQ(a.nAllocated, allocated);
    EXPECT_EQ(a.pData, data);
    EXPECT_EQ(std::vector<unsigned char>(a.pData, a.pData + a.nCount * kSize), arrBytes);
    EXPECT_EQ(std::vector<unsigned char>(reinterpret_cast<const unsigned char*>(src.data()),
                                         reinterpret_cast<const unsigned char*>(src.data() + c.count)),
              srcBytes);
    EXPECT_TRUE(g_calls.empty()) << "no hook may run on a failed insert";

    seam.Heal();  // the array is still usable
    // The retry goes through the healed seam and must succeed from the unchanged state.
    EXPECT_EQ(a.Insert(c.index, c.count, src.data()), 1);
    EXPECT_EQ(a.nCount, c.initial + c.count);
    g_calls.clear();
  }
}

// Deleting record 16 of 17 would shrink the room from 32 to 16. With that realloc failing, Delete
// returns 0, yet the record is still removed and Cleared once, and the larger block stays.
TEST_F(StructArrayTest, FailedShrinkStillRemovesTheRecordsExactlyOnce) {
  Fill(arr, Range(0, 17));
  ASSERT_EQ(arr.nAllocated, 32);
  g_calls.clear();

  AllocSeam seam(arr, 0);
  EXPECT_EQ(arr.Delete(16, 1), 0);
  EXPECT_EQ(AllocSeam::Calls(), 1);
  EXPECT_EQ(Ids(arr), Range(0, 16));
  EXPECT_EQ(arr.nAllocated, 32);  // kept the larger block
  ASSERT_EQ(g_calls.size(), 1u);
  EXPECT_EQ(g_calls[0].nId, 16);

  // Growing back within the kept room needs no allocation; the next shrink succeeds and
  // restores the room to the quantum multiple.
  seam.Heal();
  g_calls.clear();
  // 17 records fit in the kept room of 32, so no allocation is needed.
  Fill(arr, {50});
  EXPECT_EQ(Ids(arr).back(), 50);
  EXPECT_EQ(arr.nAllocated, 32);
  // Two deletes leave 15 records, which is below 16, so the shrink to 16 is tried again and now
  // succeeds.
  ASSERT_EQ(arr.Delete(0, 2), 1);
  EXPECT_EQ(arr.nAllocated, 16);

  g_calls.clear();
  arr.Clear();  // every remaining record once; none of the stale bytes past nCount
  std::vector<int32_t> cleared;
  for (const HookCall& call : g_calls) cleared.push_back(call.nId);
  std::vector<int32_t> expected = Range(2, 16);
  expected.push_back(50);
  EXPECT_EQ(cleared, expected);
}

}  // namespace
