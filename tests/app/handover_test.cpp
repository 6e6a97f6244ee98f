// The hand-over message: what the reader takes and refuses, byte by byte as on a socket as well as
// whole, and the writer's messages, of any size, read back.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "app/handover.h"
#include "support/paths.h"

namespace {

using Paths = std::vector<std::string>;

std::string Length(uint32_t n) {
  std::string bytes;
  for (int i = 0; i < 4; ++i) bytes += static_cast<char>(n >> (8 * i) & 0xFF);
  return bytes;
}

std::string Magic() { return std::string(kHandOverMagic, kHandOverMagicBytes); }

// A part holding `body` as it is.
std::string Part(const std::string& body) { return Length(static_cast<uint32_t>(body.size())) + body; }

std::string End() { return Length(0); }

std::string Nul(const std::string& path) { return path + '\0'; }

// What a reader makes of `bytes` fed `step` bytes at a time: the paths, or the reason.
HandOverMessage ReadInSteps(const std::string& bytes, size_t step) {
  HandOverMessage message;
  HandOverReader reader;
  HandOverReader::Step result = HandOverReader::Step::More;
  // Every byte is fed, as a socket delivers it: bytes after the end refuse a message too.
  for (size_t at = 0; at < bytes.size() && result != HandOverReader::Step::Refused; at += step) {
    result = reader.Feed(bytes.data() + at, std::min(step, bytes.size() - at), &message.paths);
  }
  if (result != HandOverReader::Step::Done) {
    message.paths.clear();
    message.pszReason = result == HandOverReader::Step::Refused ? reader.Reason() : "the message ends early";
  }
  return message;
}

TEST(HandOverReader, TakesSoundMessagesAndRefusesEveryBrokenRule) {
  const std::string longest(zdx::kPathMax - 1, 'p');
  const std::string tooLong(zdx::kPathMax, 'p');
  struct Case {
    const char* name;
    std::string bytes;
    Paths paths;         // when sound
    const char* reason;  // null: sound
  };
  const Case cases[] = {
      {"no parts: show the window", Magic() + End(), {}, nullptr},
      {"one path", Magic() + Part(Nul("/home/u/a.txt")) + End(), {"/home/u/a.txt"}, nullptr},
      {"several paths, several parts, bytes kept",
       Magic() + Part(Nul("/a") + Nul("/caf\xe9 \n.txt")) + Part(Nul("/b")) + End(),
       {"/a", "/caf\xe9 \n.txt", "/b"},
       nullptr},
      {"the longest path", Magic() + Part(Nul(longest)) + End(), {longest}, nullptr},
      {"the longest part, a path too long for it", Magic() + Part(Nul(std::string(kHandOverPartMax - 1, 'x'))) + End(), {},
       "a path too long"},
      {"a path too long", Magic() + Part(Nul(tooLong)) + End(), {}, "a path too long"},
      {"an empty path", Magic() + Part(Nul("/a") + Nul("")) + End(), {}, "an empty path"},
      {"a part of a NUL alone", Magic() + Part(std::string(1, '\0')) + End(), {}, "an empty path"},
      {"a path running past its part", Magic() + Part("/a") + Part(Nul("b")) + End(), {},
       "a path not ended within its part"},
      {"a part longer than allowed", Magic() + Length(kHandOverPartMax + 1) + Nul("/a"), {},
       "a part longer than allowed"},
      {"a length claiming 4 GiB", Magic() + Length(0xFFFFFFFF), {}, "a part longer than allowed"},
      {"another magic", "ZDXOPEN1" + Length(3) + Nul("/a") + End(), {}, "not a hand-over message"},
      {"garbage", "garbage that is no message at all", {}, "not a hand-over message"},
      {"nothing at all", "", {}, "the message ends early"},
      {"no end", Magic() + Part(Nul("/a")), {}, "the message ends early"},
      {"a part cut short", Magic() + Length(10) + "/a", {}, "the message ends early"},
      {"a length cut short", Magic() + Part(Nul("/a")) + std::string(2, '\0'), {},
       "the message ends early"},
      {"bytes after the end", Magic() + Part(Nul("/a")) + End() + "x", {},
       "bytes after the end of the message"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Whole, byte by byte, and in pieces that cut every field somewhere.
    for (const size_t step : {c.bytes.size() + 1, size_t{1}, size_t{3}, size_t{7}}) {
      SCOPED_TRACE(step);
      const HandOverMessage m = ReadInSteps(c.bytes, step);
      if (c.reason) {
        EXPECT_STREQ(m.pszReason, c.reason);
        EXPECT_TRUE(m.paths.empty());
      } else {
        EXPECT_EQ(m.pszReason, nullptr) << m.pszReason;
        EXPECT_EQ(m.paths, c.paths);
      }
    }
    const HandOverMessage whole = ReadHandOverMessage(c.bytes);
    EXPECT_STREQ(whole.pszReason, c.reason);
  }
}

// A refused message stays refused, whatever follows; a reader never takes bytes again.
TEST(HandOverReader, ReadsNothingMoreOnceDoneOrRefused) {
  Paths paths;
  HandOverReader done;
  const std::string sound = Magic() + End();
  EXPECT_EQ(done.Feed(sound.data(), sound.size(), &paths), HandOverReader::Step::Done);
  EXPECT_EQ(done.Feed("x", 1, &paths), HandOverReader::Step::Refused);
  HandOverReader refused;
  EXPECT_EQ(refused.Feed("Z", 1, &paths), HandOverReader::Step::More);
  EXPECT_EQ(refused.Feed("Q", 1, &paths), HandOverReader::Step::Refused);
  EXPECT_EQ(refused.Feed(sound.data(), sound.size(), &paths), HandOverReader::Step::Refused);
  EXPECT_TRUE(paths.empty());
}

// The writer's messages read back, whatever their size: far past the 1 MiB that a message once
// could not exceed, in parts that each stay within the limit.
TEST(HandOverWriter, MessagesOfAnySizeReadBack) {
  struct Case {
    const char* name;
    Paths paths;
  };
  Paths many;
  for (size_t i = 0; i < 3'000'000 / zdx::kPathMax; ++i) {
    const std::string number = std::to_string(i);
    many.push_back('/' + std::string(zdx::kPathMax - 2 - number.size(), 'a' + i % 26) + number);
  }
  const Case cases[] = {
      {"none", {}},
      {"one", {"/a"}},
      {"the longest paths, one past a part's worth",
       Paths(kHandOverPartMax / zdx::kPathMax + 1, std::string(zdx::kPathMax - 1, 'q'))},
      {"3 MB of paths", many},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const std::string& path : c.paths) ASSERT_TRUE(FitsHandOver(path));
    const std::string bytes = HandOverMessageFor(c.paths);
    const HandOverMessage m = ReadHandOverMessage(bytes);
    EXPECT_EQ(m.pszReason, nullptr) << m.pszReason;
    EXPECT_EQ(m.paths, c.paths);
    // Every part within the limit.
    size_t at = kHandOverMagicBytes;
    for (;;) {
      ASSERT_LE(at + 4, bytes.size());
      uint32_t n = 0;
      for (int i = 0; i < 4; ++i) n |= uint32_t{static_cast<unsigned char>(bytes[at + i])} << (8 * i);
      EXPECT_LE(n, kHandOverPartMax);
      at += 4 + n;
      if (n == 0) break;
    }
    EXPECT_EQ(at, bytes.size());
  }
  EXPECT_FALSE(FitsHandOver(""));
  EXPECT_FALSE(FitsHandOver(std::string(zdx::kPathMax, 'q')));
  EXPECT_FALSE(FitsHandOver(std::string("a\0b", 3)));
}

}  // namespace
