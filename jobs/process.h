// The job driver: carries out one request from start to end on the worker thread.
#pragma once

#include <atomic>
#include <cstdio>

#include "jobs/errors.h"

class CStructArray;
class CXLock;
struct ProcStatus;

// Which way a job goes: by the input's name (a ".zdx" file is expanded), or one way whatever the
// name.
enum class JobDirection { ByName, Compress, Expand };

struct JobOptions {
  // Replace an existing output for every request. When false (the default) only a request that
  // asks for it (Request::bReplace) replaces its target; any other ends in "Exists" with reason
  // OutputExists and nothing written, and never replaces a file that appears while it runs.
  bool bReplace = false;
  // Expand containers fully, checking every checksum and the recorded size, but write nothing.
  // Other files fail with NotContainer.
  bool bVerifyOnly = false;
  // When it points to a flag that becomes true, the job in work fails with Stopped at its next
  // chunk (its temporary file removed) and ProcessThrd ends every waiting request with Stopped
  // instead of processing it. Null: never stopped.
  const std::atomic<bool>* pbStop = nullptr;
  // When it points to a request index, the job of that request fails with Cancelled at its next
  // chunk (its temporary file removed); every other job runs on. -1 or null: nothing cancelled.
  // A request still waiting is cancelled by its owner under the lock instead, and never taken.
  const std::atomic<long>* pnCancel = nullptr;
  JobDirection nDirection = JobDirection::ByName;
  // Read the input from this open descriptor (standard input) instead of opening the request's
  // path, which then only names the job and gives the stored extension. A regular file is read
  // from its start. Anything else, such as a pipe, is read once up to its end, which only an
  // expansion can do: a compression must know the size it writes in the header first.
  int nInputFd = -1;
  // Write the output to this stream (standard output) instead of a file. Nothing is then checked,
  // renamed or removed: a job that fails may have written part of its output.
  std::FILE* pOutput = nullptr;
  // The output file's path instead of the one made from the input's name.
  const char* pszOutput = nullptr;
};

// The two chunk buffers of kChunkSize bytes, allocated once by `main` before the worker starts
// and freed after it has been joined.
extern unsigned char* pbuff1;
extern unsigned char* pbuff2;

// Carries out the request at `index` of `array` (a CStructArray of Request in state 0): marks it
// "Process", compresses or expands its file, and stores the final state ("Compressed",
// "Expanded", "Exists" or "Error" with its reason and the system's error number), the target's
// name and the result size. The array is touched only under `lock`; every change of the row and
// the job's progress are posted to `status`.
//
// Outputs are written to a temporary file beside the target, flushed to the disk and renamed
// over it only when the job succeeds, with the input's permission bits and times where the file
// system takes them; a failed job leaves no output behind and an existing file of the target's
// name as it was. The input is never changed.
void Process(CStructArray* array, long index, CXLock* lock, ProcStatus* status,
             const JobOptions& options, unsigned char* buff1, unsigned char* buff2);

// The same with the default options and the global chunk buffers.
void Process(CStructArray* array, long index, CXLock* lock, ProcStatus* status);

// The worker function of `g_thrd`: processes every request of `g_requests` in state 0, in order,
// until none is left, then returns 1. `arg` may point to the JobOptions to use; null means the
// defaults.
unsigned char ProcessThrd(void* arg);
