// The inverse transform and the expander driver; expand_parallel.cpp holds the parallel form.
#include "internal/driver.h"
#include "internal/symbols.h"
#include "internal/walk.h"

namespace zdx {

// cftab[b] = number of entries below b. Entry i of the sequence is the cftab[b]-th in sorted
// order, whose link leads to i; the link carries entry i's byte with it, so that one pass of
// plain stores builds the table.
void buildLinks(uint32_t* tt, const uint8_t* ll8, const int32_t* unzftab, int32_t last) {
  int32_t cftab[257];
  cftab[0] = 0;
  for (int b = 0; b < 256; ++b) cftab[b + 1] = unzftab[b];
  for (int b = 1; b <= 256; ++b) cftab[b] += cftab[b - 1];
  for (int32_t i = 0; i <= last; ++i) tt[cftab[ll8[i]]++] = static_cast<uint32_t>(i) << 8 | ll8[i];
}

// Reads a block's header, tables and symbols (into ll8), or the stream's end. storedCRC gets
// the block's checksum, or the combined one at the end.
Part readNextPart(BlockReader& s, ChunkIO& io, uint8_t* ll8, uint32_t& storedCRC, bool& bRandomised) {
  uint8_t marker[6];
  for (uint8_t& b : marker) b = static_cast<uint8_t>(bsR(s, io, 8));
  if (marker[0] == kEndMarker[0]) {
    if (!std::equal(marker, marker + 6, kEndMarker)) return kDamaged;
    storedCRC = bsGetUInt32(s, io);
    return kEnd;
  }
  if (!std::equal(marker, marker + 6, kBlockMarker)) return kDamaged;
  storedCRC = bsGetUInt32(s, io);
  bRandomised = bsR(s, io, 1) == 1;
  return getAndMoveToFrontDecode(s, io, ll8) ? kBlock : kDamaged;
}

int undoReversibleTransformation_fast(ExpandState& s, ChunkIO& io) {
  buildLinks(s.tt, s.ll8, s.unzftab, s.last);
  // The links hold the sequence now, so its room takes the walk's entries.
  const int32_t nEntries =
      walkKeeping(s.tt, s.origPtr, s.last, s.blockRandomised, s.globalCrc, s.ll8, s.walkScratch);
  putRunLengthForm(io, s.ll8, nEntries);
  return 1;
}

namespace {

// A stream's reading from its first bit: the bit reader empty, no error, the work areas
// obtained. False, with NoMemory, when they are refused.
bool beginStream(ExpandState& s) {
  s.bsBuff = 0;
  s.bsLive = 0;
  s.error = CodecError::None;
  if (setDecompressStructureSizes(s)) return true;
  s.error = CodecError::NoMemory;
  return false;
}

}  // namespace

int Extract(ExpandState& s, ChunkIO& io) {
  if (!beginStream(s)) return 0;
  s.computedCombinedCRC = 0;

  auto fail = [&] {
    freeDecompressStructures(s);
    s.error = io.bFailed ? CodecError::Io : CodecError::Damaged;
    return 0;
  };

  for (;;) {
    if (io.bFailed) return fail();
    uint32_t storedCRC = 0;
    const Part part = readNextPart(s, io, s.ll8, storedCRC, s.blockRandomised);
    if (part == kEnd) {
      s.storedCombinedCRC = storedCRC;
      if (s.storedCombinedCRC != s.computedCombinedCRC || io.bFailed) return fail();
      // The padding bits left in bsBuff are dropped; nothing after the stream is read.
      freeDecompressStructures(s);
      return 1;
    }
    if (part != kBlock) return fail();

    s.storedBlockCRC = storedCRC;
    initialiseCRC(s.globalCrc);
    undoReversibleTransformation_fast(s, io);
    s.computedBlockCRC = getFinalCRC(s.globalCrc);
    if (s.storedBlockCRC != s.computedBlockCRC) return fail();
    s.computedCombinedCRC = combineCRC(s.computedCombinedCRC, s.computedBlockCRC);
  }
}

int Scan(ExpandState& s, ChunkIO& io) {
  if (!beginStream(s)) return 0;
  Part part = kBlock;
  while (part == kBlock && !io.bFailed) {
    uint32_t storedCRC = 0;
    part = readNextPart(s, io, s.ll8, storedCRC, s.blockRandomised);
  }
  freeDecompressStructures(s);
  if (part == kEnd && !io.bFailed) return 1;
  s.error = io.bFailed ? CodecError::Io : CodecError::Damaged;
  return 0;
}

namespace {
// Shorter streams hold a block or two of text: not worth more threads.
constexpr uint32_t kThreadsFrom = 64 * 1024;
}  // namespace

unsigned extractThreadsFor(unsigned setting, uint64_t srclen) {
  return ThreadsFor(setting, srclen < kThreadsFrom ? 1 : UINT64_MAX);
}

int extractChunks(ChunkIO& io, CodecError* pError) {
  ExpandState s;
  const unsigned threads = extractThreadsFor(io.threads, io.srclen);
  const int ok = threads > 1 ? extractParallel(s, io, threads) : Extract(s, io);
  if (pError != nullptr) *pError = s.error;
  return ok;
}

int scanChunks(ChunkIO& io, CodecError* pError) {
  ExpandState s;
  const int ok = Scan(s, io);
  if (pError != nullptr) *pError = s.error;
  return ok;
}

}  // namespace zdx
