// The job driver in its queue: one request taken from "Wait" to its outcome, as the worker loop
// of a JobQueue (jobs/queue.h) runs it.
#pragma once

#include "jobs/job.h"

class CStructArray;
class CXLock;
struct ProcStatus;

// Carries out the request at `index` of `array` (a CStructArray of Request in state 0): marks it
// "Process" and posts the row change to `status`, runs its job (RunJob, with the request's own
// Replace as `replaceOwn`) with its progress posted to `status` as the request's, then stores the
// outcome (state, reason and the system's error number, sizes, the target's name) and posts the
// row change again. The array is touched only under `lock`; `status` may be null.
void Process(CStructArray* array, long index, CXLock* lock, ProcStatus* status, const JobOptions& options,
             ChunkBuffers& buffers);
