// The walk of the inverse transform over a block's links, as one chain or as many, and the
// putting out of its entries; shared by the one-thread and the parallel expander.
#pragma once

#include "state.h"
#include "tables.h"
#include "transport.h"

namespace zdx {

inline int derandomise(int ch, int32_t& rNToGo, int32_t& rTPos) {
  return randomisationFlips(rNToGo, rTPos) ? ch ^ 1 : ch;
}

// Walks the transformed sequence in text order from tPos into entries, still in run-length form
// (putRunLengthForm puts them out later), and updates crc with every byte they stand for. Each
// step is one load from the 3.6 MB link table, and the next step depends on it, so the walk runs
// at the speed of that load; everything else overlaps with it. The plain and randomised walks
// are separate instances, so the common plain case carries no countdown. Returns the number of
// entries taken: last + 1, or one more when the block ends on the fourth byte of a run, whose
// length is then the entry after the last.
template <bool kRandomised>
int32_t walkBlock(const uint32_t* tt, uint32_t tPos, int32_t last, uint32_t& crcInOut, uint8_t* entries) {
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
    entries[i] = static_cast<uint8_t>(ch);
    updateCRC(crc, static_cast<uint8_t>(ch));
    ++i;
    if (ch != chPrev) {
      count = 1;
    } else if (++count == 4) {
      entry = tt[tPos];
      int z = static_cast<int>(entry & 0xFFu);
      tPos = entry >> 8;
      if constexpr (kRandomised) z = derandomise(z, rNToGo, rTPos);
      entries[i] = static_cast<uint8_t>(z);
      for (int k = 0; k < z; ++k) updateCRC(crc, static_cast<uint8_t>(ch));
      count = 0;
      ++i;
    }
    chPrev = ch;
  }
  crcInOut = crc;
  return i;
}

inline int32_t walkFrom(const uint32_t* tt, int32_t origPtr, int32_t last, bool randomised,
                        uint32_t& crc, uint8_t* entries) {
  const auto tPos = static_cast<uint32_t>(origPtr);
  return randomised ? walkBlock<true>(tt, tPos, last, crc, entries)
                    : walkBlock<false>(tt, tPos, last, crc, entries);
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
