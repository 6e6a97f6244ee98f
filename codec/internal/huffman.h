// Huffman codes, both sides (codec/huffman.cpp): code lengths from frequencies, canonical codes,
// the decoder's tables and its lookup of the next kLutBits bits.
#pragma once

#include <cstdint>

namespace zdx {

// The decoder looks up this many bits at once (DecodeTables::lut).
inline constexpr int kLutBits = 10;
inline constexpr uint16_t kLutLonger = 0;
inline constexpr uint16_t kLutNoCode = 31;

// The shortest and longest code length of one table over the alphabet.
inline void codeLengthRange(const uint8_t* len, int alphaSize, int& minLen, int& maxLen) {
  minLen = 32;
  maxLen = 0;
  for (int i = 0; i < alphaSize; ++i) {
    if (len[i] > maxLen) maxLen = len[i];
    if (len[i] < minLen) minLen = len[i];
  }
}
void hbMakeCodeLengths(uint8_t* len, const int32_t* freq, int alphaSize, int maxLen);
void hbAssignCodes(int32_t* code, const uint8_t* length, int minLen, int maxLen, int alphaSize);
void hbCreateDecodeTables(int32_t* limit, int32_t* base, int32_t* perm, const uint8_t* length,
                          int minLen, int maxLen, int alphaSize);
// Fills a table's lookup: for every pattern of kLutBits bits, the result of the code search of
// getAndMoveToFrontDecode run on those bits, so that a lookup decodes exactly as the search.
void hbCreateLookup(uint16_t* lut, const int32_t* limit, const int32_t* base, const int32_t* perm,
                    int minLen, int maxLen, int alphaSize);

}  // namespace zdx
