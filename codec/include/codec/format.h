// Every constant of the .zdx container and of its compressed stream: what a writer and a reader
// must agree on. docs/format.md describes the format in words; this header is its single source
// in code. How the writer chooses within the format is in the codec's internal/tuning.h.
#pragma once

#include <cstdint>

namespace zdx {

// ---- Container header (offsets from the file's start; L = length of the stored extension).
//   0  magic      4  L      5  extension (L bytes)
//   5+L filter mode, 6+L uncompressed size (32-bit little-endian), 10+L reserved (4 bytes, 0)
// An input of 4 GiB or more gets the second magic, and the reserved word then holds the high
// half of its size. Smaller inputs always get the first, so their files read everywhere.
inline constexpr char kMagic[4] = {'Z', 'D', 'X', '1'};
inline constexpr char kMagicWide[4] = {'Z', 'D', 'X', '2'};
static_assert(sizeof kMagic == sizeof kMagicWide);
inline constexpr uint32_t kHeaderExtLenOffset = 4;
inline constexpr uint32_t kHeaderExtOffset = 5;
// The fields after the extension, offsets from its end.
inline constexpr uint32_t kHeaderModeOffset = 0;
inline constexpr uint32_t kHeaderSizeOffset = 1;
inline constexpr uint32_t kHeaderReservedOffset = 5;  // the size's high half after kMagicWide
inline constexpr uint32_t kHeaderTailSize = 9;     // mode, size and reserved bytes
inline constexpr uint32_t kHeaderFixedSize = 14;   // + length of the stored extension
static_assert(kHeaderExtLenOffset == sizeof kMagic);
static_assert(kHeaderFixedSize == kHeaderExtOffset + kHeaderTailSize);
inline constexpr uint32_t kMaxStoredExt = 127;     // characters, without terminator
inline constexpr unsigned kMaxFilterMode = 5;      // 0 and 1 mean "no filter"
inline constexpr char kContainerExt[] = "zdx";

// ---- Stream.
inline constexpr uint8_t kBlockMarker[6] = {0x31, 0x41, 0x59, 0x26, 0x53, 0x59};
inline constexpr uint8_t kEndMarker[6] = {0x17, 0x72, 0x45, 0x38, 0x50, 0x90};
inline constexpr int32_t kMaxCodedBlock = 900000;   // bytes of run-length form a reader accepts
inline constexpr int kGroupSize = 50;
inline constexpr int kMaxTables = 6;
inline constexpr int kMaxAlphaSize = 258;
inline constexpr int kMaxCodeLen = 20;
inline constexpr int kMaxSelectors = 2 + kMaxCodedBlock / kGroupSize;  // 18,002

// Reader limits beyond the writer's range: a stream may use 1 to 6 tables; the writer uses 2, 4, 6.
inline constexpr int kMinTables = 1;
inline constexpr int kMinCodeLen = 1;
inline constexpr int kRunA = 0;                       // zero-run digit of value 1
inline constexpr int kRunB = 1;                       // zero-run digit of value 2
inline constexpr int kRandTableSize = 512;            // entries of the randomisation table
inline constexpr int kMaxDecodeLen = 22;              // decoding arrays use entries 0..22

}  // namespace zdx
