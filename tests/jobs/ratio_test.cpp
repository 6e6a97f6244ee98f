// The ratio text of the window and of zdx: the same digits as printf's "%.1f %%" in the C locale,
// whatever locale the program runs in.
#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>
#include <string>

#include "jobs/ratio.h"

namespace {

TEST(RatioText, Examples) {
  struct Case {
    uint64_t result, source;
    const char* text;
  };
  const Case cases[] = {{453, 1000, "45.3 %"},         {3000, 1000, "300.0 %"}, {0, 0, "-"},
                        {5, 0, "-"},                   {0, 7, "0.0 %"},         {2, 3, "66.7 %"},
                        {3000000000, 4000000000, "75.0 %"}};
  for (const Case& c : cases) EXPECT_EQ(RatioText(c.result, c.source), c.text) << c.result << "/" << c.source;
}

TEST(RatioText, RoundsAsPrintfDoesInTheCLocale) {
  ASSERT_NE(std::setlocale(LC_NUMERIC, "C"), nullptr);
  char want[64];
  for (uint64_t source = 1; source <= 400; ++source) {
    for (uint64_t result = 0; result <= 2 * source; ++result) {
      std::snprintf(want, sizeof want, "%.1f %%", double(result) * 100.0 / double(source));
      ASSERT_EQ(RatioText(result, source), want) << result << "/" << source;
    }
  }
}

}  // namespace
