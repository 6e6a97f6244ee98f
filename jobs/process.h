// The job driver: carries out one request from start to end on the worker thread.
#pragma once

#include <atomic>
#include <cstdio>

#include "jobs/errors.h"

class CStructArray;
class CXLock;
class RunOutputs;
struct ProcStatus;

// Which way a job goes: by the input's name (a ".zdx" file is expanded), or one way whatever the
// name.
enum class JobDirection { ByName, Compress, Expand };

struct JobOptions {
  // Replace an existing output for every request. When false (the default) only a request that
  // asks for it (Request::bReplace) replaces its target; any other ends in "Exists" with reason
  // OutputExists and nothing written, and never replaces a file that appears while it runs.
  // Neither ever replaces a device, pipe or socket, nor (but for Request::bReplace) an output
  // made earlier in the same run (see pRunOutputs).
  bool bReplace = false;
  // The outputs made so far by the run this job belongs to: a target among them ends the job in
  // "Exists" with reason MadeThisRun, even with bReplace; only a request's own bReplace (the
  // user's Replace on that row) may replace it. Each new output is added. Null: no run.
  RunOutputs* pRunOutputs = nullptr;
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
  // from its start. Anything else, such as a pipe, is read once up to its end as a stream.
  int nInputFd = -1;
  // Take a named input that is not a regular file (a pipe, a process substitution, a device) as
  // a stream, as nInputFd takes standard input. Only for an output that is not named after the
  // input (pOutput or pszOutput), or for a check, which has none: a folder is always refused.
  //
  // A stream is compressed without a copy of it anywhere: its stream is written after room for
  // the header, which is filled in at the end where the output can be written again (a file,
  // standard output on a file); elsewhere (a pipe) the stream goes to an unnamed temporary file,
  // as large as the output, and follows the header at the end.
  bool bStreamInputs = false;
  // Write the output to this stream (standard output) instead of a file. Nothing is then checked,
  // renamed or removed: a job that fails may have written part of its output.
  std::FILE* pOutput = nullptr;
  // The output file's path instead of the one made from the input's name. An existing device,
  // pipe or socket of that name (or a link to one) is written into, as a shell's redirection
  // would.
  const char* pszOutput = nullptr;
  // Expanding to pOutput: an input that is not a container at all is copied through unchanged.
  bool bPassThrough = false;
  // Remove the input once its output is complete and on the disk (not with pOutput, nor for a
  // stream). The input is removed only if its name is still the file that was read (never a link).
  bool bRemoveInput = false;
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
// system takes them (and never readable by anyone who could not read the input); a failed job
// leaves no output behind and an existing file of the target's name as it was. The input is
// never changed.
//
// An input may hold several containers one after another (as `zdx -c a b > ab.zdx` makes): it is
// expanded into one output, named after the first container's stored extension, each
// container's data in order. Bytes after a whole container that do not start another one fail
// the job with TrailingData.
void Process(CStructArray* array, long index, CXLock* lock, ProcStatus* status,
             const JobOptions& options, unsigned char* buff1, unsigned char* buff2);

// The same with the default options and the global chunk buffers.
void Process(CStructArray* array, long index, CXLock* lock, ProcStatus* status);

// The worker function of `g_thrd`: processes every request of `g_requests` in state 0, in order,
// until none is left, then returns 1. `arg` may point to the JobOptions to use; null means the
// defaults.
unsigned char ProcessThrd(void* arg);
