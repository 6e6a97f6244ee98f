// The inputs of the golden containers in tests/data: made here, deterministically, so that the
// tests and the regeneration make the same bytes on any host, and no input file is checked in.
//
// Each filter input is generated text run through the inverse of its filter: the filter gives
// the text back, which compresses well, while every other mode sees noise, so the trials choose
// that mode. These inputs are larger than a block can hold, so their streams have two blocks.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zdx::test {

using GoldenBytes = std::vector<uint8_t>;

// Lines of words picked by a fixed generator among the first `vocabulary` (1..8) of a list,
// numbered: structured like text, compressible, not periodic, and without runs that the
// run-length form would shrink. A larger vocabulary makes a longer stream.
inline GoldenBytes GoldenText(size_t n, uint32_t seed, uint32_t vocabulary = 2) {
  static const char* const kWords[] = {"compression", "transformation", "checksum", "filtering",
                                       "selector",    "rotation",       "marker",   "carry"};
  GoldenBytes b;
  b.reserve(n + 80);
  uint32_t x = seed;
  auto next = [&x] {
    x = x * 1664525u + 1013904223u;
    return x >> 16;
  };
  for (uint32_t line = 0; b.size() < n; ++line) {
    std::string s = "line " + std::to_string(line) + ":";
    for (int w = 0; w < 4; ++w) {
      s += ' ';
      s += kWords[next() % vocabulary];
    }
    s += ".\n";
    b.insert(b.end(), s.begin(), s.end());
  }
  b.resize(n);
  return b;
}

// The inverse of filter `mode` (2..5) over whole samples: each field becomes the running sum,
// modulo its width, of the fields before it, starting from zero, which is what the job's filter
// takes back off. Bytes of an incomplete last sample stay as they are.
inline GoldenBytes Integrate(GoldenBytes b, unsigned mode) {
  // Field widths of one sample, in bytes, low byte first.
  std::vector<unsigned> fields;
  switch (mode) {
    case 2: fields = {1}; break;
    case 3: fields = {2}; break;
    case 4: fields = {2, 1}; break;
    case 5: fields = {2, 2}; break;
    default: return b;
  }
  unsigned sampleSize = 0;
  for (unsigned w : fields) sampleSize += w;
  std::vector<uint32_t> carry(fields.size(), 0);
  for (size_t i = 0; i + sampleSize <= b.size(); i += sampleSize) {
    size_t at = i;
    for (size_t f = 0; f < fields.size(); ++f) {
      const unsigned w = fields[f];
      uint32_t v = 0;
      for (unsigned k = 0; k < w; ++k) v |= uint32_t{b[at + k]} << (8 * k);
      carry[f] = (carry[f] + v) & ((1u << (8 * w)) - 1u);
      for (unsigned k = 0; k < w; ++k) b[at + k] = static_cast<uint8_t>(carry[f] >> (8 * k));
      at += w;
    }
  }
  return b;
}

// 256-byte periods: sorting them passes the effort bound, so their block is randomised.
inline GoldenBytes GoldenPeriodic(size_t periods) {
  GoldenBytes b;
  for (size_t p = 0; p < periods; ++p)
    for (int v = 0; v < 256; ++v) b.push_back(static_cast<uint8_t>(v));
  return b;
}

inline constexpr size_t kGoldenSize = 1000020;  // a multiple of 12: every filter ends on a whole sample

struct GoldenCase {
  const char* file;  // in tests/data; its input is compressed under the same name with ".bin"
  unsigned mode;     // the filter mode its header records
  size_t nBlocks;    // blocks of its stream
  bool randomised;   // whether a block of its stream is randomised
  GoldenBytes (*make)();
};

inline const GoldenCase kGoldenCases[] = {
    {"mode1_text.zdx", 1, 2, false, [] { return GoldenText(kGoldenSize, 1); }},
    {"mode2_bytes.zdx", 2, 2, false, [] { return Integrate(GoldenText(kGoldenSize, 2), 2); }},
    {"mode3_words.zdx", 3, 2, false, [] { return Integrate(GoldenText(kGoldenSize, 3), 3); }},
    {"mode4_word_byte.zdx", 4, 2, false, [] { return Integrate(GoldenText(kGoldenSize, 4), 4); }},
    {"mode5_two_words.zdx", 5, 2, false, [] { return Integrate(GoldenText(kGoldenSize, 5), 5); }},
    {"randomised_block.zdx", 1, 2, true,
     [] {
       // A stream of over 64 KiB, so that expansion on several threads takes its own path.
       GoldenBytes b = GoldenText(950000, 6, 8);
       const GoldenBytes p = GoldenPeriodic(1000);
       b.insert(b.end(), p.begin(), p.end());
       const GoldenBytes tail = GoldenText(100000, 7, 8);
       b.insert(b.end(), tail.begin(), tail.end());
       return b;
     }},
    // The container the damaged ones are made from.
    {"small_text.zdx", 1, 1, false, [] { return GoldenText(30000, 8, 8); }},
};

}  // namespace zdx::test
