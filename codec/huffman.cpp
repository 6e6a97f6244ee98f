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
  // The heap holds each node with its weight, weight << 16 | node, so that a comparison reads no
  // other array. Only the weights are compared, exactly as with the weights looked up by node:
  // the heap's shape, and so the tree, are the same.
  uint64_t heap[kMaxAlphaSize + 2];  // entries 1..nHeap, and the end mark after them
  int32_t weight[kMaxAlphaSize + 1];
  int32_t parent[kMaxAlphaSize * 2];
  int32_t depth[kMaxAlphaSize * 2];
  auto weightOf = [](uint64_t entry) { return static_cast<uint32_t>(entry >> 16); };

  for (int i = 0; i < alphaSize; ++i) weight[i + 1] = (freq[i] == 0 ? 1 : freq[i]) << 8;

  auto addWeights = [](uint32_t a, uint32_t b) {
    const uint32_t depth = 1 + std::max(a & 0xFF, b & 0xFF);
    return ((a & 0xFFFFFF00u) + (b & 0xFFFFFF00u)) | depth;
  };

  for (;;) {
    int32_t nNodes = alphaSize;
    int32_t nHeap = 0;
    heap[0] = 0;  // weight 0: no node is lighter
    parent[0] = -2;

    // Sift up only while strictly lighter than the parent; the sentinel of weight 0 stops it.
    auto upHeap = [&](int32_t z) {
      const uint64_t tmp = heap[z];
      const uint32_t w = weightOf(tmp);
      while (w < weightOf(heap[z >> 1])) {
        heap[z] = heap[z >> 1];
        z >>= 1;
      }
      heap[z] = tmp;
    };
    // Sift the root down: take the right child only when strictly lighter, and stop where the
    // entry is strictly lighter than the child taken. The children taken have ever greater
    // weights, so the same place is found by moving each up to the bottom and then the entry up
    // from there as upHeap moves it: the descent has no branch that depends on the entry, and
    // the entry, taken from the bottom, seldom climbs far. An end mark of the greatest weight
    // after the last entry stands for a missing right child.
    auto downHeap = [&] {
      const uint64_t tmp = heap[1];
      const uint32_t w = weightOf(tmp);
      heap[nHeap + 1] = ~uint64_t{0};
      int32_t z = 1;
      for (int32_t yy = 2; yy <= nHeap; yy = z << 1) {
        yy += weightOf(heap[yy + 1]) < weightOf(heap[yy]) ? 1 : 0;
        heap[z] = heap[yy];
        z = yy;
      }
      while (w < weightOf(heap[z >> 1])) {
        heap[z] = heap[z >> 1];
        z >>= 1;
      }
      heap[z] = tmp;
    };

    for (int32_t i = 1; i <= alphaSize; ++i) {
      parent[i] = -1;
      heap[++nHeap] = uint64_t{static_cast<uint32_t>(weight[i])} << 16 | static_cast<uint32_t>(i);
      upHeap(nHeap);
    }
    uint32_t rootWeight = 0;
    while (nHeap > 1) {
      const uint64_t n1 = heap[1];
      heap[1] = heap[nHeap--];
      downHeap();
      const uint64_t n2 = heap[1];
      heap[1] = heap[nHeap--];
      downHeap();
      ++nNodes;
      parent[n1 & 0xFFFF] = parent[n2 & 0xFFFF] = nNodes;
      parent[nNodes] = -1;
      rootWeight = addWeights(weightOf(n1), weightOf(n2));
      heap[++nHeap] = uint64_t{rootWeight} << 16 | static_cast<uint32_t>(nNodes);
      upHeap(nHeap);
    }

    // A node's weight carries its height in its low byte, so the root's tells whether some code
    // is too long without walking a leaf's path. Otherwise each node is one below its parent,
    // and a parent is always made after its children: depths follow in one pass from the root.
    if (static_cast<int>(rootWeight & 0xFF) <= maxLen) {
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
