// The walk of the inverse transform, shared by the one-thread and the parallel expander: the
// bounded putter with its cursors in locals, and the walk over a block's links.
#pragma once

#include <algorithm>
#include <cstring>

#include "codec/codec-internal.h"

namespace zdx {

inline int derandomise(int ch, int32_t& rNToGo, int32_t& rTPos) {
  return randomisationFlips(rNToGo, rTPos) ? ch ^ 1 : ch;
}

// The bounded putter's steps with the cursors held in locals: byte stores may alias anything,
// so through ChunkIO the cursors would be reloaded for every byte. They are written back
// before each flush and at the end, so the flush still comes exactly when the chunk is full.
class Output {
 public:
  explicit Output(ChunkIO& io)
      : io_(io),
        out_(io.pbuff2),
        ibuff2_(io.ibuff2),
        room_(io.dstcur < io.dstlen ? io.dstlen - io.dstcur : 0) {}
  ~Output() { Sync(); }
  Output(const Output&) = delete;
  Output& operator=(const Output&) = delete;

  void Put(int ch) {
    if (room_ == 0) return;  // beyond dstlen: dropped
    --room_;
    out_[ibuff2_] = static_cast<unsigned char>(ch);
    if (++ibuff2_ == kChunkSize) Flush();
  }

  // Put of each of p[0..n-1].
  void PutSpan(const uint8_t* p, uint32_t n) {
    while (n > 0 && room_ > 0) {
      const auto k = static_cast<uint32_t>(std::min<uint64_t>({n, room_, kChunkSize - ibuff2_}));
      std::memcpy(out_ + ibuff2_, p, k);
      p += k;
      ibuff2_ += k;
      room_ -= k;
      n -= k;
      if (ibuff2_ == kChunkSize) Flush();
    }
  }

  // n times Put(ch).
  void PutRun(int ch, uint32_t n) {
    while (n > 0 && room_ > 0) {
      const auto k = static_cast<uint32_t>(std::min<uint64_t>({n, room_, kChunkSize - ibuff2_}));
      std::memset(out_ + ibuff2_, ch, k);
      ibuff2_ += k;
      room_ -= k;
      n -= k;
      if (ibuff2_ == kChunkSize) Flush();
    }
  }

 private:
  void Flush() {
    Sync();
    io_.pfnWriteDst(io_);
    out_ = io_.pbuff2;
    ibuff2_ = io_.ibuff2;
    synced_ = ibuff2_;
    room_ = io_.dstcur < io_.dstlen ? io_.dstlen - io_.dstcur : 0;
  }
  void Sync() {
    io_.dstcur += ibuff2_ - synced_;
    io_.ibuff2 = ibuff2_;
    synced_ = ibuff2_;
  }
  ChunkIO& io_;
  unsigned char* out_;
  uint32_t ibuff2_;
  uint64_t room_;
  uint32_t synced_ = ibuff2_;
};

// Where a walk's bytes go: KeepEntries keeps the entries the walk takes, still in run-length
// form, and puts nothing out; putRunLengthForm puts them out later.
struct KeepEntries {
  uint8_t* entries;
  void Entry(int32_t i, int ch) { entries[i] = static_cast<uint8_t>(ch); }
  void Put(int) {}
  void PutRun(int, int) {}
};

// Walks the transformed sequence in text order from tPos, undoes the run-length form and
// updates crc with every byte of the block. Each step is one load from the 3.6 MB link table,
// and the next step depends on it, so the walk runs at the speed of that load; everything else
// overlaps with it. The plain and randomised walks are separate instances, so the common plain
// case carries no countdown. Returns the number of entries taken: last + 1, or one more when
// the block ends on the fourth byte of a run, whose length is then the entry after the last.
template <bool kRandomised, class Sink>
int32_t walkBlock(const uint32_t* tt, uint32_t tPos, int32_t last, uint32_t& crcInOut, Sink sink) {
  uint32_t crc = crcInOut;  // kept in a register for the whole block
  int32_t rNToGo = 0;
  int32_t rTPos = 0;
  int chPrev = 256;  // matches no byte: a block never continues the previous block's run
  int count = 0;
  int32_t i = 0;
  while (i <= last) {
    uint32_t entry = tt[tPos];
    int ch = static_cast<int>(entry & 0xFFu);
    tPos = entry >> 8;
    if constexpr (kRandomised) ch = derandomise(ch, rNToGo, rTPos);
    sink.Entry(i, ch);
    sink.Put(ch);
    updateCRC(crc, static_cast<uint8_t>(ch));
    ++i;
    if (ch != chPrev) {
      count = 1;
    } else if (++count == 4) {
      entry = tt[tPos];
      int z = static_cast<int>(entry & 0xFFu);
      tPos = entry >> 8;
      if constexpr (kRandomised) z = derandomise(z, rNToGo, rTPos);
      sink.Entry(i, z);
      sink.PutRun(ch, z);
      for (int k = 0; k < z; ++k) updateCRC(crc, static_cast<uint8_t>(ch));
      count = 0;
      ++i;
    }
    chPrev = ch;
  }
  crcInOut = crc;
  return i;
}

template <class Sink>
int32_t walkFrom(const uint32_t* tt, int32_t origPtr, int32_t last, bool randomised, uint32_t& crc,
                 Sink sink) {
  const auto tPos = static_cast<uint32_t>(origPtr);
  return randomised ? walkBlock<true>(tt, tPos, last, crc, sink)
                    : walkBlock<false>(tt, tPos, last, crc, sink);
}

// ---- The walk as many chains at once (walk.cpp).

inline constexpr int kWalkLanes = 16;                // pieces walked at the same time
inline constexpr int kWalkStarts = 256;              // pieces a block is cut into
inline constexpr int32_t kWalkChunk = 1024;          // bytes a piece writes before it takes more
inline constexpr int32_t kWalkChainsFrom = 1 << 16;  // smaller blocks are walked as one chain
// Every piece may leave its last chunk part empty.
inline constexpr int32_t kWalkChunks = kMaxCodedBlock / kWalkChunk + kWalkStarts + 1;

// Where the pieces are written until they are put in order.
struct WalkScratch {
  uint8_t bytes[static_cast<size_t>(kWalkChunks) * kWalkChunk];
  int32_t chunkNext[kWalkChunks];
  int32_t chunkLen[kWalkChunks];
};

// Walks a plain block's links as kWalkStarts pieces, kWalkLanes at a time, and leaves the
// entries a single walk takes in entries[0 .. last + 1]: the last one is the first again, which
// a walk takes when the block ends on the fourth byte of a run. Returns false when the links are
// not one cycle through the whole block (a block that repeats itself, or a damaged one); tt is
// then as it was, and a single walk gives what it always gave.
bool walkChains(uint32_t* tt, int32_t origPtr, int32_t last, uint8_t* entries, WalkScratch& w);

// Updates crc with the bytes that the entries stand for, as the walk does, and returns the
// number of entries that a walk takes.
int32_t crcOfEntries(const uint8_t* entries, int32_t last, uint32_t& crcInOut);

// A block's walk into entries (room for last + 2), with its checksum: as many chains where the
// block allows and scratch is given, else a single walk. Returns the entries taken.
int32_t walkKeeping(uint32_t* tt, int32_t origPtr, int32_t last, bool randomised, uint32_t& crc,
                    uint8_t* entries, WalkScratch* scratch);

// Puts out the bytes of the nEntries entries a walk kept, in order.
void putRunLengthForm(ChunkIO& io, const uint8_t* entries, int32_t nEntries);

}  // namespace zdx
