// The hand-over message: the files that a second `zendrix` gives to the window already open for
// this user, over the local socket of app/instance.h. The bytes come from another process and
// are checked here, every one of them, before a path reaches intake. Plain C++ without Qt, so
// that the fuzz target can drive the reader alone.
//
// The message, in this order:
//   magic    8 bytes "ZDXOPEN2"
//   parts    each a 32-bit little-endian length n, 1 <= n <= kHandOverPartMax, then n bytes:
//            one or more paths (the file system's bytes), each ended by a NUL. A path is never
//            empty, is shorter than zdx::kPathMax, and ends in the part it starts in.
//   end      a length of 0.
// Nothing follows the end. A message without parts asks the window only to show itself.
// The window answers one byte, 1, once it has taken every path into its queue.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

inline constexpr char kHandOverMagic[] = "ZDXOPEN2";
inline constexpr size_t kHandOverMagicBytes = sizeof kHandOverMagic - 1;
// A part's bytes at most; a part holds at least one whole path of any allowed length.
inline constexpr uint32_t kHandOverPartMax = 64 * 1024;
// The window's answer once it has taken the paths.
inline constexpr char kHandOverTaken = 1;

// Reads one message as its bytes arrive, in pieces of any size. It keeps only the path being
// read (less than zdx::kPathMax bytes) and the field being read, whatever lengths the message
// claims; each finished path is appended to the caller's list at once.
class HandOverReader {
 public:
  enum class Step {
    More,     // the message goes on: feed the next bytes
    Done,     // the message is whole and sound
    Refused,  // the message breaks a rule; Reason() says which. Nothing more is read.
  };

  // Reads `size` bytes, appending each path that ends in them to `paths`. Bytes after the end
  // refuse the message.
  Step Feed(const char* data, size_t size, std::vector<std::string>* paths);
  // The rule the message broke, in words; null unless refused.
  const char* Reason() const { return pszReason; }

 private:
  Step Refuse(const char* reason);

  enum class Field { Magic, Length, Part, End };
  Field field = Field::Magic;
  Step step = Step::More;
  const char* pszReason = nullptr;
  size_t fieldBytes = 0;  // bytes of the magic or the length read so far
  uint32_t nLength = 0;    // the length being read, low byte first
  uint32_t partLeft = 0;  // bytes of the current part still to come
  std::string path;        // the path being read
};

// A whole message read at once: its paths, or the reason it is refused (then no path).
struct HandOverMessage {
  std::vector<std::string> paths;
  const char* pszReason = nullptr;  // null when the message is sound
};
HandOverMessage ReadHandOverMessage(std::string_view bytes);

// Whether `path` may travel in a message: not empty, no NUL, shorter than zdx::kPathMax.
bool FitsHandOver(std::string_view path);

// The message for `paths`, which must each fit (FitsHandOver), in as few parts as the part
// length allows. No paths: the message that only asks the window to show itself.
std::string HandOverMessageFor(const std::vector<std::string>& paths);
