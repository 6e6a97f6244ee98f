// The comparison of two rotations that the first sorting attempt counts its effort by. Kept in
// a header so that the Shell sort, which calls it for every insertion step, inlines it.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "state.h"

namespace zdx {

namespace rotation_compare_detail {

// Whole-word loads for the comparisons. Bytes are read most significant first, so that comparing
// the words compares the bytes in order; order numbers are read as they lie, so that the lowest
// differing bits belong to the first differing number.
static_assert(std::endian::native == std::endian::little, "the word loads assume a little-endian host");

inline uint64_t bytesBE64(const unsigned char* p) {
  uint64_t v;
  std::memcpy(&v, p, sizeof v);
  return __builtin_bswap64(v);
}

inline uint32_t bytesBE32(const unsigned char* p) {
  uint32_t v;
  std::memcpy(&v, p, sizeof v);
  return __builtin_bswap32(v);
}

inline uint64_t orderNumbers4(const uint16_t* p) {
  uint64_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// Bit k set where byte k of the 16 at a and at b agree.
inline unsigned agreeingBytes16(const unsigned char* a, const unsigned char* b) {
#if defined(__SSE2__)
  const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a));
  const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b));
  return static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(x, y)));
#else
  unsigned agree = 0;
  for (unsigned k = 0; k < 16; ++k) agree |= static_cast<unsigned>(a[k] == b[k]) << k;
  return agree;
#endif
}

// Bits 2k and 2k + 1 set where number k of the 8 at a and at b agree.
inline unsigned agreeingNumbers8(const uint16_t* a, const uint16_t* b) {
#if defined(__SSE2__)
  const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a));
  const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b));
  return static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi16(x, y)));
#else
  unsigned agree = 0;
  for (unsigned k = 0; k < 8; ++k) agree |= (a[k] == b[k] ? 3u : 0u) << (2 * k);
  return agree;
#endif
}

// Whether the kBytes bytes at a and b are the same; a multiple of 16. Inline, with all the
// loads independent: the long loop asks this of 64 to 128 bytes at a time, too few for a call
// to the library's comparison to pay.
template <size_t kBytes>
inline bool sameBytes(const void* a, const void* b) {
  static_assert(kBytes % 16 == 0);
#if defined(__SSE2__)
  const auto* pa = static_cast<const unsigned char*>(a);
  const auto* pb = static_cast<const unsigned char*>(b);
  __m128i differ = _mm_setzero_si128();
  for (size_t k = 0; k < kBytes; k += 16) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pa + k));
    const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pb + k));
    differ = _mm_or_si128(differ, _mm_xor_si128(x, y));
  }
  return _mm_movemask_epi8(_mm_cmpeq_epi8(differ, _mm_setzero_si128())) == 0xFFFF;
#else
  return std::memcmp(a, b, kBytes) == 0;
#endif
}

}  // namespace rotation_compare_detail

// The comparison of the rotations read from positions i1 and i2 (rotation starts plus a depth of
// at most 11): the one at i1 is greater when its head (rotationHead) is, or when the heads agree
// and fullGtUPastHead says so. The six bytes of the heads settle most comparisons, and a caller
// that compares one rotation with many reads its head once; only the long loop, which also
// consults the order numbers, counts effort.
//
// Each step of the long loop compares four bytes and four order numbers, interleaved (byte k,
// then number k); here each step is two pairs of word loads, and only a step that differs looks
// for its first difference. A unit of effort is counted for each step that ends without one,
// exactly as one step at a time would, so the first attempt gives up where it always has.
// Reads stay within the overshoot: a step starts at most 20 positions past the end before the
// first wrap, and at or before the end after it.
inline uint64_t rotationHead(const CompressState& s, int32_t i) {
  return rotation_compare_detail::bytesBE64(s.block + i) >> 16;  // the first six bytes, in order
}

// The steps the long loop takes at most: one, then one more for every four positions of the
// block.
inline int32_t longLoopSteps(int32_t last) { return (last + 1) / 4 + 1; }

// Where the long loop's next step starts after one at i.
inline int32_t nextStep(int32_t i, int32_t last) {
  i += 4;
  return i > last ? i - (last + 1) : i;
}

// The long loop from the steps at i1 and i2, with `steps` of them left.
inline bool longLoopFrom(CompressState& s, int32_t i1, int32_t i2, int32_t steps) {
  using namespace rotation_compare_detail;
  const unsigned char* const block = s.block;
  const uint16_t* const quadrant = s.quadrant;
  const int32_t last = s.last;
  while (steps > 0) {
    // Four steps at a time while both sides stay before the end: their sixteen bytes and
    // sixteen numbers are compared at once, and where they differ, the first difference in the
    // loop's order decides, after as many units as steps ended before it.
    if (steps >= 4 && i1 <= last - 15 && i2 <= last - 15) {
      const unsigned bytes = agreeingBytes16(block + i1, block + i2);
      const unsigned numbers = agreeingNumbers8(quadrant + i1, quadrant + i2) |
                               agreeingNumbers8(quadrant + i1 + 8, quadrant + i2 + 8) << 16;
      if (bytes != 0xFFFFu || numbers != 0xFFFFFFFFu) {
        const int byteAt = bytes != 0xFFFFu ? __builtin_ctz(~bytes) : 16;
        const int numberAt = numbers != 0xFFFFFFFFu ? __builtin_ctz(~numbers) / 2 : 16;
        // Byte k is compared before number k.
        const int at = byteAt <= numberAt ? byteAt : numberAt;
        s.workDone += at / 4;
        if (byteAt <= numberAt) return block[i1 + byteAt] > block[i2 + byteAt];
        return quadrant[i1 + numberAt] > quadrant[i2 + numberAt];
      }
      i1 += 16;
      i2 += 16;
      if (i1 > last) i1 -= last + 1;
      if (i2 > last) i2 -= last + 1;
      steps -= 4;
      s.workDone += 4;
      // In a repeat that long, sixteen steps at a time: a periodic block compares its equal
      // rotations this way until the bound is passed.
      while (steps >= 16 && i1 <= last - 63 && i2 <= last - 63 &&
             sameBytes<64>(block + i1, block + i2) &&
             sameBytes<64 * sizeof(uint16_t)>(quadrant + i1, quadrant + i2)) {
        i1 += 64;
        i2 += 64;
        if (i1 > last) i1 -= last + 1;
        if (i2 > last) i2 -= last + 1;
        steps -= 16;
        s.workDone += 16;
      }
      continue;
    }
    const uint32_t b1 = bytesBE32(block + i1);
    const uint32_t b2 = bytesBE32(block + i2);
    const uint64_t q1 = orderNumbers4(quadrant + i1);
    const uint64_t q2 = orderNumbers4(quadrant + i2);
    if (b1 != b2 || q1 != q2) {
      const int byteAt = b1 != b2 ? __builtin_clz(b1 ^ b2) / 8 : 4;
      const int numberAt = q1 != q2 ? __builtin_ctzll(q1 ^ q2) / 16 : 4;
      // Byte k is compared before number k.
      if (byteAt <= numberAt) return block[i1 + byteAt] > block[i2 + byteAt];
      return quadrant[i1 + numberAt] > quadrant[i2 + numberAt];
    }
    i1 = nextStep(i1, last);
    i2 = nextStep(i2, last);
    --steps;
    ++s.workDone;
  }
  return false;
}

// The long loop, from the seventh byte of the two rotations.
inline bool fullGtUPastHead(CompressState& s, int32_t i1, int32_t i2) {
  return longLoopFrom(s, i1 + 6, i2 + 6, longLoopSteps(s.last));
}

// The first attempt is abandoned as soon as an effort check finds the bound passed.
inline bool effortPassed(const CompressState& s) {
  return s.workDone > s.workLimit && s.firstAttempt;
}

}  // namespace zdx
