// How the writer chooses within the format: where blocks end, how hard and how they are sorted,
// and how the coding tables are built. A reader needs none of this, but every value shapes the
// output bytes: change one and the streams change, and the golden files in tests/data with them.
// (How a job picks its filter is the job's: jobs/analyze.cpp.)
#pragma once

#include <cstdint>

#include "codec/format.h"

namespace zdx {

// ---- Blocks.
inline constexpr int32_t kBlockLoadLimit = 899980;  // loading stops once `last` reaches this
inline constexpr int kMaxRun = 255;                 // longest run of one byte taken as one pair

// ---- Sorting.
inline constexpr int32_t kOvershoot = 20;           // bytes copied past the block end for the sort
inline constexpr int32_t kSmallBlockLast = 3999;    // blocks up to last = 3999 are Shell-sorted whole
inline constexpr int32_t kWorkFactor = 150;
inline constexpr int32_t kQuadrantMaxOrder = 65534;   // a big bucket's order numbers stay below
inline constexpr int kQsortSmall = 20;                // ranges below this go to the Shell sort
inline constexpr int kQsortMaxDepth = 10;             // ... and so do ranges deeper than this
inline constexpr int kQsortStackInitial = 1000;       // pending ranges held before the stack grows

// The sort's work areas.
inline constexpr int32_t kBlockBufferSize = kMaxCodedBlock + 21;  // block[-1] .. block[900019]
inline constexpr int32_t kQuadrantEntries = kMaxCodedBlock + 20;
inline constexpr int32_t kZptrEntries = kMaxCodedBlock;
inline constexpr int32_t kFtabEntries = 65537;
// Longest range the Shell sort sorts on keys read beforehand; the order and the effort counted
// are the same either way, so this shapes only the speed.
inline constexpr int32_t kShellKeyEntries = 16384;
// A long comparison counts its first unit once two rotations agree through their six-byte head
// and one four-byte step past it; the Shell sort's ranges start at most kQsortMaxDepth + 1 deep,
// so the known order records the bytes neighbours share up to kSharedCap.
inline constexpr int32_t kUnitReach = 10;
inline constexpr int32_t kSharedCap = 24;
static_assert(kSharedCap >= kQsortMaxDepth + 1 + kUnitReach);
// The first attempt finds the block's order beforehand, and the Shell sort only replays its
// comparisons, once the Shell sort has made this many long comparisons per byte of the block
// (comparisons that read on in the block past what its keys hold). Finding the order and
// replaying cost about what one of those per byte does with the comparisons around it: a block
// that needs fewer (text makes up to 0.6, most binaries fewer) is sorted as before, and one that
// needs many (records: 2) switches part way.
inline constexpr int32_t kKnownOrderAfter = 1;
// The replay's area (4 MiB): a range's order, its effort table and the passes' positions; a
// longer range, whose table does not fit, runs the long loop for each comparison. Before that,
// the suffix sort's types (two bytes per position) and the counts of its deeper levels.
inline constexpr size_t kReplayAreaBytes = size_t{4} << 20;
static_assert(kReplayAreaBytes >= sizeof(int32_t) * size_t{kZptrEntries});

// ---- Coding tables.
inline constexpr int kTwoTablesBelow = 200;           // nMTF < 200: 2 tables; < 800: 4; else 6
inline constexpr int kFourTablesBelow = 800;
inline constexpr int kLesserIcost = 0;                // initial cost inside / outside a range
inline constexpr int kGreaterIcost = 15;
inline constexpr int kRefinementPasses = 4;

}  // namespace zdx
