// Block loading: source bytes become runs, and runs the block's run-length form.
#include <algorithm>

#include "internal/driver.h"
#include "internal/tables.h"

namespace zdx {

namespace {
constexpr uint32_t kEndPairByte = 257;
constexpr uint32_t kEndPair = (1u << 16) | kEndPairByte;
}  // namespace

// Reads the next run of equal source bytes (at most kMaxRun), adds it to the block checksum and
// pushes back the byte that ended it. Returns (run length << 16) | byte, or the end pair.
uint32_t getRLEpair(CompressState& s, ChunkIO& io) {
  const int c = GetChFromBuff1U(io);
  if (c == -1) return kEndPair;
  int x;
  uint32_t n = 0;
  do {
    x = GetChFromBuff1U(io);
    ++n;
  } while (x == c && n < static_cast<uint32_t>(kMaxRun));
  // The byte that ended the run starts the next pair (a run cut at its maximum length goes on as
  // the next pair); at the end of the source nothing is pushed back, so the end stays reported.
  if (x != -1) UnGetChFromBuff1(io, x);
  for (uint32_t i = 0; i < n; ++i) updateCRC(s.globalCrc, static_cast<uint8_t>(c));
  return (n << 16) | static_cast<uint32_t>(c);
}

// Fills block[0..last] with the next block in run-length form. A pair is never split, so the
// block may end up to 5 bytes past the load limit. last = -1 on return: the source is exhausted.
//
// Runs that lie in the chunk with the byte after them are read straight from it, and their
// checksum is taken over the whole stretch at once; near the chunk's end or the source's, pairs
// are taken one at a time, so refills come exactly where they always have.
void loadAndRLEsource(CompressState& s, ChunkIO& io) {
  for (bool& f : s.inUse) f = false;
  unsigned char* const block = s.block;
  bool* const inUse = s.inUse;
  int32_t last = -1;
  auto putPair = [&](unsigned char c, uint32_t n) {
    inUse[c] = true;
    if (n <= 3) {
      for (uint32_t i = 0; i < n; ++i) block[++last] = c;
    } else {
      const auto count = static_cast<unsigned char>(n - 4);
      block[++last] = c;
      block[++last] = c;
      block[++last] = c;
      block[++last] = c;
      block[++last] = count;
      inUse[count] = true;
    }
  };
  while (last < kBlockLoadLimit) {
    // A byte pushed back is still the one before the read position, unless its read refilled
    // the chunk: then it is taken by a pair on its own.
    if (io.b_unget && io.ibuff1 > 0) {
      io.b_unget = false;
      --io.ibuff1;
      --io.srccur;
    }
    const uint64_t avail = std::min<uint64_t>(kChunkSize - io.ibuff1, io.srclen - io.srccur);
    if (!io.b_unget && avail > static_cast<uint64_t>(kMaxRun) + 1) {
      const unsigned char* const start = io.pbuff1 + io.ibuff1;
      // A run that starts before stop ends, and is followed by a byte, inside the chunk; the byte
      // after it is never the chunk's last, whose read would refill the chunk.
      const unsigned char* const stop = start + (avail - static_cast<uint64_t>(kMaxRun) - 1);
      const unsigned char* p = start;
      while (p < stop && last < kBlockLoadLimit) {
        const unsigned char c = *p;
        uint32_t n = 1;
        while (n < static_cast<uint32_t>(kMaxRun) && p[n] == c) ++n;
        p += n;
        putPair(c, n);
      }
      const auto taken = static_cast<uint32_t>(p - start);
      updateCRCSpan(s.globalCrc, start, taken);
      io.ibuff1 += taken;
      io.srccur += taken;
      continue;
    }
    const uint32_t pair = getRLEpair(s, io);
    if (pair == kEndPair) break;
    putPair(static_cast<unsigned char>(pair & 0xFFu), pair >> 16);
  }
  s.last = last;
}

}  // namespace zdx
