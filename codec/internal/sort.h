// Block sorting: the order of a block's rotations within a bounded effort (codec/blocksort.cpp),
// the Shell sort that finishes each range (codec/shell_sort.cpp), and the two sorts that find the
// whole order another way: by suffixes (codec/suffix_sort.cpp) and by prefix doubling
// (codec/rotation_doubling.cpp). The Shell sort's increments are in codec/tables.cpp.
#pragma once

#include <cstddef>
#include <cstdint>

#include "state.h"

namespace zdx {

extern const int32_t incs[14];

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

}  // namespace zdx
