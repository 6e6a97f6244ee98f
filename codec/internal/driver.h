// The drivers of both directions: block loading (codec/blockload.cpp), the compressor
// (codec/compress.cpp) and its parallel form (codec/compress_parallel.cpp), the expander and the
// scan (codec/expand.cpp) and the parallel expander (codec/expand_parallel.cpp); and the entry
// points over a ChunkIO that the public calls (codec/boundary.cpp) and the tests use.
#pragma once

#include <cstdint>

#include "codec/codec.h"
#include "state.h"
#include "support/engine_threads.h"
#include "transport.h"

namespace zdx {

// ---- Block loading (codec/blockload.cpp).

uint32_t getRLEpair(CompressState& s, ChunkIO& io);
void loadAndRLEsource(CompressState& s, ChunkIO& io);

// ---- The compressor driver (codec/compress.cpp) and its parallel form (compress_parallel.cpp).

int Compress(CompressState& s, ChunkIO& io);
int compressStream(CompressState& s, ChunkIO& io);
// A block starts with its marker, its CRC and the randomised flag.
void writeBlockHeader(CompressState& s, ChunkIO& io, uint32_t blockCRC);
// Ends the stream after its last block: end marker, combined CRC and the padding of the last
// byte. Returns 0 with Io when a refill or flush has failed on the way.
int finishStream(CompressState& s, ChunkIO& io);
// Threads worth using for a source of srclen bytes: never more than it can have blocks.
unsigned compressThreadsFor(unsigned setting, uint64_t srclen);
// Compress on threads workers, one work-area set each; the stream is the one Compress makes.
// Falls back to Compress when the sets are refused.
int compressParallel(CompressState& w, ChunkIO& io, unsigned threads);

// ---- Inverse transform and the expander driver (codec/expand.cpp), and its parallel form
// (codec/expand_parallel.cpp).

// What comes next in a stream. kStopped: not read, because a refill or flush has failed.
enum Part : uint8_t { kBlock, kEnd, kDamaged, kStopped };
// Reads a block's header, tables and symbols (into ll8), or the stream's end. storedCRC gets
// the block's checksum, or the combined one at the end.
Part readNextPart(BlockReader& s, ChunkIO& io, uint8_t* ll8, uint32_t& storedCRC, bool& bRandomised);

int Extract(ExpandState& s, ChunkIO& io);
// Reads the stream's parts up to its end marker without expanding them (ScanStream).
int Scan(ExpandState& s, ChunkIO& io);
int undoReversibleTransformation_fast(ExpandState& s, ChunkIO& io);
// The inverse transform's links of a decoded block.
void buildLinks(uint32_t* tt, const uint8_t* ll8, const int32_t* unzftab, int32_t last);
// Threads worth using for a stream of srclen bytes.
unsigned extractThreadsFor(unsigned setting, uint64_t srclen);
// Extract on threads threads, the calling thread among them; the same output and outcome.
// Falls back to Extract when its threads or work memory are refused.
int extractParallel(ExpandState& s, ChunkIO& io, unsigned threads);

// ---- Entry points over a ChunkIO (codec/compress.cpp, codec/expand.cpp): the work memory of a
// call and its thread path chosen from io.threads. 1 on success; otherwise 0, with the reason in
// *pError.

int compressChunks(ChunkIO& io, CodecError* pError = nullptr);
int extractChunks(ChunkIO& io, CodecError* pError = nullptr);
int scanChunks(ChunkIO& io, CodecError* pError = nullptr);

}  // namespace zdx
