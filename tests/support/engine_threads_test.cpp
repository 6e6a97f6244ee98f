// The one thread-count rule: the caller's setting, capped by the pieces of work there are.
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
    EXPECT_EQ(zdx::ThreadsFor(c.setting, c.pieces), c.expected) << c.setting << " threads, " << c.pieces << " pieces";
  }
  // 0: one per core, at least 1.
  EXPECT_GE(zdx::ThreadsOf(0), 1u);
  EXPECT_EQ(zdx::ThreadsFor(0, UINT64_MAX), zdx::ThreadsOf(0));
}

}  // namespace
