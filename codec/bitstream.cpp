// Bit writer and bit reader over the chunk buffers. The per-bit work is inline in
// internal/bitstream.h; these are the calls made a few times per block.
#include "internal/bitstream.h"

namespace zdx {

void bsSetStream(BitWriter& s, uint8_t /*writing*/) {
  s.bsBuff = 0;
  s.bsLive = 0;
}

void bsPutUInt32(BitWriter& s, ChunkIO& io, uint32_t v) {
  bsW(s, io, 8, (v >> 24) & 0xFFu);
  bsW(s, io, 8, (v >> 16) & 0xFFu);
  bsW(s, io, 8, (v >> 8) & 0xFFu);
  bsW(s, io, 8, v & 0xFFu);
}

// Every pending bit goes out, the last byte padded with 0-bits.
void bsFinishedWithStream(BitWriter& s, ChunkIO& io) { bsPutPendingBytes(s, io, 0); }

void bsPutBytes(BitWriter& s, ChunkIO& io, const unsigned char* p, size_t n) {
  for (size_t i = 0; i < n; ++i) bsW(s, io, 8, p[i]);
}

void bsPutPendingOf(BitWriter& s, ChunkIO& io, BitWriter pending) {
  bsTakeBytes(pending, 7, [&](uint32_t b) { bsW(s, io, 8, b); });
  if (pending.bsLive > 0) bsW(s, io, pending.bsLive, pending.bsBuff >> (32 - pending.bsLive));
}

uint32_t bsGetUInt32(BitReader& s, ChunkIO& io) {
  uint32_t u = bsR(s, io, 8);
  u = (u << 8) | bsR(s, io, 8);
  u = (u << 8) | bsR(s, io, 8);
  u = (u << 8) | bsR(s, io, 8);
  return u;
}

}  // namespace zdx
