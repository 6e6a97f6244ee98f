// The one thread-count rule: the setting in effect, capped by the pieces of work there are.
#include <gtest/gtest.h>

#include <cstdint>

#include "support/engine_threads.h"

namespace {

TEST(EngineThreads, ThreadsForNeverExceedsTheSettingOrThePieces) {
  const struct {
    unsigned setting;
    uint64_t pieces;
    unsigned expected;
  } cases[] = {
      {3, 0, 1}, {3, 1, 1}, {3, 2, 2}, {3, 3, 3}, {3, 5, 3}, {3, UINT64_MAX, 3},
      {1, UINT64_MAX, 1}, {2, 1, 1},
  };
  for (const auto& c : cases) {
    SetEngineThreads(c.setting);
    EXPECT_EQ(zdx::ThreadsFor(c.pieces), c.expected) << c.setting << " threads, " << c.pieces << " pieces";
  }
  SetEngineThreads(0);  // one per core, at least 1
  EXPECT_GE(EngineThreads(), 1u);
  EXPECT_EQ(zdx::ThreadsFor(UINT64_MAX), EngineThreads());
}

}  // namespace
