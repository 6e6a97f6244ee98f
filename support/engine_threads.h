// How many threads the engine uses: the one setting, and the one rule that turns it into the
// thread count of a piece of work.
#pragma once

#include <cstdint>

// How many threads the engine uses, for every codec call and job from now on: 0 (the default)
// means one per core, 1 the single-threaded path. The output bytes are the same for any count.
// Compress then sorts and codes several blocks at once, each in its own work memory (about
// 6.6 MB per thread); Extract decodes the next block while the current one is put out (about
// 3.6 MB more). Source reads and output flushes stay in order: a parallel Extract refills on a
// thread of its own while it flushes on the calling thread, so the two hooks must not share
// state other than io.bFailed.
void SetEngineThreads(unsigned n);
// The thread count in effect (at least 1).
unsigned EngineThreads();

namespace zdx {

// Threads worth using for work that splits into at most `pieces` independent parts: the
// thread count in effect, but never more than the parts and never fewer than 1.
unsigned ThreadsFor(uint64_t pieces);

}  // namespace zdx
