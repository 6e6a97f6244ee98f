// Internals of the block codec, shared by its sources and reachable by the tests.
// Nothing here is part of the codec's contract: callers use codec/codec.h.
//
// All mutable state lives in a CompressState or an ExpandState, which every function takes by
// reference together with the ChunkIO, so independent compressions can run on several threads.
// Each is made of small state objects (work areas, coder or decoding tables, bit writer or
// reader, allocator) that a function needing only one of them takes alone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "codec/chunkio.h"
#include "codec/codec.h"
#include "codec/format.h"
#include "codec/tuning.h"

namespace zdx {

// Constant tables (codec/tables.cpp).
extern const uint32_t crc32Table[256];
extern const int32_t rNums[kRandTableSize];

// One step of the randomisation walk over rNums, which both the compressor and the expander
// take: whether the byte at this step is flipped (the one two before the end of each interval).
inline bool randomisationFlips(int32_t& rNToGo, int32_t& rTPos) {
  if (rNToGo == 0) {
    rNToGo = rNums[rTPos];
    rTPos = (rTPos + 1) & (kRandTableSize - 1);
  }
  --rNToGo;
  return rNToGo == 1;
}
extern const int32_t incs[14];

// ---- Checksum: CRC-32, most significant bit first, polynomial 0x04C11DB7.

inline void initialiseCRC(uint32_t& globalCrc) { globalCrc = 0xFFFFFFFFu; }
inline void updateCRC(uint32_t& globalCrc, uint8_t b) {
  globalCrc = (globalCrc << 8) ^ crc32Table[(globalCrc >> 24) ^ b];
}
// updateCRC over p[0..n-1], eight bytes a step where it can.
void updateCRCSpan(uint32_t& globalCrc, const uint8_t* p, size_t n);
inline uint32_t getFinalCRC(uint32_t globalCrc) { return ~globalCrc; }
inline uint32_t combineCRC(uint32_t combined, uint32_t blockCrc) {
  return ((combined << 1) | (combined >> 31)) ^ blockCrc;
}

// ---- State.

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

// Bit writer: pending bits left-aligned in bsBuff.
struct BitWriter {
  uint32_t bsBuff = 0;
  int32_t bsLive = 0;
};

struct CompressState : SymbolMaps, SortAreas, CoderTables, BitWriter, Allocator {
  // Checksums.
  uint32_t globalCrc = 0;
  uint32_t combinedCRC = 0;

  CodecError error = CodecError::None;
};

inline constexpr int kLutBits = 10;
inline constexpr uint16_t kLutLonger = 0;
inline constexpr uint16_t kLutNoCode = 31;

// Bit reader: buffered bits right-aligned in bsBuff, the next one at bit bsLive - 1.
struct BitReader {
  uint32_t bsBuff = 0;
  int32_t bsLive = 0;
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

// ---- Bit writer (codec/bitstream.cpp, hot part inline).

// Starts a stream with nothing pending. Only the compressor writes bits, so `writing` is 1.
void bsSetStream(BitWriter& s, uint8_t writing);

// Takes the pending bits out a byte at a time, most significant first, handing each to
// put(byte), while more than `keep` are pending. With keep = 0 the last byte goes out padded
// with 0-bits: bits only ever enter the accumulator by OR into zeros.
template <class PutByte>
inline void bsTakeBytes(BitWriter& s, int32_t keep, PutByte put) {
  while (s.bsLive > keep) {
    put(s.bsBuff >> 24);
    s.bsBuff <<= 8;
    s.bsLive -= 8;
  }
}

// Puts the pending whole bytes out, while more than `keep` bits are pending.
inline void bsPutPendingBytes(BitWriter& s, ChunkIO& io, int32_t keep) {
  bsTakeBytes(s, keep, [&io](uint32_t b) { PutChToBuff2U(io, static_cast<int>(b)); });
}

// Appends the n low bits of v (1 <= n <= 24, v < 2^n), most significant first. Whole bytes leave
// the accumulator at the start of the next write, through the unbounded putter's steps.
inline void bsW(BitWriter& s, ChunkIO& io, int n, uint32_t v) {
  bsPutPendingBytes(s, io, 7);
  s.bsBuff |= v << (32 - s.bsLive - n);
  s.bsLive += n;
}

void bsPutUInt32(BitWriter& s, ChunkIO& io, uint32_t v);
void bsFinishedWithStream(BitWriter& s, ChunkIO& io);
// Appends n whole bytes, bit-aligned as the stream stands.
void bsPutBytes(BitWriter& s, ChunkIO& io, const unsigned char* p, size_t n);
// Appends the bits another writer still holds pending, as bsFinishedWithStream would have put
// them out but without the padding.
void bsPutPendingOf(BitWriter& s, ChunkIO& io, BitWriter pending);

// ---- Bit reader.

// Takes the next byte of the stream for the bit reader; past the end of the source the getter
// advances nothing and the reader takes 0xFF, so a truncated stream reads on as 1-bits.
inline uint32_t bsNextByte(ChunkIO& io) {
  const int c = GetChFromBuff1(io);
  return c < 0 ? 0xFFu : static_cast<uint32_t>(c);
}

// Takes the next n bits (1 <= n <= 24) as an unsigned value, fetching bytes one at a time.
inline uint32_t bsR(BitReader& s, ChunkIO& io, int n) {
  while (s.bsLive < n) {
    s.bsBuff = (s.bsBuff << 8) | bsNextByte(io);
    s.bsLive += 8;
  }
  s.bsLive -= n;
  return (s.bsBuff >> s.bsLive) & ((1u << n) - 1u);
}

uint32_t bsGetUInt32(BitReader& s, ChunkIO& io);

// ---- Block loading (codec/blockload.cpp).

uint32_t getRLEpair(CompressState& s, ChunkIO& io);
void loadAndRLEsource(CompressState& s, ChunkIO& io);

// ---- Work areas (codec/workareas.cpp).

int allocateCompressStructures(CompressState& s);
void FreeAll(CompressState& s);
int setDecompressStructureSizes(ExpandState& s);
void freeDecompressStructures(ExpandState& s);

// ---- Block sorting (codec/blocksort.cpp).

// Returns 0 only when the quicksort's stack could not grow (s.error is then NoMemory).
int doReversibleTransformation(CompressState& s);
void sortIt(CompressState& s);
void qSort3(CompressState& s, int32_t lo, int32_t hi, int32_t d);
// Shell sort of zptr[lo..hi], comparing from byte offset d (codec/shell_sort.cpp).
void simpleSort(CompressState& s, int32_t lo, int32_t hi, int32_t d);
// The same with the block's order known (s.bOrderKnown, zptr[lo..hi] holding the rotations of
// indices lo..hi in it): leaves that order and counts the effort simpleSort would count.
void replayShellSort(CompressState& s, int32_t lo, int32_t hi, int32_t d);
void randomiseBlock(CompressState& s);
// Sorts the n rotations of block[0..n-1] into order[0..n-1] by prefix doubling, in O(n log n)
// whatever the data, using rank (n entries) and count (65,537 entries) as work space. Returns
// false, with order undefined, when two rotations are equal (their order is then the bucket
// sort's to decide) or when `alloc` refuses memory for a deep split.
bool sortRotationsByDoubling(const unsigned char* block, int32_t n, int32_t* order, int32_t* rank,
                             int32_t* count, AllocFn alloc, FreeFn free);
// Work space of the suffix sort of rotations: room for a copy of the block, and an area, 4-byte
// aligned, for the suffixes' types (2n bytes) and the counts of the sort's deeper levels.
struct SuffixSortWork {
  unsigned char* text;
  uint8_t* area;
  size_t areaBytes;
};
// Sorts the n rotations of block[0..n-1] into order[0..n-1] in O(n) (codec/suffix_sort.cpp).
// Returns false, with order undefined, when two rotations are equal, or when the counts of a
// deeper level fit neither in the area nor in a free part of order. The replay area holds them
// for a full block where up to 37 % of its positions start distinct stretches between the
// suffixes the sort starts from; random bytes have 33 %, and real data far fewer (records: 0.2
// %, text 3 %, binaries 15 %).
bool sortRotationsBySuffixes(const unsigned char* block, int32_t n, int32_t* order,
                             const SuffixSortWork& w);
// Finds the order of the block's rotations for the Shell sort to replay (codec/blocksort.cpp):
// sets bOrderKnown when found, and bOrderTried.
void findRotationOrder(CompressState& s);
// Obtains the areas of the known order (rotRank and the rest) if they are not held yet; false
// when they are refused (codec/workareas.cpp).
bool obtainOrderAreas(CompressState& s);
// The retry after randomisation by the suffix sort, with the same contract as the doubling
// sort's below.
bool sortRetryBySuffixes(CompressState& s);
// The retry after randomisation by the doubling sort: the order, and what the symbol coder needs
// besides it. False, with nothing done, for a small block, a block with equal rotations or when
// the rank array cannot be had; sortIt then sorts it.
bool sortRetryByDoubling(CompressState& s);

// ---- Move-to-front and symbol encoding (codec/encode.cpp).

void makeMaps(SymbolMaps& m);

// Moves `v` to the front of the list `order` and returns where it was, shifting the entries
// before it back by one as the search goes. `v` must be in the list.
inline int moveToFront(uint8_t* order, uint8_t v) {
  int j = 0;
  uint8_t tmp = order[0];
  while (v != tmp) {
    ++j;
    const uint8_t tmp2 = tmp;
    tmp = order[j];
    order[j] = tmp2;
  }
  order[0] = tmp;
  return j;
}

#if defined(__SSE2__)
// Moves order[0 .. j-1] up one place and puts v in front, for j < 16: the first 16 entries are
// moved within one register, without a loop or a call.
inline void moveUpFront16(uint8_t* order, int j, uint8_t v) {
  const __m128i first = _mm_loadu_si128(reinterpret_cast<const __m128i*>(order));
  const __m128i index = _mm_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
  const __m128i moved = _mm_cmplt_epi8(index, _mm_set1_epi8(static_cast<char>(j + 1)));
  const __m128i shifted = _mm_or_si128(_mm_slli_si128(first, 1), _mm_cvtsi32_si128(v));
  const __m128i result = _mm_or_si128(_mm_and_si128(moved, shifted), _mm_andnot_si128(moved, first));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(order), result);
}
#endif

// The same for a list of 256 entries, searched 16 at a time: the symbols of a block, whose
// positions run long on binary data. Entries past the ones in use must be initialised.
inline int moveToFront256(uint8_t (&order)[256], uint8_t v) {
#if defined(__SSE2__)
  if (order[0] == v) return 0;
  const __m128i needle = _mm_set1_epi8(static_cast<char>(v));
  const __m128i first = _mm_loadu_si128(reinterpret_cast<const __m128i*>(order));
  const unsigned firstMask = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(first, needle)));
  if (firstMask != 0) {  // near the front, as most are
    const int j = __builtin_ctz(firstMask);
    moveUpFront16(order, j, v);
    return j;
  }
  int j = 0;
  for (int base = 16; base < 256; base += 16) {
    const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(order + base));
    const unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(chunk, needle)));
    if (mask != 0) {
      j = base + __builtin_ctz(mask);
      break;
    }
  }
  std::memmove(order + 1, order, static_cast<size_t>(j));
  order[0] = v;
  return j;
#else
  return moveToFront(order, v);
#endif
}

void generateMTFValues(CompressState& s);
void sendMTFValues(CompressState& s, ChunkIO& io);
void moveToFrontCodeAndSend(CompressState& s, ChunkIO& io);

// ---- Huffman codes (codec/huffman.cpp).

// The shortest and longest code length of one table over the alphabet.
inline void codeLengthRange(const uint8_t* len, int alphaSize, int& minLen, int& maxLen) {
  minLen = 32;
  maxLen = 0;
  for (int i = 0; i < alphaSize; ++i) {
    if (len[i] > maxLen) maxLen = len[i];
    if (len[i] < minLen) minLen = len[i];
  }
}
void hbMakeCodeLengths(uint8_t* len, const int32_t* freq, int alphaSize, int maxLen);
void hbAssignCodes(int32_t* code, const uint8_t* length, int minLen, int maxLen, int alphaSize);
void hbCreateDecodeTables(int32_t* limit, int32_t* base, int32_t* perm, const uint8_t* length,
                          int minLen, int maxLen, int alphaSize);
// Fills a table's lookup: for every pattern of kLutBits bits, the result of the code search of
// getAndMoveToFrontDecode run on those bits, so that a lookup decodes exactly as the search.
void hbCreateLookup(uint16_t* lut, const int32_t* limit, const int32_t* base, const int32_t* perm,
                    int minLen, int maxLen, int alphaSize);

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
// Compress on nThreads workers, one work-area set each; the stream is the one Compress makes.
// Falls back to Compress when the sets are refused.
int compressParallel(CompressState& w, ChunkIO& io, unsigned nThreads);

// ---- Table and symbol decoding (codec/decode.cpp).

// Returns 0 when the tables are not ones a reader can use safely (see docs/format.md).
int recvDecodingTables(BlockReader& s, ChunkIO& io);
// Decodes a block's symbols into ll8 (room for kMaxCodedBlock bytes), setting last, origPtr
// and unzftab. Returns 0 on any damage.
int getAndMoveToFrontDecode(BlockReader& s, ChunkIO& io, uint8_t* ll8);
inline int getAndMoveToFrontDecode(ExpandState& s, ChunkIO& io) {
  return getAndMoveToFrontDecode(s, io, s.ll8);
}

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
// Extract on nThreads threads, the calling thread among them; the same output and outcome.
// Falls back to Extract when its threads or work memory are refused.
int extractParallel(ExpandState& s, ChunkIO& io, unsigned nThreads);

}  // namespace zdx
