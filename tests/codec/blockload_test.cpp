// Block loading: runs, their run-length form, the block checksum and where blocks end.
#include "codec_test_util.h"

namespace zdx::test {
namespace {

TEST(BlockLoad, RunLengthForm) {
  struct Case {
    const char* name;
    Bytes source;
    Bytes block;
    std::vector<int> inUse;
  };
  const Case cases[] = {
      {"three singles", ToBytes("abc"), ToBytes("abc"), {'a', 'b', 'c'}},
      {"run of three", ToBytes("aaab"), ToBytes("aaab"), {'a', 'b'}},
      {"run of four", ToBytes("aaaa"), Cat({ToBytes("aaaa"), {0}}), {0, 'a'}},
      {"run of 255", Repeat(255, 'a'), Cat({ToBytes("aaaa"), {251}}), {'a', 251}},
      {"run of 256", Repeat(256, 'a'), Cat({ToBytes("aaaa"), {251}, ToBytes("a")}), {'a', 251}},
      {"run of 259",
       Repeat(259, 'a'),
       Cat({ToBytes("aaaa"), {251}, ToBytes("aaaa"), {0}}),
       {0, 'a', 251}},
      {"five then two",
       ToBytes("bbbbbcc"),
       Cat({ToBytes("bbbb"), {1}, ToBytes("cc")}),
       {1, 'b', 'c'}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LoadedState st;
    MemoryIO io(c.source);
    initialiseCRC(st.s.globalCrc);
    loadAndRLEsource(st.s, io);
    EXPECT_EQ(st.Block(), c.block);
    EXPECT_EQ(getFinalCRC(st.s.globalCrc), Crc(c.source));
    std::vector<int> inUse;
    for (int v = 0; v < 256; ++v) {
      if (st.s.inUse[v]) inUse.push_back(v);
    }
    EXPECT_EQ(inUse, c.inUse);
    // The source is used up: the next block is empty and its checksum untouched.
    initialiseCRC(st.s.globalCrc);
    loadAndRLEsource(st.s, io);
    EXPECT_EQ(st.s.last, -1);
    EXPECT_EQ(st.s.globalCrc, 0xFFFFFFFFu);
  }
}

// Bytes without any run: i mod 251 never repeats a neighbour.
Bytes NoRuns(size_t n) {
  Bytes out(n);
  for (size_t i = 0; i < n; ++i) out[i] = static_cast<uint8_t>(i % 251);
  return out;
}

TEST(BlockLoad, BlockEndsOnceItPassesTheLoadLimit) {
  const Bytes source = NoRuns(900100);
  LoadedState st;
  MemoryIO io(source);
  initialiseCRC(st.s.globalCrc);
  loadAndRLEsource(st.s, io);
  ASSERT_EQ(st.s.last, kBlockLoadLimit);
  EXPECT_EQ(getFinalCRC(st.s.globalCrc),
            Crc(Bytes(source.begin(), source.begin() + kBlockLoadLimit + 1)));
  initialiseCRC(st.s.globalCrc);
  loadAndRLEsource(st.s, io);
  EXPECT_EQ(st.Block(), Bytes(source.begin() + kBlockLoadLimit + 1, source.end()));
}

TEST(BlockLoad, PairIsNeverSplitAndTheRunGoesOnInTheNextBlock) {
  // 899,978 bytes, then a run of 300: its first 255 go whole into the first block.
  const Bytes source = Cat({NoRuns(899978), Repeat(300, 0xEE)});
  LoadedState st;
  MemoryIO io(source);
  initialiseCRC(st.s.globalCrc);
  loadAndRLEsource(st.s, io);
  EXPECT_EQ(st.s.last, 899982);
  initialiseCRC(st.s.globalCrc);
  loadAndRLEsource(st.s, io);
  EXPECT_EQ(st.Block(), (Bytes{0xEE, 0xEE, 0xEE, 0xEE, 41}));
  EXPECT_EQ(getFinalCRC(st.s.globalCrc), Crc(Repeat(45, 0xEE)));
}

// The loader against the rule taken one pair at a time, on sources whose runs straddle chunk ends
// and block ends: the same blocks, checksums and byte values, and the chunk refilled at the same
// points of the source.
TEST(BlockLoad, SameBlocksAsPairByPairAcrossChunkEnds) {
  struct Loaded {
    Bytes block;
    uint32_t crc;
    std::vector<bool> inUse;
    int nRefills;
    uint64_t taken;  // source bytes taken, a pushed-back one not counted
  };
  auto taken = [](const MemoryIO& io) { return io.srccur - (io.b_unget ? 1 : 0); };
  auto pairByPair = [&](CompressState& s, MemoryIO& io) {
    int32_t last = -1;
    std::vector<bool> inUse(256, false);
    initialiseCRC(s.globalCrc);
    while (last < kBlockLoadLimit) {
      const uint32_t pair = getRLEpair(s, io);
      if ((pair & 0xFFFFu) > 255) break;
      const auto c = static_cast<uint8_t>(pair & 0xFFu);
      const uint32_t n = pair >> 16;
      inUse[c] = true;
      for (uint32_t i = 0; i < std::min(n, 4u); ++i) s.block[++last] = c;
      if (n >= 4) {
        s.block[++last] = static_cast<uint8_t>(n - 4);
        inUse[n - 4] = true;
      }
    }
    return Loaded{Bytes(s.block, s.block + last + 1), s.globalCrc, inUse, io.nRefills, taken(io)};
  };
  auto loader = [&](CompressState& s, MemoryIO& io) {
    initialiseCRC(s.globalCrc);
    loadAndRLEsource(s, io);
    return Loaded{Bytes(s.block, s.block + s.last + 1), s.globalCrc,
                  std::vector<bool>(s.inUse, s.inUse + 256), io.nRefills, taken(io)};
  };

  // Runs of 1 to 300 bytes of a few values; and runs placed to end at, or just after, the ends
  // of the first chunks.
  Bytes mixed;
  const Bytes lengths = RandomBytes(40000, 11);
  for (size_t k = 0; mixed.size() < 2600000; ++k) {
    const size_t n = 1 + (lengths[k % lengths.size()] * 7 + k) % 300;
    mixed.insert(mixed.end(), n, static_cast<uint8_t>("abcab"[k % 5]));
  }
  // A run of 300 starting 256, 255, 257 and 2 bytes before the end of the first four chunks.
  Bytes placed;
  const size_t before[] = {256, 255, 257, 2};
  for (size_t j = 0; j < 4; ++j) {
    const Bytes plain = RandomBytes((j + 1) * kChunkSize - before[j] - placed.size(), 20 + static_cast<uint32_t>(j));
    placed.insert(placed.end(), plain.begin(), plain.end());
    placed.insert(placed.end(), 300, 'r');
  }
  for (const Bytes* source : {&mixed, &placed}) {
    LoadedState a;
    LoadedState b;
    MemoryIO ioA(*source);
    MemoryIO ioB(*source);
    for (int blockNo = 0;; ++blockNo) {
      SCOPED_TRACE(blockNo);
      const Loaded got = loader(a.s, ioA);
      const Loaded want = pairByPair(b.s, ioB);
      EXPECT_TRUE(got.block == want.block);
      EXPECT_EQ(got.crc, want.crc);
      EXPECT_TRUE(got.inUse == want.inUse);
      EXPECT_EQ(got.nRefills, want.nRefills);
      EXPECT_EQ(got.taken, want.taken);
      if (want.block.empty() || ::testing::Test::HasFailure()) break;
    }
  }
}

}  // namespace
}  // namespace zdx::test
