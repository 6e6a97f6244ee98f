// All mutable state of the codec lives in a CompressState or an ExpandState, which every
// function takes by reference together with the ChunkIO, so independent calls can run on
// several threads. Each is made of small state objects (work areas, coder or decoding tables,
// bit writer or reader, allocator) that a function needing only one of them takes alone.
// Their work areas are obtained and released here (codec/workareas.cpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "bitstream.h"
#include "codec/codec.h"
#include "codec/format.h"
#include "huffman.h"
#include "tuning.h"

namespace zdx {

using AllocFn = void* (*)(size_t);
using FreeFn = void (*)(void*);

// The symbol encoder writes 16-bit symbols over the 32-bit sort result it is still reading;
// this type tells the compiler that the two views share memory.
using AliasU16 = uint16_t __attribute__((__may_alias__));

// One pending range of the quicksort: entries lo..hi of zptr that agree in their first d bytes.
struct QsRange {
  int32_t lo, hi, d;
};

// Where work areas come from; tests replace these to refuse memory.
struct Allocator {
  AllocFn pfnAlloc = std::malloc;
  FreeFn pfnFree = std::free;
};

// The byte-value maps and selectors, built the same way by both sides.
struct SymbolMaps {
  bool inUse[256] = {};
  int32_t nInUse = 0;
  uint8_t seqToUnseq[256] = {};
  uint8_t unseqToSeq[256] = {};
  uint8_t selector[kMaxSelectors] = {};
  uint8_t selectorMtf[kMaxSelectors] = {};
};

// What the Shell sort compares of one rotation, read once before it sorts a range
// (codec/shell_sort.cpp): the six bytes past the sorted depth, then the long comparison's first
// two steps.
struct ShellKey {
  unsigned __int128 first;
  unsigned __int128 second;
};

// The compressor's work areas, obtained by allocateCompressStructures and released by FreeAll,
// and the block being sorted in them.
struct SortAreas {
  unsigned char* blockX = nullptr;  // the buffer as obtained; block = blockX + 1
  unsigned char* block = nullptr;   // block[-1] .. block[last + 20] are valid
  // Order numbers of positions, tie-breaks of long comparisons. Once the block is sorted nothing
  // reads them again, and the parallel compressor codes the block into this memory. The doubling
  // retry keeps its ranks here too (sortIt sets the numbers afresh when it runs): its first use
  // obtains the memory again at rank size, and bWideQuadrant records that it has been.
  uint16_t* quadrant = nullptr;
  bool bWideQuadrant = false;
  int32_t* zptr = nullptr;          // sorted rotation starts
  AliasU16* szptr = nullptr;        // the block's symbols, over the memory of zptr
  int32_t* ftab = nullptr;          // pair counts, then small-bucket starts
  QsRange* qsStack = nullptr;       // pending ranges of qSort3; grows when full
  int32_t qsStackSize = 0;          // entries qsStack can hold
  int32_t qsStackHighWater = 0;     // most ranges ever pending at once during this compression
  // Keys of the range being Shell-sorted, kShellKeyEntries of them; only a faster sort, so
  // null when refused, and a longer range is sorted without them.
  ShellKey* shellKeys = nullptr;
  // The order of the rotations found beforehand by the suffix sort, which the Shell sort then
  // only replays to count its effort: each position's index in the order (the order itself
  // before that; a range's order follows from its positions' indices), and how many bytes each
  // entry of the order shares with the one before it, up to kSharedCap (the suffix sort's copy
  // of the block before that). Obtained when a block first needs them, kept until FreeAll; only
  // a faster sort, so they may be refused. bOrderKnown: they describe the block being sorted.
  int32_t* rotRank = nullptr;
  uint8_t* rotShared = nullptr;
  // Where the replay keeps a range's order, its effort table and positions, kReplayAreaBytes;
  // the suffix sort's types and counts before that.
  uint16_t* replayArea = nullptr;
  bool bOrderKnown = false;
  bool bOrderTried = false;       // the order was looked for in this attempt
  // Long comparisons per byte after which the first attempt looks for the order; 0: at once,
  // negative: never. Either way counts the same effort (the tests compare them).
  int32_t knownOrderAfter = kKnownOrderAfter;
  // The block before this one needed its order found: blocks of one stream tend to be alike, so
  // this one finds it at once.
  bool bOrderWanted = false;
  // Comparisons of the Shell sort in this attempt that went on past what its keys hold (or past
  // the heads, sorting in place) into the block; and the entries the quicksort gave it at its
  // greatest depth.
  int64_t longComparisons = 0;
  int64_t deepEntries = 0;
  int64_t orderAt = 0;  // the long comparisons at which the order is looked for

  int32_t last = -1;  // index of the block's last byte; -1 while empty
  // Bytes of run-length form that block, quadrant and zptr have room for: a full block's, or less
  // for a source too short to fill one (set before allocateCompressStructures).
  int32_t blockRoom = kMaxCodedBlock;

  int32_t origPtr = 0;
  int32_t workFactor = kWorkFactor;
  int32_t workLimit = 0;
  // Effort spent by the current attempt. Wider than the limit it is compared with, so the
  // unbounded second attempt cannot overflow it.
  int64_t workDone = 0;
  // workDone counts, for some ranges, a bound of their effort instead of the effort: where it
  // stays within the limit, so does the effort. A first attempt that passes the limit with
  // bounds counted is sorted again counting every range exactly (sortIt).
  bool bEffortBounded = false;
  // Every range's effort is counted exactly, as the Shell sort counts it, for the tests that
  // pin the count and for that second count.
  bool bExactEffort = false;
  bool firstAttempt = false;
  bool blockRandomised = false;
};

// The symbol coder's counts and tables.
struct CoderTables {
  int32_t nMTF = 0;
  int32_t mtfFreq[kMaxAlphaSize] = {};
  uint8_t len[kMaxTables][kMaxAlphaSize] = {};
  int32_t code[kMaxTables][kMaxAlphaSize] = {};
  int32_t rfreq[kMaxTables][kMaxAlphaSize] = {};
};

struct CompressState : SymbolMaps, SortAreas, CoderTables, BitWriter, Allocator {
  // Checksums.
  uint32_t globalCrc = 0;
  uint32_t combinedCRC = 0;

  CodecError error = CodecError::None;
};

// Decoding tables; entries 0..kMaxDecodeLen of limit and base are used.
struct DecodeTables {
  int32_t nSelectors = 0;
  uint8_t len[kMaxTables][kMaxAlphaSize] = {};
  int32_t limit[kMaxTables][kMaxAlphaSize] = {};
  int32_t base[kMaxTables][kMaxAlphaSize] = {};
  int32_t perm[kMaxTables][kMaxAlphaSize] = {};
  int32_t minLens[kMaxTables] = {};
  int32_t maxLens[kMaxTables] = {};  // a code search never goes beyond its table's longest code
  // The outcome of the code search for each pattern of the next kLutBits bits, per table:
  // symbol << 5 | code length, kLutLonger when the code is longer, kLutNoCode when no code fits.
  uint16_t lut[kMaxTables][1 << kLutBits] = {};
};

// What reads a stream's blocks: the bit reader, the tables, and the last block's header fields
// and byte counts. It owns no memory: each block is decoded into a sequence the caller gives.
struct BlockReader : SymbolMaps, DecodeTables, BitReader {
  int32_t last = -1;
  int32_t origPtr = 0;
  int32_t unzftab[256] = {};
};

struct WalkScratch;

struct ExpandState : BlockReader, Allocator {
  // Work areas, obtained by setDecompressStructureSizes.
  uint8_t* ll8 = nullptr;  // the decoded transformed sequence
  // The inverse transform's links: entry k holds the next position p << 8 | ll8[p], so each
  // step of the walk is one load (positions are below 2^24) and gives the next byte.
  uint32_t* tt = nullptr;
  WalkScratch* walkScratch = nullptr;  // room for walking a block as many chains (walk.h)

  uint32_t globalCrc = 0;
  bool blockRandomised = false;
  uint32_t storedBlockCRC = 0;
  uint32_t computedBlockCRC = 0;
  uint32_t storedCombinedCRC = 0;
  uint32_t computedCombinedCRC = 0;

  CodecError error = CodecError::None;
};

// ---- Work areas (codec/workareas.cpp).

int allocateCompressStructures(CompressState& s);
void FreeAll(CompressState& s);
int setDecompressStructureSizes(ExpandState& s);
void freeDecompressStructures(ExpandState& s);

}  // namespace zdx
