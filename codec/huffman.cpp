// Huffman codes, both sides: code lengths from symbol counts, the canonical codes of given
// lengths, and the decoding tables and lookups built from the lengths a stream carries.
#include <algorithm>

#include "internal/huffman.h"
#include "internal/state.h"

namespace zdx {

// Fills len[0..alphaSize-1] with Huffman code lengths for the frequencies, none above maxLen.
// The frequencies are a block's symbol counts, so together they stay far below 2^23 and the
// packed weights below fit in 32 bits.
// A weight is frequency << 8 | subtree depth, so of two equal frequencies the shallower subtree
// is merged first. When a code is too long every frequency but the last is halved and the tree
// is built again.
void hbMakeCodeLengths(uint8_t* len, const int32_t* freq, int alphaSize, int maxLen) {
  int32_t heap[kMaxAlphaSize + 2];
  int32_t weight[kMaxAlphaSize * 2];
  int32_t parent[kMaxAlphaSize * 2];
  int32_t depth[kMaxAlphaSize * 2];

  for (int i = 0; i < alphaSize; ++i) weight[i + 1] = (freq[i] == 0 ? 1 : freq[i]) << 8;

  auto addWeights = [](int32_t a, int32_t b) {
    const int32_t depth = 1 + std::max(a & 0xFF, b & 0xFF);
    return static_cast<int32_t>((static_cast<uint32_t>(a) & 0xFFFFFF00u) +
                                (static_cast<uint32_t>(b) & 0xFFFFFF00u)) |
           depth;
  };

  for (;;) {
    int32_t nNodes = alphaSize;
    int32_t nHeap = 0;
    heap[0] = 0;
    weight[0] = 0;
    parent[0] = -2;

    // Sift up only while strictly lighter than the parent; the sentinel of weight 0 stops it.
    auto upHeap = [&](int32_t z) {
      const int32_t tmp = heap[z];
      while (weight[tmp] < weight[heap[z >> 1]]) {
        heap[z] = heap[z >> 1];
        z >>= 1;
      }
      heap[z] = tmp;
    };
    // Take the right child only when strictly lighter; stop when strictly lighter than the child.
    auto downHeap = [&](int32_t z) {
      const int32_t tmp = heap[z];
      for (;;) {
        int32_t yy = z << 1;
        if (yy > nHeap) break;
        if (yy < nHeap && weight[heap[yy + 1]] < weight[heap[yy]]) ++yy;
        if (weight[tmp] < weight[heap[yy]]) break;
        heap[z] = heap[yy];
        z = yy;
      }
      heap[z] = tmp;
    };

    for (int32_t i = 1; i <= alphaSize; ++i) {
      parent[i] = -1;
      heap[++nHeap] = i;
      upHeap(nHeap);
    }
    while (nHeap > 1) {
      const int32_t n1 = heap[1];
      heap[1] = heap[nHeap--];
      downHeap(1);
      const int32_t n2 = heap[1];
      heap[1] = heap[nHeap--];
      downHeap(1);
      ++nNodes;
      parent[n1] = parent[n2] = nNodes;
      weight[nNodes] = addWeights(weight[n1], weight[n2]);
      parent[nNodes] = -1;
      heap[++nHeap] = nNodes;
      upHeap(nHeap);
    }

    // A node's weight carries its height in its low byte, so the root's tells whether some code
    // is too long without walking a leaf's path. Otherwise each node is one below its parent,
    // and a parent is always made after its children: depths follow in one pass from the root.
    if ((weight[nNodes] & 0xFF) <= maxLen) {
      depth[nNodes] = 0;
      for (int32_t k = nNodes - 1; k >= 1; --k) depth[k] = depth[parent[k]] + 1;
      for (int32_t i = 1; i <= alphaSize; ++i) len[i - 1] = static_cast<uint8_t>(depth[i]);
      break;
    }

    // The last symbol, the end of block, occurs at most once per table and keeps its weight.
    for (int32_t i = 1; i < alphaSize; ++i) {
      const int32_t j = weight[i] >> 8;
      weight[i] = (1 + j / 2) << 8;
    }
  }
}

// Canonical codes: shorter codes first, and within one length in increasing symbol order.
void hbAssignCodes(int32_t* code, const uint8_t* length, int minLen, int maxLen, int alphaSize) {
  int32_t vec = 0;
  for (int n = minLen; n <= maxLen; ++n) {
    for (int i = 0; i < alphaSize; ++i) {
      if (length[i] == n) code[i] = vec++;
    }
    vec <<= 1;
  }
}

// With canonical codes a code of length i is at most limit[i], and its symbol is
// perm[code - base[i]].
void hbCreateDecodeTables(int32_t* limit, int32_t* base, int32_t* perm, const uint8_t* length,
                          int minLen, int maxLen, int alphaSize) {
  int32_t pp = 0;
  for (int i = minLen; i <= maxLen; ++i) {
    for (int j = 0; j < alphaSize; ++j) {
      if (length[j] == i) perm[pp++] = j;
    }
  }
  for (int i = 0; i <= kMaxDecodeLen; ++i) base[i] = 0;
  for (int i = 0; i < alphaSize; ++i) ++base[length[i] + 1];
  for (int i = 1; i <= kMaxDecodeLen; ++i) base[i] += base[i - 1];

  for (int i = 0; i <= kMaxDecodeLen; ++i) limit[i] = 0;
  int32_t vec = 0;
  for (int i = minLen; i <= maxLen; ++i) {
    vec += base[i + 1] - base[i];
    limit[i] = vec - 1;
    vec <<= 1;
  }
  for (int i = minLen + 1; i <= maxLen; ++i) base[i] = ((limit[i - 1] + 1) << 1) - base[i];
}

void hbCreateLookup(uint16_t* lut, const int32_t* limit, const int32_t* base, const int32_t* perm,
                    int minLen, int maxLen, int alphaSize) {
  for (int32_t p = 0; p < (1 << kLutBits); ++p) {
    uint16_t entry = kLutLonger;
    for (int n = minLen; n <= kLutBits; ++n) {
      if (n > maxLen) {
        entry = kLutNoCode;
        break;
      }
      const int32_t code = p >> (kLutBits - n);
      if (code <= limit[n]) {
        const int32_t idx = code - base[n];
        entry =
            (idx < 0 || idx >= alphaSize) ? kLutNoCode : static_cast<uint16_t>(perm[idx] << 5 | n);
        break;
      }
    }
    lut[p] = entry;
  }
}

}  // namespace zdx
