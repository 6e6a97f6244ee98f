// The symbols of a block: the byte-value maps, move-to-front and the zero-run coding, and the
// coding of the symbols with the tables (codec/encode.cpp) and their decoding (codec/decode.cpp).
#pragma once

#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "state.h"
#include "transport.h"

namespace zdx {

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

// ---- Table and symbol decoding (codec/decode.cpp).

// Returns 0 when the tables are not ones a reader can use safely (see docs/format.md).
int recvDecodingTables(BlockReader& s, ChunkIO& io);
// Decodes a block's symbols into ll8 (room for kMaxCodedBlock bytes), setting last, origPtr
// and unzftab. Returns 0 on any damage.
int getAndMoveToFrontDecode(BlockReader& s, ChunkIO& io, uint8_t* ll8);
inline int getAndMoveToFrontDecode(ExpandState& s, ChunkIO& io) {
  return getAndMoveToFrontDecode(s, io, s.ll8);
}

}  // namespace zdx
