// How the window and zdx write a compression ratio.
#pragma once

#include <cstdint>
#include <string>

// `result` as a percentage of `source` with one decimal and a point whatever the user's locale,
// e.g. "45.3 %"; "-" when `source` is 0.
std::string RatioText(uint64_t result, uint64_t source);
