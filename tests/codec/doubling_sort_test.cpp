// The doubling sort of rotations against the bucket sort: where all rotations of a block differ
// there is one sorted order, and both must find it entry for entry; where two are equal the
// doubling sort must say so, because only the bucket sort's own order is the stored one.
#include <string>
#include <vector>

#include "codec_test_util.h"

namespace zdx::test {
namespace {

bool DoublingOrder(const Bytes& block, std::vector<int32_t>& order) {
  const auto n = static_cast<int32_t>(block.size());
  order.assign(block.size(), -7);
  std::vector<int32_t> rank(block.size());
  std::vector<int32_t> count(65537);
  return sortRotationsByDoubling(block.data(), n, order.data(), rank.data(), count.data(), std::malloc, std::free);
}

TEST(DoublingSort, SameOrderAsTheBucketSortWhereRotationsDiffer) {
  const Bytes text = CorpusFile("alice29.txt");
  ASSERT_GT(text.size(), 100000u);
  struct Case {
    const char* name;
    Bytes block;
  };
  const Case cases[] = {
      {"one byte", {0x41}},
      {"two bytes", {0x42, 0x41}},
      {"odd length of a two-byte period", Periodic("ab", 4001)},
      {"small random", RandomBytes(50, 1)},
      {"random", RandomBytes(70000, 2)},
      {"text", Bytes(text.begin(), text.begin() + 100000)},
      {"one byte value but one", WithFlippedBit(Periodic("a", 6000), 4321)},
      {"seven-byte period but one bit", WithFlippedBit(Periodic("abcdefg", 9000), 8999)},
      {"period of 1000 random bytes but one bit",
       WithFlippedBit([] {
         const Bytes unit = RandomBytes(1000, 3);
         Bytes b;
         for (int i = 0; i < 9; ++i) b.insert(b.end(), unit.begin(), unit.end());
         return b;
       }(), 777)},
      {"few values, long runs", [] {
         Bytes b = RandomBytes(40000, 4);
         for (auto& c : b) c = c < 250 ? 'x' : 'y';
         return b;
       }()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<int32_t> order;
    ASSERT_TRUE(DoublingOrder(c.block, order));
    EXPECT_EQ(order, BucketOrder(c.block));
  }
}

TEST(DoublingSort, RefusesBlocksWithEqualRotations) {
  const Bytes cases[] = {Periodic("a", 2), Periodic("ab", 4000), Periodic("abcdefg", 7 * 700),
                         Periodic("xyz", 30000)};
  for (const Bytes& block : cases) {
    std::vector<int32_t> order;
    EXPECT_FALSE(DoublingOrder(block, order)) << block.size();
  }
}

}  // namespace
}  // namespace zdx::test
