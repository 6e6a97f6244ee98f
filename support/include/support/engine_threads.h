// How many threads a piece of the engine's work uses: the one rule that turns a thread setting
// (a job's, a codec call's) into a count. There is no process-wide setting: each caller passes
// its own.
#pragma once

#include <cstdint>

namespace zdx {

// The threads that `setting` stands for: 0 means one per core, anything else that many (at
// least 1).
unsigned ThreadsOf(unsigned setting);

// Threads worth using for work that splits into at most `pieces` independent parts under
// `setting`: never more than the setting allows or the parts, and never fewer than 1.
unsigned ThreadsFor(unsigned setting, uint64_t pieces);

}  // namespace zdx
