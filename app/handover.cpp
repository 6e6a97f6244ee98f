/*
 * Reads and writes the hand-over message: a magic prefix, then parts, each led by a 4-byte
 * little-endian length and holding NUL-ended paths, and a zero length to close.
 * HandOverReader::Feed works on pieces: field, fieldBytes, nLength, partLeft and path carry over
 * between calls, so the bytes may be split anywhere. It refuses at the first bad byte and keeps a
 * reason. ReadHandOverMessage feeds one whole buffer and treats anything short of Done as a
 * failure. HandOverMessageFor packs whole paths greedily into parts no longer than
 * kHandOverPartMax.
 */
#include "app/handover.h"

#include <algorithm>
#include <cstring>

#include "support/paths.h"

// Any path FitsHandOver accepts, with its NUL, then fits in one part, which HandOverMessageFor
// relies on.
static_assert(kHandOverPartMax >= zdx::kPathMax, "a part must hold the longest path");

// A refusal is final: step stays Refused, so later Feed calls return at once, and the unfinished
// path's memory is freed.
HandOverReader::Step HandOverReader::Refuse(const char* reason) {
  pszReason = reason;
  path.clear();
  path.shrink_to_fit();
  return step = Step::Refused;
}

HandOverReader::Step HandOverReader::Feed(const char* data, size_t size,
                                          std::vector<std::string>* paths) {
  while (size > 0 && step == Step::More) {
    switch (field) {
      case Field::Magic: {
        const size_t n = std::min(size, kHandOverMagicBytes - fieldBytes);
        if (std::memcmp(data, kHandOverMagic + fieldBytes, n) != 0) {
          return Refuse("not a hand-over message");
        }
        fieldBytes += n;
        data += n;
        size -= n;
        if (fieldBytes == kHandOverMagicBytes) {
          field = Field::Length;
          fieldBytes = 0;
          nLength = 0;
        }
        break;
      }
      case Field::Length: {
        // Least significant byte first: 05 01 00 00 gives 0x105, that is 261.
        nLength |= uint32_t{static_cast<unsigned char>(*data)} << (8 * fieldBytes);
        ++data;
        --size;
        if (++fieldBytes < 4) break;
        fieldBytes = 0;
        if (nLength == 0) {
          field = Field::End;
          step = Step::Done;
        } else if (nLength > kHandOverPartMax) {
          return Refuse("a part longer than allowed");
        } else {
          field = Field::Part;
          partLeft = nLength;
        }
        break;
      }
      case Field::Part: {
        const size_t n = std::min<size_t>(size, partLeft);
        const auto* nul = static_cast<const char*>(std::memchr(data, '\0', n));
        const size_t take = nul ? static_cast<size_t>(nul - data) : n;
        // `>=` keeps each path shorter than kPathMax, the same bound FitsHandOver uses.
        if (path.size() + take >= zdx::kPathMax) return Refuse("a path too long");
        path.append(data, take);
        if (nul) {
          // Two NULs in a row, or a part that starts with NUL, give an empty path.
          if (path.empty()) return Refuse("an empty path");
          paths->push_back(std::move(path));
          path.clear();
        }
        const size_t used = nul ? take + 1 : take;
        data += used;
        size -= used;
        partLeft -= static_cast<uint32_t>(used);
        if (partLeft == 0) {
          // A path may not run across two parts, which is why the writer puts only whole paths in
          // a part.
          if (!path.empty()) return Refuse("a path not ended within its part");
          field = Field::Length;
          nLength = 0;
        }
        break;
      }
      case Field::End:
        break;
    }
  }
  if (size > 0 && step == Step::Done) return Refuse("bytes after the end of the message");
  return step;
}

HandOverMessage ReadHandOverMessage(std::string_view bytes) {
  HandOverMessage message;
  HandOverReader reader;
  const HandOverReader::Step step = reader.Feed(bytes.data(), bytes.size(), &message.paths);
  if (step == HandOverReader::Step::Done) return message;
  message.paths.clear();
  message.pszReason = step == HandOverReader::Step::Refused ? reader.Reason()
                                                            : "the message ends early";
  return message;
}

bool FitsHandOver(std::string_view path) {
  return !path.empty() && path.size() < zdx::kPathMax &&
         path.find('\0') == std::string_view::npos;
}

std::string HandOverMessageFor(const std::vector<std::string>& paths) {
  std::string message(kHandOverMagic, kHandOverMagicBytes);
  auto putLength = [&message](size_t length) {
    for (int i = 0; i < 4; ++i) message += static_cast<char>(length >> (8 * i) & 0xFF);
  };
  size_t i = 0;
  while (i < paths.size()) {
    // As many whole paths as the part holds: at least one, since a path that fits is shorter
    // than a part.
    size_t length = 0;
    size_t end = i;
    // With a part maximum of 10, paths of 3 and 5 bytes take 4 + 6 = 10 and share one part; a
    // third path starts the next part.
    while (end < paths.size() && length + paths[end].size() + 1 <= kHandOverPartMax) {
      length += paths[end].size() + 1;
      ++end;
    }
    if (end == i) {  // longer than any part: breaks the rule above, and is left out
      ++i;
      continue;
    }
    putLength(length);
    for (; i < end; ++i) {
      message += paths[i];
      message += '\0';
    }
  }
  putLength(0);
  return message;
}
