// How many threads the engine uses: the one setting, and the one rule that turns it into the
// thread count of a piece of work.
#pragma once

#include <cstdint>

// How many threads the engine uses, for every codec call and job from now on: 0 (the default)
// means one per core, 1 the single-threaded path. codec/codec.h says what the codec does with
// them.
void SetEngineThreads(unsigned n);
// The thread count in effect (at least 1).
unsigned EngineThreads();

namespace zdx {

// Threads worth using for work that splits into at most `pieces` independent parts: the
// thread count in effect, but never more than the parts and never fewer than 1.
unsigned ThreadsFor(uint64_t pieces);

}  // namespace zdx
