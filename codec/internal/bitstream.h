// The bit writer and the bit reader over the chunk transport (codec/bitstream.cpp, hot parts
// inline). Bits go out and come in most significant first.
#pragma once

#include <cstddef>
#include <cstdint>

#include "transport.h"

namespace zdx {

// Bit writer: pending bits left-aligned in bsBuff.
struct BitWriter {
  uint32_t bsBuff = 0;
  int32_t bsLive = 0;
};

// Bit reader: buffered bits right-aligned in bsBuff, the next one at bit bsLive - 1.
struct BitReader {
  uint32_t bsBuff = 0;
  int32_t bsLive = 0;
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

}  // namespace zdx
