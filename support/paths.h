// Path buffers of the host.
#pragma once

#include <cstdint>

namespace zdx {

inline constexpr uint32_t kPathMax = 260;  // path buffer, terminator included

}  // namespace zdx
