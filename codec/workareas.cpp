// The work areas of both sides, obtained whole through the state's allocator or not at all; those
// that only make things faster (the Shell sort's keys, the known order's areas, the walk's
// scratch) may be refused alone.
#include "internal/sort.h"
#include "internal/state.h"
#include "internal/walk.h"

namespace zdx {

namespace {

template <typename T>
T* obtain(const Allocator& s, size_t count) {
  return static_cast<T*>(s.pfnAlloc(sizeof(T) * count));
}

template <typename T>
void release(const Allocator& s, T*& p) {
  if (p != nullptr) {
    s.pfnFree(p);
    p = nullptr;
  }
}

}  // namespace

int allocateCompressStructures(CompressState& s) {
  // The same layout as for a full block, cut to the block's room: block[-1] .. block[room + 19].
  const auto room = static_cast<size_t>(s.blockRoom);
  s.blockX = obtain<unsigned char>(s, room + (kBlockBufferSize - kMaxCodedBlock));
  if (s.blockX != nullptr) s.quadrant = obtain<uint16_t>(s, room + (kQuadrantEntries - kMaxCodedBlock));
  if (s.quadrant != nullptr) s.zptr = obtain<int32_t>(s, room + (kZptrEntries - kMaxCodedBlock));
  if (s.zptr != nullptr) s.ftab = obtain<int32_t>(s, kFtabEntries);
  if (s.ftab != nullptr) s.qsStack = obtain<QsRange>(s, kQsortStackInitial);
  if (s.qsStack == nullptr) {
    FreeAll(s);
    return 0;
  }
  s.szptr = reinterpret_cast<AliasU16*>(s.zptr);
  s.block = s.blockX + 1;
  s.qsStackSize = kQsortStackInitial;
  s.qsStackHighWater = 0;
  // Only a faster sort: without it each range is sorted reading the block.
  s.shellKeys = obtain<ShellKey>(s, kShellKeyEntries);
  return 1;
}

bool obtainOrderAreas(CompressState& s) {
  if (s.rotRank != nullptr) return true;
  s.rotRank = obtain<int32_t>(s, kZptrEntries);
  if (s.rotRank != nullptr) s.rotShared = obtain<uint8_t>(s, kZptrEntries);
  if (s.rotShared != nullptr) s.replayArea = obtain<uint16_t>(s, kReplayAreaBytes / sizeof(uint16_t));
  if (s.replayArea == nullptr) {
    release(s, s.rotRank);
    release(s, s.rotShared);
    return false;
  }
  return true;
}

void FreeAll(CompressState& s) {
  release(s, s.blockX);
  release(s, s.quadrant);
  release(s, s.zptr);
  release(s, s.ftab);
  release(s, s.qsStack);
  release(s, s.shellKeys);
  release(s, s.rotRank);
  release(s, s.rotShared);
  release(s, s.replayArea);
  s.bOrderKnown = false;
  s.bOrderWanted = false;
  s.block = nullptr;
  s.szptr = nullptr;
  s.qsStackSize = 0;
  s.bWideQuadrant = false;
}

int setDecompressStructureSizes(ExpandState& s) {
  s.tt = nullptr;
  s.walkScratch = nullptr;
  // One entry more than a block: a walk may take the first entry again after the last.
  s.ll8 = obtain<uint8_t>(s, kMaxCodedBlock + 1);
  if (s.ll8 != nullptr) s.tt = obtain<uint32_t>(s, kMaxCodedBlock);
  if (s.ll8 == nullptr || s.tt == nullptr) {
    freeDecompressStructures(s);
    return 0;
  }
  // Only a faster walk: without it each block is walked as one chain.
  s.walkScratch = obtain<WalkScratch>(s, 1);
  return 1;
}

void freeDecompressStructures(ExpandState& s) {
  release(s, s.ll8);
  release(s, s.tt);
  release(s, s.walkScratch);
}

}  // namespace zdx
