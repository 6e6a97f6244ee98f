// Symbol encoding: each sorted block is move-to-front coded, its zero runs spelled in run
// digits, and the symbols coded with 2, 4 or 6 Huffman tables, one chosen per group of
// kGroupSize symbols and refined over kRefinementPasses passes. Decoding is in decode.cpp.
#include <algorithm>
#include <cstring>

#include "internal/bitstream.h"
#include "internal/huffman.h"
#include "internal/symbols.h"

namespace zdx {

void makeMaps(SymbolMaps& m) {
  m.nInUse = 0;
  for (int v = 0; v < 256; ++v) {
    if (m.inUse[v]) {
      m.seqToUnseq[m.nInUse] = static_cast<uint8_t>(v);
      m.unseqToSeq[v] = static_cast<uint8_t>(m.nInUse);
      ++m.nInUse;
    }
  }
}

// Builds the block's symbols in szptr while reading zptr, which shares its memory: at most one
// symbol has been written per entry read, so a write never reaches an entry still to be read.
void generateMTFValues(CompressState& s) {
  makeMaps(s);
  const int32_t EOB = s.nInUse + 1;
  for (int32_t i = 0; i <= EOB; ++i) s.mtfFreq[i] = 0;

  uint8_t yy[256] = {};
  for (int32_t i = 0; i < s.nInUse; ++i) yy[i] = static_cast<uint8_t>(i);

  const unsigned char* const block = s.block;
  const int32_t* const zptr = s.zptr;
  AliasU16* const szptr = s.szptr;
  int32_t* const mtfFreq = s.mtfFreq;
  int32_t wr = 0;
  int32_t zPend = 0;

  auto emit = [&](int32_t x) {
    szptr[wr++] = static_cast<uint16_t>(x);
    ++mtfFreq[x];
  };
  // A run of z zero positions in bijective base 2, least significant digit first.
  auto emitRun = [&](int32_t z) {
    --z;
    for (;;) {
      emit(z & 1 ? kRunB : kRunA);
      if (z < 2) break;
      z = (z - 2) / 2;
    }
  };

  for (int32_t i = 0; i <= s.last; ++i) {
    const int32_t p = zptr[i];
    const int32_t j = moveToFront256(yy, s.unseqToSeq[block[p - 1]]);  // block[-1] is the last byte
    if (j == 0) {
      ++zPend;
    } else {
      if (zPend > 0) {
        emitRun(zPend);
        zPend = 0;
      }
      emit(j + 1);
    }
  }
  if (zPend > 0) emitRun(zPend);
  emit(EOB);
  s.nMTF = wr;
}

namespace {

// Calls fn(gs, ge) for each group of kGroupSize symbols, the last one possibly shorter.
template <class Fn>
inline void forEachGroup(int32_t nMTF, Fn fn) {
  for (int32_t gs = 0; gs < nMTF; gs += kGroupSize) fn(gs, std::min(gs + kGroupSize, nMTF) - 1);
}

int chooseTableCount(int32_t nMTF) {
  if (nMTF < kTwoTablesBelow) return 2;
  if (nMTF < kFourTablesBelow) return 4;
  return 6;
}

// Initial tables: contiguous symbol ranges of about equal counts.
void makeInitialTables(CompressState& s, int nGroups, int alphaSize) {
  for (auto& row : s.len) {
    for (int v = 0; v < alphaSize; ++v) row[v] = kGreaterIcost;
  }
  int nPart = nGroups;
  int32_t remF = s.nMTF;
  int gs = 0;
  while (nPart > 0) {
    const int32_t tFreq = remF / nPart;
    int ge = gs - 1;
    int32_t aFreq = 0;
    while (aFreq < tFreq && ge < alphaSize - 1) {
      ++ge;
      aFreq += s.mtfFreq[ge];
    }
    if (ge > gs && nPart != nGroups && nPart != 1 && ((nGroups - nPart) % 2 == 1)) {
      aFreq -= s.mtfFreq[ge];
      --ge;
    }
    for (int v = 0; v < alphaSize; ++v) {
      s.len[nPart - 1][v] = (v >= gs && v <= ge) ? kLesserIcost : kGreaterIcost;
    }
    --nPart;
    gs = ge + 1;
    remF -= aFreq;
  }
}

// Refinement: choose each group's cheapest table, then rebuild the tables from their groups.
// Returns the number of selectors, one per group.
int32_t refineTables(CompressState& s, int nGroups, int alphaSize) {
  static_assert(kMaxTables == 6 && kGroupSize * kMaxCodeLen < (1 << 16), "six 16-bit costs in two words");
  const AliasU16* const szptr = s.szptr;
  int32_t nSelectors = 0;
  // Each table's counts of the pass before: a table whose groups give the same counts again gets
  // the same lengths, which are then kept rather than built again.
  int32_t lastFreq[kMaxTables][kMaxAlphaSize];
  for (int iter = 0; iter < kRefinementPasses; ++iter) {
    for (int t = 0; t < nGroups; ++t) {
      for (int v = 0; v < alphaSize; ++v) s.rfreq[t][v] = 0;
    }
    // Each symbol's lengths in all six tables, 16 bits each, four to a word: a group's cost in
    // every table is then two additions per symbol. A group's cost stays below 2^16 (50 symbols
    // of at most 20 bits), so no field carries into the next.
    uint64_t packed[kMaxAlphaSize][2];
    for (int v = 0; v < alphaSize; ++v) {
      packed[v][0] = uint64_t{s.len[0][v]} | uint64_t{s.len[1][v]} << 16 |
                     uint64_t{s.len[2][v]} << 32 | uint64_t{s.len[3][v]} << 48;
      packed[v][1] = uint64_t{s.len[4][v]} | uint64_t{s.len[5][v]} << 16;
    }
    nSelectors = 0;
    forEachGroup(s.nMTF, [&](int32_t gs, int32_t ge) {
      uint64_t low = 0;
      uint64_t high = 0;
      for (int32_t i = gs; i <= ge; ++i) {
        low += packed[szptr[i]][0];
        high += packed[szptr[i]][1];
      }
      int32_t cost[kMaxTables];
      for (int t = 0; t < 4; ++t) cost[t] = static_cast<int32_t>((low >> (16 * t)) & 0xFFFFu);
      for (int t = 4; t < kMaxTables; ++t) cost[t] = static_cast<int32_t>((high >> (16 * (t - 4))) & 0xFFFFu);
      // Lowest table number on a tie.
      int32_t bc = 999999999;
      int bt = -1;
      for (int t = 0; t < nGroups; ++t) {
        if (cost[t] < bc) {
          bc = cost[t];
          bt = t;
        }
      }
      s.selector[nSelectors++] = static_cast<uint8_t>(bt);
      for (int32_t i = gs; i <= ge; ++i) ++s.rfreq[bt][szptr[i]];
    });
    for (int t = 0; t < nGroups; ++t) {
      const size_t bytes = sizeof(int32_t) * static_cast<size_t>(alphaSize);
      if (iter > 0 && std::memcmp(lastFreq[t], s.rfreq[t], bytes) == 0) continue;
      hbMakeCodeLengths(s.len[t], s.rfreq[t], alphaSize, kMaxCodeLen);
      std::memcpy(lastFreq[t], s.rfreq[t], bytes);
    }
  }
  return nSelectors;
}

void moveToFrontSelectors(CompressState& s, int nGroups, int32_t nSelectors) {
  uint8_t pos[kMaxTables];
  for (int i = 0; i < nGroups; ++i) pos[i] = static_cast<uint8_t>(i);
  for (int32_t i = 0; i < nSelectors; ++i)
    s.selectorMtf[i] = static_cast<uint8_t>(moveToFront(pos, s.selector[i]));
}

void assignCodes(CompressState& s, int nGroups, int alphaSize) {
  for (int t = 0; t < nGroups; ++t) {
    int minLen, maxLen;
    codeLengthRange(s.len[t], alphaSize, minLen, maxLen);
    hbAssignCodes(s.code[t], s.len[t], minLen, maxLen, alphaSize);
  }
}

// The byte maps: which groups of 16 values are in use, then the values of each such group.
void sendMaps(CompressState& s, ChunkIO& io) {
  bool inUse16[16];
  for (int i = 0; i < 16; ++i) {
    inUse16[i] = false;
    for (int j = 0; j < 16; ++j) inUse16[i] = inUse16[i] || s.inUse[i * 16 + j];
  }
  for (int i = 0; i < 16; ++i) bsW(s, io, 1, inUse16[i] ? 1 : 0);
  for (int i = 0; i < 16; ++i) {
    if (!inUse16[i]) continue;
    for (int j = 0; j < 16; ++j) bsW(s, io, 1, s.inUse[i * 16 + j] ? 1 : 0);
  }
}

void sendSelectors(CompressState& s, ChunkIO& io, int nGroups, int32_t nSelectors) {
  bsW(s, io, 3, static_cast<uint32_t>(nGroups));
  bsW(s, io, 15, static_cast<uint32_t>(nSelectors));
  for (int32_t i = 0; i < nSelectors; ++i) {
    for (int j = 0; j < s.selectorMtf[i]; ++j) bsW(s, io, 1, 1);
    bsW(s, io, 1, 0);
  }
}

// Code lengths: a starting value, then per symbol steps of "10" (up) or "11" (down) and a 0.
void sendCodeLengths(CompressState& s, ChunkIO& io, int nGroups, int alphaSize) {
  for (int t = 0; t < nGroups; ++t) {
    int curr = s.len[t][0];
    bsW(s, io, 5, static_cast<uint32_t>(curr));
    for (int i = 0; i < alphaSize; ++i) {
      while (curr < s.len[t][i]) {
        bsW(s, io, 2, 2);
        ++curr;
      }
      while (curr > s.len[t][i]) {
        bsW(s, io, 2, 3);
        --curr;
      }
      bsW(s, io, 1, 0);
    }
  }
}

// The symbols, each group with its selected table.
void sendSymbols(CompressState& s, ChunkIO& io) {
  const AliasU16* const szptr = s.szptr;
  int32_t selCtr = 0;
  forEachGroup(s.nMTF, [&](int32_t gs, int32_t ge) {
    const uint8_t* const tLen = s.len[s.selector[selCtr]];
    const int32_t* const tCode = s.code[s.selector[selCtr]];
    for (int32_t i = gs; i <= ge; ++i) {
      const uint16_t sym = szptr[i];
      bsW(s, io, tLen[sym], static_cast<uint32_t>(tCode[sym]));
    }
    ++selCtr;
  });
}

}  // namespace

void sendMTFValues(CompressState& s, ChunkIO& io) {
  const int alphaSize = s.nInUse + 2;
  const int nGroups = chooseTableCount(s.nMTF);
  makeInitialTables(s, nGroups, alphaSize);
  const int32_t nSelectors = refineTables(s, nGroups, alphaSize);
  moveToFrontSelectors(s, nGroups, nSelectors);
  assignCodes(s, nGroups, alphaSize);
  sendMaps(s, io);
  sendSelectors(s, io, nGroups, nSelectors);
  sendCodeLengths(s, io, nGroups, alphaSize);
  sendSymbols(s, io);
}

void moveToFrontCodeAndSend(CompressState& s, ChunkIO& io) {
  bsW(s, io, 24, static_cast<uint32_t>(s.origPtr));
  generateMTFValues(s);
  sendMTFValues(s, io);
}

}  // namespace zdx
