// The compressor driver: blocks are loaded, sorted and coded one after another into one stream,
// on the calling thread or, for a source of several blocks, on several (compress_parallel.cpp).
#include "internal/driver.h"
#include "internal/sort.h"
#include "internal/symbols.h"
#include "internal/tables.h"

namespace zdx {

void writeBlockHeader(CompressState& s, ChunkIO& io, uint32_t blockCRC) {
  for (const uint8_t b : kBlockMarker) bsW(s, io, 8, b);
  bsPutUInt32(s, io, blockCRC);
  bsW(s, io, 1, s.blockRandomised ? 1 : 0);
}

int finishStream(CompressState& s, ChunkIO& io) {
  if (!io.bFailed) {
    for (const uint8_t b : kEndMarker) bsW(s, io, 8, b);
    bsPutUInt32(s, io, s.combinedCRC);
    bsFinishedWithStream(s, io);
  }
  if (io.bFailed) {
    s.error = CodecError::Io;
    return 0;
  }
  return 1;
}

namespace {

// Room for every block of a source of srclen bytes (the most a source can still have; it only
// ever learns that it has fewer). Its run-length form takes at most 5 bytes for each 4: a small
// source's work areas are small, so they neither cost a full block's memory nor come fresh from
// the system for each small file.
int32_t blockRoomFor(uint64_t srclen) {
  const uint64_t most = srclen + srclen / 4 + 4;
  return most < static_cast<uint64_t>(kMaxCodedBlock) ? static_cast<int32_t>(most) : kMaxCodedBlock;
}

}  // namespace

int compressStream(CompressState& s, ChunkIO& io) {
  bsSetStream(s, 1);
  s.combinedCRC = 0;

  for (;;) {
    if (io.bFailed) break;
    initialiseCRC(s.globalCrc);
    loadAndRLEsource(s, io);
    if (io.bFailed || s.last == -1) break;

    const uint32_t blockCRC = getFinalCRC(s.globalCrc);
    s.combinedCRC = combineCRC(s.combinedCRC, blockCRC);

    if (!doReversibleTransformation(s)) return 0;

    writeBlockHeader(s, io, blockCRC);
    moveToFrontCodeAndSend(s, io);
  }
  return finishStream(s, io);
}

int Compress(CompressState& s, ChunkIO& io) {
  io.b_unget = false;
  s.error = CodecError::None;
  s.workFactor = kWorkFactor;
  s.blockRoom = blockRoomFor(io.srclen);
  if (!allocateCompressStructures(s)) {  // leaves nothing allocated
    s.error = CodecError::NoMemory;
    return 0;
  }
  const int ok = compressStream(s, io);
  FreeAll(s);
  return ok;
}

namespace {

// Source bytes that always fill a block: a block is cut once its run-length form passes
// kBlockLoadLimit, and that form takes at most 5 bytes per 4 source bytes.
constexpr uint32_t kMinSourcePerBlock = (static_cast<uint32_t>(kBlockLoadLimit) + 1) * 4 / 5;

}  // namespace

unsigned compressThreadsFor(unsigned setting, uint64_t srclen) {
  return ThreadsFor(setting, srclen / kMinSourcePerBlock + 1);
}

int compressChunks(ChunkIO& io, CodecError* pError) {
  CompressState s;
  const unsigned threads = compressThreadsFor(io.threads, io.srclen);
  const int ok = threads > 1 ? compressParallel(s, io, threads) : Compress(s, io);
  if (pError != nullptr) *pError = s.error;
  return ok;
}

}  // namespace zdx
