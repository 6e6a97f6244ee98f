#include "jobs/filters.h"

#include <algorithm>
#include <cstring>

namespace {

unsigned SampleSize(FilterMode mode) {
  switch (mode) {
    case FilterMode::Bytes: return 1;
    case FilterMode::Words: return 2;
    case FilterMode::WordByte: return 3;
    case FilterMode::TwoWords: return 4;
    default: return 0;
  }
}

inline uint16_t Get16(const unsigned char* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
inline void Put16(unsigned char* p, unsigned v) {
  p[0] = static_cast<unsigned char>(v);
  p[1] = static_cast<unsigned char>(v >> 8);
}

// Loads the carries from one sample without changing it.
void LoadCarries(FilterState& s, const unsigned char* p) {
  switch (s.Mode()) {
    case FilterMode::Bytes: s.bp = p[0]; break;
    case FilterMode::Words: s.wp = Get16(p); break;
    case FilterMode::WordByte: s.wp = Get16(p); s.bp = p[2]; break;
    case FilterMode::TwoWords: s.wp = Get16(p); s.wp2 = Get16(p + 2); break;
    default: break;
  }
}

// Replaces each field of one sample by its difference from the carry.
void DiffSample(FilterState& s, unsigned char* p) {
  switch (s.Mode()) {
    case FilterMode::Bytes: {
      const unsigned char x = p[0];
      p[0] = static_cast<unsigned char>(x - s.bp);
      s.bp = x;
      break;
    }
    case FilterMode::Words: {
      const uint16_t x = Get16(p);
      Put16(p, x - s.wp);
      s.wp = x;
      break;
    }
    case FilterMode::WordByte: {
      const uint16_t x = Get16(p);
      const unsigned char y = p[2];
      Put16(p, x - s.wp);
      p[2] = static_cast<unsigned char>(y - s.bp);
      s.wp = x;
      s.bp = y;
      break;
    }
    case FilterMode::TwoWords: {
      const uint16_t x = Get16(p);
      const uint16_t y = Get16(p + 2);
      Put16(p, x - s.wp);
      Put16(p + 2, y - s.wp2);
      s.wp = x;
      s.wp2 = y;
      break;
    }
    default:
      break;
  }
}

// Adds the carry back to each field of one sample.
void SumSample(FilterState& s, unsigned char* p) {
  switch (s.Mode()) {
    case FilterMode::Bytes:
      s.bp = static_cast<unsigned char>(p[0] + s.bp);
      p[0] = s.bp;
      break;
    case FilterMode::Words:
      s.wp = static_cast<uint16_t>(Get16(p) + s.wp);
      Put16(p, s.wp);
      break;
    case FilterMode::WordByte:
      s.wp = static_cast<uint16_t>(Get16(p) + s.wp);
      s.bp = static_cast<unsigned char>(p[2] + s.bp);
      Put16(p, s.wp);
      p[2] = s.bp;
      break;
    case FilterMode::TwoWords:
      s.wp = static_cast<uint16_t>(Get16(p) + s.wp);
      s.wp2 = static_cast<uint16_t>(Get16(p + 2) + s.wp2);
      Put16(p, s.wp);
      Put16(p + 2, s.wp2);
      break;
    default:
      break;
  }
}

// Runs `op` over every sample of p[0..n); an incomplete last sample is handled as if padded
// with zero bytes, and only its present bytes are stored back.
template <typename Op>
void ForEachSample(unsigned char* p, uint32_t n, unsigned size, Op op) {
  uint32_t i = 0;
  for (; i + size <= n; i += size) op(p + i);
  if (i < n) {
    unsigned char tail[4] = {0, 0, 0, 0};
    std::memcpy(tail, p + i, n - i);
    op(tail);
    std::memcpy(p + i, tail, n - i);
  }
}

}  // namespace

void ForwardFilter(FilterState& s, unsigned char* p, uint32_t n, bool first) {
  const unsigned size = SampleSize(s.Mode());
  if (size == 0 || n == 0) return;
  if (first) {
    // The first sample stays as it is and loads the carries, which equals starting from zero.
    if (n < size) return;
    LoadCarries(s, p);
    p += size;
    n -= size;
  }
  ForEachSample(p, n, size, [&s](unsigned char* q) { DiffSample(s, q); });
}

void InverseFilter(FilterState& s, unsigned char* p, uint32_t n) {
  const unsigned size = SampleSize(s.Mode());
  if (size == 0 || n == 0) return;
  if (s.bFirstWrite) {
    s.bFirstWrite = false;
    if (n < size) return;  // the whole output is one incomplete sample: nothing was changed
    LoadCarries(s, p);
    p += size;
    n -= size;
  }
  ForEachSample(p, n, size, [&s](unsigned char* q) { SumSample(s, q); });
}

void SwapArray16(void* buf, unsigned long size) {
  auto* p = static_cast<unsigned char*>(buf);
  for (unsigned long k = 0; k + 1 < size; k += 2) std::swap(p[k], p[k + 1]);
}
