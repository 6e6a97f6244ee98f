#include "jobs/ratio.h"

#include <charconv>

std::string RatioText(uint64_t result, uint64_t source) {
  if (source == 0) return "-";
  // to_chars ignores the locale, which a desktop application has set to the user's.
  char buf[32];
  const double percent = static_cast<double>(result) * 100.0 / static_cast<double>(source);
  const auto end = std::to_chars(buf, buf + sizeof buf, percent, std::chars_format::fixed, 1).ptr;
  return std::string(buf, end) + " %";
}
