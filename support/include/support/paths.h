// Path limits of the host.
#pragma once

#include <climits>
#include <cstdint>

namespace zdx {

// The longest path the system takes, terminator included: a longer one fails in the system with
// ENAMETOOLONG. Paths are held on the heap (support/path_text.h), so this is only the bound that
// input from another process is checked against, never the size of a buffer in a record.
inline constexpr uint32_t kPathMax = PATH_MAX;

}  // namespace zdx
