// The codec's boundary: a Source and a Sink over memory, as a job uses them. The calls give the
// same bytes as the chunk transport underneath, call Refill and Flush only at chunk boundaries,
// report a failed hook as such, and leave the source at the byte after a stream.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "codec_test_util.h"

namespace zdx::test {
namespace {

// The source `bytes` handed out a chunk at a time; the first chunk is loaded on construction,
// as a job reads it before its first call.
class MemorySource : public Source {
 public:
  explicit MemorySource(Bytes bytes) : Source(chunk_, bytes.size()), bytes_(std::move(bytes)) { Load(); }

  int nRefills = 0;
  int nFailAtRefill = -1;  // the refill with this number (1 = first) fails
  bool bContractBroken = false;

 private:
  bool Refill(unsigned char* chunk) override {
    // Every chunk before this one was taken whole.
    if (chunk != chunk_ || taken() != next_) bContractBroken = true;
    Load();
    return ++nRefills != nFailAtRefill;
  }
  void Load() {
    const size_t n = std::min<size_t>(kChunkSize, bytes_.size() - std::min(next_, bytes_.size()));
    std::memcpy(chunk_, bytes_.data() + next_, n);
    next_ += kChunkSize;
  }

  unsigned char chunk_[kChunkSize];
  Bytes bytes_;
  size_t next_ = 0;  // the source offset of the chunk after the one loaded
};

// Collects what is flushed.
class MemorySink : public Sink {
 public:
  MemorySink() : Sink(chunk_) {}

  // The caller's flush of the last, partly filled chunk.
  bool DrainLast() {
    draining_ = true;
    const bool ok = Drain();
    draining_ = false;
    return ok;
  }

  Bytes out;
  int nFlushes = 0;
  int nFailAtFlush = -1;  // the flush with this number (1 = first) fails
  bool bContractBroken = false;

 private:
  bool Flush(unsigned char* bytes, uint32_t n) override {
    // A flush from a call comes with a full chunk; only the caller's Drain comes with less.
    if (bytes != chunk_ || (n != kChunkSize && !draining_)) bContractBroken = true;
    out.insert(out.end(), bytes, bytes + n);
    return ++nFlushes != nFailAtFlush;
  }

  unsigned char chunk_[kChunkSize];
  bool draining_ = false;
};

TEST(Boundary, RoundTripGivesTheBytesOfTheChunkTransport) {
  const Bytes input = Cat({RandomBytes(kChunkSize + 7, 1), CorpusFile("fields.c"), Repeat(2 * kChunkSize, 'a')});
  const Bytes expected = CompressBytes(input).stream;
  for (unsigned threads : {1u, 2u}) {
    SCOPED_TRACE(threads);
    auto in = std::make_unique<MemorySource>(input);
    auto packed = std::make_unique<MemorySink>();
    EXPECT_EQ(Compress(*in, *packed, threads), CodecError::None);
    EXPECT_EQ(in->taken(), input.size());
    EXPECT_TRUE(packed->DrainLast());
    EXPECT_EQ(packed->total(), expected.size());
    EXPECT_TRUE(packed->out == expected) << "the stream differs from the chunk transport's";
    EXPECT_FALSE(in->bContractBroken || packed->bContractBroken) << "a hook called mid-chunk";

    auto stream = std::make_unique<MemorySource>(packed->out);
    auto plain = std::make_unique<MemorySink>();
    plain->SetLimit(input.size());
    EXPECT_EQ(Extract(*stream, *plain, threads), CodecError::None);
    EXPECT_TRUE(plain->DrainLast());
    EXPECT_TRUE(plain->out == input);
    EXPECT_FALSE(stream->bContractBroken || plain->bContractBroken) << "a hook called mid-chunk";
  }
}

// Two streams and a tail one after another, as a file of several containers holds them: each call
// starts where the one before ended, and the bytes after the last are left to TakeByte.
TEST(Boundary, StreamsOneAfterAnotherFromOneSource) {
  const Bytes first = RandomBytes(kChunkSize - 3, 2);  // its stream ends in the second chunk
  const Bytes second = ToBytes("the second part");
  const Bytes tail = ToBytes("ZD");
  const Bytes s1 = CompressBytes(first).stream;
  const Bytes s2 = CompressBytes(second).stream;
  auto in = std::make_unique<MemorySource>(Cat({s1, s2, tail}));
  auto out = std::make_unique<MemorySink>();
  EXPECT_EQ(Extract(*in, *out), CodecError::None);
  EXPECT_EQ(in->taken(), s1.size());
  EXPECT_EQ(out->total(), first.size());
  EXPECT_EQ(ScanStream(*in), CodecError::None);
  EXPECT_EQ(in->taken(), s1.size() + s2.size());
  EXPECT_EQ(in->TakeByte(), 'Z');
  EXPECT_EQ(in->TakeByte(), 'D');
  EXPECT_EQ(in->TakeByte(), -1);
  EXPECT_TRUE(out->DrainLast());
  EXPECT_TRUE(out->out == first);
  EXPECT_FALSE(in->bContractBroken || out->bContractBroken);
}

TEST(Boundary, AFailedHookIsReportedAsIo) {
  const Bytes input = RandomBytes(3 * kChunkSize, 3);
  {
    auto in = std::make_unique<MemorySource>(input);
    in->nFailAtRefill = 1;
    auto out = std::make_unique<MemorySink>();
    EXPECT_EQ(Compress(*in, *out), CodecError::Io);
    EXPECT_EQ(out->total(), 0u) << "the block being loaded is not coded";
  }
  const Bytes stream = CompressBytes(input).stream;
  for (bool failRefill : {true, false}) {
    SCOPED_TRACE(failRefill);
    auto in = std::make_unique<MemorySource>(stream);
    auto out = std::make_unique<MemorySink>();
    (failRefill ? in->nFailAtRefill : out->nFailAtFlush) = 1;
    EXPECT_EQ(Extract(*in, *out), CodecError::Io);
  }
}

TEST(Boundary, DamageAndTheOutputLimit) {
  const Bytes input = CorpusFile("fields.c");
  Bytes stream = CompressBytes(input).stream;
  {
    auto in = std::make_unique<MemorySource>(stream);
    auto out = std::make_unique<MemorySink>();
    out->SetLimit(100);
    EXPECT_EQ(Extract(*in, *out), CodecError::None);
    EXPECT_EQ(out->total(), 100u) << "bytes past the limit are dropped";
  }
  stream[stream.size() / 2] ^= 0x10;
  auto in = std::make_unique<MemorySource>(stream);
  auto out = std::make_unique<MemorySink>();
  EXPECT_EQ(Extract(*in, *out), CodecError::Damaged);
}

// Under the boundary: the bounded putter drops what passes the bound.
TEST(PutChToBuff2, DropsBytesBeyondTheBound) {
  MemoryIO s({}, 2);
  for (int c = 0; c < 5; ++c) PutChToBuff2(s, c);
  EXPECT_EQ(s.dstcur, 2u);
  EXPECT_EQ(s.ibuff2, 2u);
}

}  // namespace
}  // namespace zdx::test
