// The codec's constant tables (codec/tables.cpp) and what both directions compute with them:
// the checksum and the randomisation walk.
#pragma once

#include <cstddef>
#include <cstdint>

#include "codec/format.h"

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

}  // namespace zdx
