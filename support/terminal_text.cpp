#include "support/terminal_text.h"

#include <wchar.h>

#include <cstdint>
#include <cstdio>
#include <vector>

namespace zdx {

namespace {

// Decodes the UTF-8 character at text[i]: its code point and length, or length 0 when the bytes
// there are not valid UTF-8 (overlong forms, surrogates and values past U+10FFFF included).
struct Decoded {
  char32_t c = 0;
  size_t n = 0;
};

Decoded DecodeAt(std::string_view text, size_t i) {
  const auto b0 = static_cast<unsigned char>(text[i]);
  if (b0 < 0x80) return {b0, 1};
  size_t n;
  char32_t c;
  char32_t min;
  if ((b0 & 0xE0) == 0xC0) {
    n = 2, c = b0 & 0x1F, min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    n = 3, c = b0 & 0x0F, min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    n = 4, c = b0 & 0x07, min = 0x10000;
  } else {
    return {};
  }
  if (i + n > text.size()) return {};
  for (size_t k = 1; k < n; ++k) {
    const auto b = static_cast<unsigned char>(text[i + k]);
    if ((b & 0xC0) != 0x80) return {};
    c = (c << 6) | (b & 0x3F);
  }
  if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return {};
  return {c, n};
}

bool IsControl(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

// Whether `text` needs any escape at all.
bool NeedsEscapes(std::string_view text) {
  for (size_t i = 0; i < text.size();) {
    const Decoded d = DecodeAt(text, i);
    if (d.n == 0 || IsControl(d.c)) return true;
    i += d.n;
  }
  return false;
}

}  // namespace

std::string Escaped(std::string_view text) {
  if (!NeedsEscapes(text)) return std::string(text);
  std::string out;
  out.reserve(text.size() + 8);
  for (size_t i = 0; i < text.size();) {
    const Decoded d = DecodeAt(text, i);
    if (d.n == 0) {  // a stray byte: escaped alone
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02x", static_cast<unsigned char>(text[i]));
      out += hex;
      ++i;
      continue;
    }
    if (d.c == '\\') {
      out += "\\\\";
    } else if (d.c == '\n') {
      out += "\\n";
    } else if (d.c == '\t') {
      out += "\\t";
    } else if (d.c == '\r') {
      out += "\\r";
    } else if (IsControl(d.c)) {
      char hex[16];
      // A C1 code is two bytes in UTF-8; each is shown, so the escape spells the name's bytes.
      for (size_t k = 0; k < d.n; ++k) {
        std::snprintf(hex, sizeof hex, "\\x%02x", static_cast<unsigned char>(text[i + k]));
        out += hex;
      }
    } else {
      out.append(text.substr(i, d.n));
    }
    i += d.n;
  }
  return out;
}

size_t DisplayWidth(std::string_view text) {
  size_t columns = 0;
  for (size_t i = 0; i < text.size();) {
    const Decoded d = DecodeAt(text, i);
    if (d.n == 0) {
      ++columns;
      ++i;
      continue;
    }
    // wcwidth knows the wide and the combining characters under a UTF-8 locale; without one it
    // says -1 for everything past ASCII, which counts as one column.
    const int w = d.c < 0x80 ? 1 : ::wcwidth(static_cast<wchar_t>(d.c));
    columns += w < 0 ? 1 : static_cast<size_t>(w);
    i += d.n;
  }
  return columns;
}

std::string ShortenMiddle(std::string_view text, size_t width) {
  if (DisplayWidth(text) <= width) return std::string(text);
  // The characters and their widths, so that both ends can be measured in columns.
  struct Piece {
    size_t at, n, w;
  };
  std::vector<Piece> pieces;
  for (size_t i = 0; i < text.size();) {
    const Decoded d = DecodeAt(text, i);
    const size_t n = d.n == 0 ? 1 : d.n;
    pieces.push_back({i, n, DisplayWidth(text.substr(i, n))});
    i += n;
  }
  if (width < 5) {  // no room for both ends: the start, as far as it fits
    std::string out;
    size_t used = 0;
    for (const Piece& p : pieces) {
      if (used + p.w > width) break;
      out.append(text.substr(p.at, p.n));
      used += p.w;
    }
    return out;
  }
  const size_t room = width - 3;
  const size_t tailRoom = room / 2 + room % 2;
  const size_t headRoom = room - tailRoom;
  size_t head = 0, used = 0;
  while (head < pieces.size() && used + pieces[head].w <= headRoom) used += pieces[head++].w;
  size_t tail = pieces.size();
  used = 0;
  while (tail > head && used + pieces[tail - 1].w <= tailRoom) used += pieces[--tail].w;
  const size_t headEnd = head == 0 ? 0 : pieces[head - 1].at + pieces[head - 1].n;
  const size_t tailStart = tail == pieces.size() ? text.size() : pieces[tail].at;
  return std::string(text.substr(0, headEnd)) + "..." + std::string(text.substr(tailStart));
}

}  // namespace zdx
