// The suffix sort of rotations against the bucket sort: where all rotations of a block differ
// there is one sorted order, and both must find it entry for entry, wherever the block's least
// rotation starts; where two are equal the suffix sort must say so, because only the bucket
// sort's own order is the stored one.
#include <string>
#include <vector>

#include "codec_test_util.h"

namespace zdx::test {
namespace {

// With an area for the types and the deeper levels' counts of areaBytes, as the compressor
// gives it by default.
bool SuffixOrder(const Bytes& block, std::vector<int32_t>& order, size_t areaBytes = kReplayAreaBytes) {
  const auto n = static_cast<int32_t>(block.size());
  order.assign(block.size(), -7);
  Bytes text(block.size());
  std::vector<int32_t> area((areaBytes + 3) / 4);
  return sortRotationsBySuffixes(block.data(), n, order.data(),
                                 {text.data(), reinterpret_cast<uint8_t*>(area.data()), areaBytes});
}

Bytes RotatedBy(const Bytes& b, size_t k) {
  Bytes out(b.begin() + static_cast<std::ptrdiff_t>(k), b.end());
  out.insert(out.end(), b.begin(), b.begin() + static_cast<std::ptrdiff_t>(k));
  return out;
}

TEST(SuffixSort, SameOrderAsTheBucketSortWhereRotationsDiffer) {
  const Bytes text = CorpusFile("alice29.txt");
  ASSERT_GT(text.size(), 100000u);
  const Bytes thousand = RandomBytes(1000, 3);
  Bytes repeatedThousand;
  for (int i = 0; i < 9; ++i) repeatedThousand.insert(repeatedThousand.end(), thousand.begin(), thousand.end());
  struct Case {
    const char* name;
    Bytes block;
  };
  const Case cases[] = {
      {"one byte", {0x41}},
      {"two bytes", {0x42, 0x41}},
      {"three bytes, least rotation inside", {0x62, 0x61, 0x63}},
      {"odd length of a two-byte period", Periodic("ab", 4001)},
      {"small random", RandomBytes(50, 1)},
      {"random", RandomBytes(70000, 2)},
      {"text", Bytes(text.begin(), text.begin() + 100000)},
      {"text, least rotation far inside", RotatedBy(Bytes(text.begin(), text.begin() + 50000), 20000)},
      {"molecule records", MoleculeRecords(120000, 7)},
      {"one byte value but one", WithFlippedBit(Periodic("a", 6000), 4321)},
      {"seven-byte period but one bit", WithFlippedBit(Periodic("abcdefg", 9000), 8999)},
      {"seven-byte period cut short", Periodic("abcdefg", 9001)},
      {"period of 1000 random bytes but one bit", WithFlippedBit(repeatedThousand, 777)},
      {"period of 1000 random bytes cut short", Bytes(repeatedThousand.begin(), repeatedThousand.end() - 1)},
      {"few values, long runs", [] {
         Bytes b = RandomBytes(40000, 4);
         for (auto& c : b) c = c < 250 ? 'x' : 'y';
         return b;
       }()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<int32_t> order;
    ASSERT_TRUE(SuffixOrder(c.block, order));
    EXPECT_EQ(order, BucketOrder(c.block));
  }
}

// Bytes alternately high and low, at random: every low one starts a stretch between the suffixes
// the sort starts from, and nearly all those stretches differ, so the next level has half as
// many symbols as the block. With room for its counts the order is found; with an area of only
// four bytes per position it is refused rather than written past the area.
TEST(SuffixSort, RefusesWhereTheCountsHaveNoRoom) {
  Bytes block = RandomBytes(20000, 5);
  for (size_t i = 0; i < block.size(); ++i) {
    block[i] = static_cast<uint8_t>(i % 2 == 0 ? 128 + block[i] % 128 : block[i] % 128);
  }
  std::vector<int32_t> order;
  ASSERT_TRUE(SuffixOrder(block, order));
  EXPECT_EQ(order, BucketOrder(block));
  EXPECT_FALSE(SuffixOrder(block, order, 4 * block.size()));
}

TEST(SuffixSort, RefusesBlocksWithEqualRotations) {
  const Bytes cases[] = {Periodic("a", 2), Periodic("ab", 4000), Periodic("abcdefg", 7 * 700),
                         Periodic("xyz", 30000), Periodic("aab", 3 * 1024),
                         RotatedBy(Periodic("abcab", 5 * 64), 3)};
  for (const Bytes& block : cases) {
    std::vector<int32_t> order;
    EXPECT_FALSE(SuffixOrder(block, order)) << block.size();
  }
}

}  // namespace
}  // namespace zdx::test
