// The walk of a block as many chains against the single walk: the same entries, count and
// checksum wherever the links are one cycle, a refusal where they are not (a block that repeats
// itself, or damaged links), and in every case the links left as they were.
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "internal/walk.h"
#include "codec_test_util.h"

namespace zdx::test {
namespace {

// The transformed sequence of a block and where its text starts, from the bucket sort's order.
struct Sequence {
  Bytes ll8;
  int32_t origPtr = 0;
};

Sequence SequenceOf(const Bytes& block) {
  LoadedState st;
  std::copy(block.begin(), block.end(), st.s.block);
  const auto n = static_cast<int32_t>(block.size());
  st.s.last = n - 1;
  st.s.firstAttempt = false;
  sortIt(st.s);
  Sequence seq;
  seq.ll8.resize(block.size());
  for (int32_t i = 0; i < n; ++i) {
    const int32_t at = st.s.zptr[i];
    seq.ll8[static_cast<size_t>(i)] = block[static_cast<size_t>((at + n - 1) % n)];
    if (at == 0) seq.origPtr = i;
  }
  return seq;
}

// The links and start of the inverse transform.
struct Links {
  std::vector<uint32_t> tt;
  int32_t origPtr = 0;
  int32_t last = -1;
};

Links LinksOf(const Sequence& seq) {
  int32_t unzftab[256] = {};
  for (uint8_t c : seq.ll8) ++unzftab[c];
  Links links;
  links.tt.resize(seq.ll8.size());
  links.origPtr = seq.origPtr;
  links.last = static_cast<int32_t>(seq.ll8.size()) - 1;
  buildLinks(links.tt.data(), seq.ll8.data(), unzftab, links.last);
  return links;
}

Links LinksOf(const Bytes& block) { return LinksOf(SequenceOf(block)); }

// The sequence of a period repeated k times, without sorting it: each entry of the period's
// sequence k times over. Its links are k cycles of one period each.
Links LinksOfRepeated(const std::string& period, size_t k) {
  const Sequence one = SequenceOf(ToBytes(period));
  Sequence seq;
  for (uint8_t c : one.ll8) seq.ll8.insert(seq.ll8.end(), k, c);
  seq.origPtr = one.origPtr * static_cast<int32_t>(k);
  return LinksOf(seq);
}

struct Walked {
  Bytes entries;
  int32_t taken = 0;
  uint32_t crc = 0;
};

Walked SingleWalk(Links links) {
  Walked w;
  w.entries.assign(links.tt.size() + 2, 0);
  initialiseCRC(w.crc);
  w.taken = walkFrom(links.tt.data(), links.origPtr, links.last, false, w.crc, w.entries.data());
  w.entries.resize(static_cast<size_t>(w.taken));
  return w;
}

// walkKeeping with its scratch, which walks as chains wherever it can; the links must come back
// unchanged.
Walked KeepingWalk(Links& links, WalkScratch& scratch) {
  const std::vector<uint32_t> before = links.tt;
  Walked w;
  w.entries.assign(links.tt.size() + 2, 0);
  initialiseCRC(w.crc);
  w.taken = walkKeeping(links.tt.data(), links.origPtr, links.last, false, w.crc, w.entries.data(), &scratch);
  w.entries.resize(static_cast<size_t>(w.taken));
  EXPECT_TRUE(links.tt == before) << "the links changed";
  return w;
}

void ExpectSame(const Walked& a, const Walked& b) {
  EXPECT_EQ(a.taken, b.taken);
  EXPECT_EQ(a.crc, b.crc);
  EXPECT_TRUE(a.entries == b.entries) << "the entries differ";
}

Bytes WithEnd(Bytes b, const Bytes& end) {
  std::copy(end.begin(), end.end(), b.end() - static_cast<std::ptrdiff_t>(end.size()));
  return b;
}

TEST(ChainWalk, TakesWhatASingleWalkTakes) {
  const Bytes text = CorpusFile("alice29.txt");
  ASSERT_GT(text.size(), 140000u);
  const Bytes prose(text.begin(), text.begin() + 140000);
  struct Case {
    const char* name;
    Bytes block;
    bool endsOnARun = false;  // the walk takes one entry past the last
  };
  const Case cases[] = {
      {"text", prose},
      {"random bytes", RandomBytes(static_cast<size_t>(kWalkChainsFrom), 5)},
      // The count of a run that ends the block is the entry after the last: the first again.
      {"ends on the fourth byte of a run", WithEnd(prose, ToBytes("zzzz")), true},
      {"few values, long runs", [] {
         Bytes b = RandomBytes(90000, 6);
         for (auto& c : b) c = c < 250 ? 'x' : 'y';
         return b;
       }()},
  };
  auto scratch = std::make_unique<WalkScratch>();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Links links = LinksOf(c.block);
    const Walked single = SingleWalk(links);
    if (c.endsOnARun) {
      EXPECT_EQ(single.taken, links.last + 2);
    }

    Bytes entries(links.tt.size() + 2, 0);
    ASSERT_TRUE(walkChains(links.tt.data(), links.origPtr, links.last, entries.data(), *scratch));
    uint32_t crc;
    initialiseCRC(crc);
    Walked chains;
    chains.taken = crcOfEntries(entries.data(), links.last, crc);
    chains.crc = crc;
    chains.entries.assign(entries.begin(), entries.begin() + chains.taken);
    ExpectSame(chains, single);
    ExpectSame(KeepingWalk(links, *scratch), single);
  }
}

// Links that are several cycles: a block that is its period repeated, where each cycle is one
// period and the single walk goes round the first again and again; and links from a sequence
// with entries swapped, as damage may leave them.
TEST(ChainWalk, LinksThatAreNotOneCycleAreWalkedAsBefore) {
  auto scratch = std::make_unique<WalkScratch>();
  for (Links links : {LinksOfRepeated("abcdefg", 10000), LinksOfRepeated("xyz", 30000)}) {
    SCOPED_TRACE(links.last);
    const std::vector<uint32_t> before = links.tt;
    Bytes entries(links.tt.size() + 2, 0);
    EXPECT_FALSE(walkChains(links.tt.data(), links.origPtr, links.last, entries.data(), *scratch));
    EXPECT_TRUE(links.tt == before);
    ExpectSame(KeepingWalk(links, *scratch), SingleWalk(links));
  }

  const Bytes text = CorpusFile("asyoulik.txt");
  const Links intact = LinksOf(Bytes(text.begin(), text.begin() + 100000));
  for (uint32_t seed = 1; seed <= 6; ++seed) {
    SCOPED_TRACE(seed);
    // Swapping the bytes of two entries, and their links with them, keeps every byte's count
    // and so a permutation, but not in general one cycle.
    Links links = intact;
    const Bytes picks = RandomBytes(8, seed);
    const auto a = static_cast<size_t>((picks[0] << 8 | picks[1]) * 97 % links.tt.size());
    const auto b = static_cast<size_t>((picks[2] << 8 | picks[3]) * 89 % links.tt.size());
    std::swap(links.tt[a], links.tt[b]);
    ExpectSame(KeepingWalk(links, *scratch), SingleWalk(links));
  }
}

// The checksum of entries against the rule stated one entry at a time: a byte equal to the three
// before it (counted afresh after each run) is followed by the number of further copies.
TEST(ChainWalk, ChecksumOfEntriesFollowsTheRunRule) {
  auto byRule = [](const Bytes& e, int32_t last, int32_t& taken) {
    uint32_t crc;
    initialiseCRC(crc);
    int chPrev = 256;
    int count = 0;
    int32_t i = 0;
    while (i <= last) {
      const int ch = e[static_cast<size_t>(i++)];
      updateCRC(crc, static_cast<uint8_t>(ch));
      if (ch != chPrev) {
        count = 1;
      } else if (++count == 4) {
        for (int z = e[static_cast<size_t>(i++)]; z > 0; --z) updateCRC(crc, static_cast<uint8_t>(ch));
        count = 0;
      }
      chPrev = ch;
    }
    taken = i;
    return crc;
  };
  const Bytes random = RandomBytes(3000, 7);
  Bytes runs = RandomBytes(3000, 8);
  for (auto& c : runs) c = c < 200 ? 'a' : c;  // runs of every length, counts of every value
  const Bytes cases[] = {
      ToBytes("a"), ToBytes("aaa"), ToBytes("aaaa"), ToBytes("aaaa\x03"), ToBytes("aaaa\x03" "aaaa"),
      ToBytes("aaaaaaaaa"), ToBytes("abcdefghijklmnopqrstuvwxyz"), ToBytes("abcdefghijklmnopqrszzzz"),
      Bytes{'x', 'a', 'a', 'a', 'a', 0xFF, 0, 0, 0, 0, 0, 1}, random, runs};
  for (const Bytes& c : cases) {
    SCOPED_TRACE(std::string(c.begin(), c.begin() + static_cast<std::ptrdiff_t>(std::min<size_t>(c.size(), 20))));
    // Every length up to 40, so that runs fall on every place of a word and against the end, and
    // the whole; the entry after the last is the first, as the walks leave it.
    std::vector<size_t> lengths;
    for (size_t n = 1; n <= std::min<size_t>(c.size(), 40); ++n) lengths.push_back(n);
    if (c.size() > 40) lengths.push_back(c.size());
    for (const size_t n : lengths) {
      Bytes e(c.begin(), c.begin() + static_cast<std::ptrdiff_t>(n));
      e.push_back(e[0]);
      const auto last = static_cast<int32_t>(n) - 1;
      int32_t expectedTaken = 0;
      const uint32_t expected = byRule(e, last, expectedTaken);
      uint32_t crc;
      initialiseCRC(crc);
      EXPECT_EQ(crcOfEntries(e.data(), last, crc), expectedTaken) << n;
      EXPECT_EQ(crc, expected) << n;
    }
  }
}

}  // namespace
}  // namespace zdx::test
