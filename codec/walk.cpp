// The walk of a plain block as many chains at once; the checksum and the output of a walk's entries.
//
// A single walk is one dependent load per entry, so it waits on the memory for every step. The
// links form one cycle through the block, so any positions on it cut it into pieces that can be
// walked at the same time, each from its start to the next one's; their loads are independent
// and overlap. Nobody knows where a piece falls in text order until all are walked, so each
// writes into chunks of a scratch area, and the pieces are put together afterwards by following
// each piece's end to the piece that starts there.
#include "internal/walk.h"

#include <algorithm>
#include <cstring>

namespace zdx {

namespace {

// A link is position << 8 | byte with positions below 2^23, so the top bit is free to mark the
// starts; the mask takes it off again.
constexpr uint32_t kStartFlag = 1u << 31;
constexpr uint32_t kPositionMask = 0x007FFFFFu;
static_assert(kMaxCodedBlock <= static_cast<int32_t>(kPositionMask) + 1, "positions fit below the flag");

// One piece of the cycle: where it starts, where it ran into the next start, and its chunks.
struct Piece {
  uint32_t start;
  uint32_t end;
  int32_t firstChunk;
  int32_t lastChunk;
};

}  // namespace

bool walkChains(uint32_t* tt, int32_t origPtr, int32_t last, uint8_t* entries, WalkScratch& w) {
  const int32_t n = last + 1;
  const auto s0 = static_cast<uint32_t>(origPtr);

  // The starts: the walk's own, then positions spread over the table. Piece 0 is the walk's, the
  // others are in increasing position so that a piece's end finds its successor by search.
  Piece pieces[kWalkStarts];
  int nPieces = 0;
  pieces[nPieces++] = Piece{s0, 0, -1, -1};
  tt[s0] |= kStartFlag;
  for (int j = 1; j < kWalkStarts; ++j) {
    const auto q = static_cast<uint32_t>(static_cast<int64_t>(n) * j / kWalkStarts);
    if ((tt[q] & kStartFlag) != 0) continue;
    tt[q] |= kStartFlag;
    pieces[nPieces++] = Piece{q, 0, -1, -1};
  }
  auto clearStarts = [&] {
    for (int k = 0; k < nPieces; ++k) tt[pieces[k].start] &= ~kStartFlag;
  };

  // Every position belongs to one piece at most, so the chunks suffice unless the links are not
  // a permutation; the count is checked all the same, and running out gives up.
  int32_t nChunks = 0;
  auto newChunk = [&](Piece& piece) -> uint8_t* {
    if (nChunks == kWalkChunks) return nullptr;
    const int32_t c = nChunks++;
    w.chunkNext[c] = -1;
    if (piece.lastChunk >= 0) {
      w.chunkNext[piece.lastChunk] = c;
    } else {
      piece.firstChunk = c;
    }
    piece.lastChunk = c;
    return w.bytes + static_cast<size_t>(c) * kWalkChunk;
  };
  auto chunkBase = [&](int32_t c) { return w.bytes + static_cast<size_t>(c) * kWalkChunk; };

  // The lanes: the pieces in walk, each with its next position and where it writes.
  uint32_t pos[kWalkLanes];
  uint8_t* out[kWalkLanes];
  uint8_t* outEnd[kWalkLanes];
  int piece[kWalkLanes];
  int nextPiece = 0;
  bool outOfChunks = false;
  // Takes the next piece into lane l, or leaves the lane idle when none is left. A piece's first
  // step reads its own start, whose flag only ends the pieces that run into it.
  auto startLane = [&](int l) {
    piece[l] = -1;
    if (nextPiece == nPieces || outOfChunks) return false;
    Piece& p = pieces[nextPiece];
    uint8_t* o = newChunk(p);
    if (o == nullptr) {
      outOfChunks = true;
      return false;
    }
    piece[l] = nextPiece++;
    const uint32_t entry = tt[p.start];
    *o++ = static_cast<uint8_t>(entry);
    out[l] = o;
    outEnd[l] = chunkBase(p.lastChunk) + kWalkChunk;
    pos[l] = (entry >> 8) & kPositionMask;
    return true;
  };
  auto closeChunk = [&](int l) {
    const int32_t c = pieces[piece[l]].lastChunk;
    w.chunkLen[c] = static_cast<int32_t>(out[l] - chunkBase(c));
  };

  int active = 0;
  for (int l = 0; l < kWalkLanes; ++l) active += startLane(l) ? 1 : 0;
  while (active > 0) {
    for (int l = 0; l < kWalkLanes; ++l) {
      if (piece[l] < 0) continue;
      const uint32_t entry = tt[pos[l]];
      if ((entry & kStartFlag) != 0) {  // ran into a start: this piece is done
        closeChunk(l);
        pieces[piece[l]].end = pos[l];
        if (!startLane(l)) --active;
        continue;
      }
      *out[l]++ = static_cast<uint8_t>(entry);
      pos[l] = (entry >> 8) & kPositionMask;
      if (out[l] == outEnd[l]) {
        closeChunk(l);
        uint8_t* o = newChunk(pieces[piece[l]]);
        if (o == nullptr) {  // not a permutation: stop every lane
          outOfChunks = true;
          piece[l] = -1;
          --active;
          continue;
        }
        out[l] = o;
        outEnd[l] = o + kWalkChunk;
      }
    }
  }
  clearStarts();
  if (outOfChunks) return false;

  // Follow the pieces from the walk's own start. Only a cycle through all n positions gives n
  // entries before it comes back; a block that repeats itself, or a damaged one, does not.
  int32_t taken = 0;
  int k = 0;
  for (int visited = 1;; ++visited) {
    for (int32_t c = pieces[k].firstChunk; c >= 0; c = w.chunkNext[c]) {
      const int32_t len = w.chunkLen[c];
      if (len > n - taken) return false;
      std::copy_n(chunkBase(c), len, entries + taken);
      taken += len;
    }
    const uint32_t end = pieces[k].end;
    if (end == s0) break;
    if (visited == nPieces) return false;
    const Piece* next = std::lower_bound(pieces + 1, pieces + nPieces, end,
                                         [](const Piece& p, uint32_t v) { return p.start < v; });
    if (next == pieces + nPieces || next->start != end) return false;
    k = static_cast<int>(next - pieces);
  }
  if (taken != n) return false;
  entries[n] = entries[0];  // the cycle's next entry, taken when the block ends inside a run
  return true;
}

namespace {

// The first k >= i with k + 3 <= last where entries k to k + 3 are equal, or last + 1. Seven
// neighbouring pairs are compared per word, so five starts are looked at per step.
int32_t nextRun(const uint8_t* entries, int32_t i, int32_t last) {
  constexpr uint64_t kLow7 = 0x7F7F7F7F7F7F7F7Full;
  constexpr uint64_t kHigh = 0x8080808080808080ull;
  for (; i + 8 <= last + 1; i += 5) {
    uint64_t w;
    std::memcpy(&w, entries + i, sizeof w);
    const uint64_t diff = w ^ (w >> 8);  // byte j: entry i + j against entry i + j + 1
    const uint64_t same = ~(((diff & kLow7) + kLow7) | diff) & kHigh & 0x0080808080808080ull;
    const uint64_t runs = same & (same >> 8) & (same >> 16);  // starts 0 .. 4
    if (runs != 0) return i + __builtin_ctzll(runs) / 8;
  }
  for (; i + 3 <= last; ++i) {
    const uint8_t c = entries[i];
    if (entries[i + 1] == c && entries[i + 2] == c && entries[i + 3] == c) return i;
  }
  return last + 1;
}

// The bounded putter's steps with the cursors held in locals: byte stores may alias anything,
// so through ChunkIO the cursors would be reloaded for every byte. They are written back
// before each flush and at the end, so the flush still comes exactly when the chunk is full.
class Output {
 public:
  explicit Output(ChunkIO& io)
      : io_(io),
        out_(io.pbuff2),
        ibuff2_(io.ibuff2),
        room_(io.dstcur < io.dstlen ? io.dstlen - io.dstcur : 0) {}
  ~Output() { Sync(); }
  Output(const Output&) = delete;
  Output& operator=(const Output&) = delete;

  // p[0..n-1], as far as dstlen lets them: bytes beyond it are dropped.
  void PutSpan(const uint8_t* p, uint32_t n) {
    while (n > 0 && room_ > 0) {
      const auto k = static_cast<uint32_t>(std::min<uint64_t>({n, room_, kChunkSize - ibuff2_}));
      std::memcpy(out_ + ibuff2_, p, k);
      p += k;
      ibuff2_ += k;
      room_ -= k;
      n -= k;
      if (ibuff2_ == kChunkSize) Flush();
    }
  }

  // n copies of ch, as far as dstlen lets them.
  void PutRun(int ch, uint32_t n) {
    while (n > 0 && room_ > 0) {
      const auto k = static_cast<uint32_t>(std::min<uint64_t>({n, room_, kChunkSize - ibuff2_}));
      std::memset(out_ + ibuff2_, ch, k);
      ibuff2_ += k;
      room_ -= k;
      n -= k;
      if (ibuff2_ == kChunkSize) Flush();
    }
  }

 private:
  void Flush() {
    Sync();
    io_.pfnWriteDst(io_);
    out_ = io_.pbuff2;
    ibuff2_ = io_.ibuff2;
    synced_ = ibuff2_;
    room_ = io_.dstcur < io_.dstlen ? io_.dstlen - io_.dstcur : 0;
  }
  void Sync() {
    io_.dstcur += ibuff2_ - synced_;
    io_.ibuff2 = ibuff2_;
    synced_ = ibuff2_;
  }
  ChunkIO& io_;
  unsigned char* out_;
  uint32_t ibuff2_;
  uint64_t room_;
  uint32_t synced_ = ibuff2_;
};

}  // namespace

// The entries up to a run's fourth byte are bytes as they stand; the entry after them is the
// run's remaining length. The search for runs and the checksum of what lies between go a word
// at a time.
int32_t crcOfEntries(const uint8_t* entries, int32_t last, uint32_t& crcInOut) {
  uint32_t crc = crcInOut;
  int32_t i = 0;
  while (i <= last) {
    const int32_t k = nextRun(entries, i, last);
    if (k > last) {
      updateCRCSpan(crc, entries + i, static_cast<size_t>(last + 1 - i));
      i = last + 1;
      break;
    }
    updateCRCSpan(crc, entries + i, static_cast<size_t>(k + 4 - i));
    const uint8_t ch = entries[k];
    for (int z = entries[k + 4]; z > 0; --z) updateCRC(crc, ch);
    i = k + 5;
  }
  crcInOut = crc;
  return i;
}

int32_t walkKeeping(uint32_t* tt, int32_t origPtr, int32_t last, bool randomised, uint32_t& crc,
                    uint8_t* entries, WalkScratch* scratch) {
  if (!randomised && scratch != nullptr && last + 1 >= kWalkChainsFrom &&
      walkChains(tt, origPtr, last, entries, *scratch))
    return crcOfEntries(entries, last, crc);
  return walkFrom(tt, origPtr, last, randomised, crc, entries);
}

void putRunLengthForm(ChunkIO& io, const uint8_t* entries, int32_t nEntries) {
  Output out(io);
  const int32_t last = nEntries - 1;
  int32_t i = 0;
  while (i < nEntries) {
    const int32_t k = nextRun(entries, i, last);
    if (k > last) {
      out.PutSpan(entries + i, static_cast<uint32_t>(nEntries - i));
      break;
    }
    out.PutSpan(entries + i, static_cast<uint32_t>(k + 4 - i));
    if (k + 4 > last) break;  // a walk that ended on a run's fourth byte did not take its length
    out.PutRun(entries[k], entries[k + 4]);
    i = k + 5;
  }
}

}  // namespace zdx
