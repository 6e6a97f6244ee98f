// The delta filters. All values are little-endian; each field is replaced by its difference from
// the previous sample's field, modulo its width:
//   mode 0, 1: none    mode 2: 1-byte samples    mode 3: 2-byte samples
//   mode 4: 3-byte samples, a 16-bit field (bytes 0-1) and an independent 8-bit field (byte 2)
//   mode 5: 4-byte samples, two 16-bit fields (two interleaved channels)
// The filters work byte by byte, so the stored bytes are the same on any host.
#pragma once

#include <cstdint>

// A filter mode as a container's header stores it.
enum class FilterMode : uint8_t {
  None = 0,      // no filter (not written by compression)
  Plain = 1,     // no filter, chosen by the trials
  Bytes = 2,     // 1-byte samples
  Words = 3,     // 2-byte samples
  WordByte = 4,  // 3-byte samples: a 16-bit field and an 8-bit field
  TwoWords = 5,  // 4-byte samples: two 16-bit fields
};

// One filter pass: the mode and its carries, which run on from one buffer to the next.
struct FilterState {
  uint8_t currOptim = 0;    // filter mode being applied or undone (a FilterMode value)
  bool bFirstWrite = false; // undoing: the next buffer is the output's first
  uint8_t bp = 0;           // carry of the 8-bit field
  uint16_t wp = 0;          // carry of the first 16-bit field
  uint16_t wp2 = 0;         // carry of the second 16-bit field

  FilterMode Mode() const { return static_cast<FilterMode>(currOptim); }
};

// Filters p[0..n) in place. `first` marks the first buffer of a pass, whose first sample stays
// as it is and loads the carries.
void ForwardFilter(FilterState& s, unsigned char* p, uint32_t n, bool first);
// Undoes ForwardFilter on p[0..n) in place; the first buffer is the one after bFirstWrite was set.
void InverseFilter(FilterState& s, unsigned char* p, uint32_t n);

// Exchanges bytes 2k and 2k+1 for every k below size / 2.
void SwapArray16(void* buf, unsigned long size);
