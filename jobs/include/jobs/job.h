// One job on its own: a file compressed or expanded from start to end, with its options, its two
// chunk buffers and a sink for its progress, returning its outcome. The worker loop of a queue
// (jobs/queue.h) runs it for each request in turn; zdx runs it directly, several at once.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "jobs/errors.h"
#include "jobs/requests.h"

class RunOutputs;
class TempFileList;

// Which way a job goes: by the input's name (a ".zdx" file is expanded), or one way whatever the
// name.
enum class JobDirection { ByName, Compress, Expand };

struct JobOptions {
  // Replace an existing output. When false (the default) only a job whose own request asks for
  // it (RunJob's `replaceOwn`, the user's Replace on a row) replaces its target; any other ends
  // in "Exists" with reason OutputExists and nothing written, and never replaces a file that
  // appears while it runs. Neither ever replaces a device, pipe or socket, nor (but for
  // `replaceOwn`) an output made earlier in the same run (see runOutputs).
  bool replace = false;
  // The outputs made so far by the run this job belongs to: a target among them ends the job in
  // "Exists" with reason MadeThisRun, even with replace; only `replaceOwn` may replace it. Each
  // new output is added. Null: no run.
  RunOutputs* runOutputs = nullptr;
  // The job's place in its run, for jobs of one run that work side by side: they claim their
  // output names in this order (RunOutputs::Claim). -1: the run's jobs work one after another.
  int64_t runOrder = -1;
  // Where a named temporary output is listed for a signal handler; null: nowhere.
  TempFileList* tempFiles = nullptr;
  // How many threads the job's codec calls and filter trials may use: 0 one per core, 1 the
  // one-thread path. The output is the same for any count.
  unsigned threads = 1;
  // Expand containers fully, checking every checksum and the recorded size, but write nothing.
  // Other files fail with NotContainer.
  bool verifyOnly = false;
  // When it points to a flag that becomes true, the job fails with Stopped at its next chunk
  // (its temporary file removed). Null: never stopped.
  const std::atomic<bool>* stopFlag = nullptr;
  // When it points to a job's index (RunJob's `index`), the job of that index fails with
  // Cancelled at its next chunk (its temporary file removed); every other job runs on. -1 or
  // null: nothing cancelled.
  const std::atomic<long>* cancelIndex = nullptr;
  JobDirection direction = JobDirection::ByName;
  // Read the input from this open descriptor (standard input) instead of opening the job's
  // path, which then only names the job and gives the stored extension. A regular file is read
  // from its start. Anything else, such as a pipe, is read once up to its end as a stream.
  int inputFd = -1;
  // Take a named input that is not a regular file (a pipe, a process substitution, a device) as
  // a stream, as inputFd takes standard input. Only for an output that is not named after the
  // input (outputStream or outputPath), or for a check, which has none: a folder is always refused.
  //
  // A stream is compressed without a copy of it anywhere: its stream is written after room for
  // the header, which is filled in at the end where the output can be written again (a file,
  // standard output on a file); elsewhere (a pipe) the stream goes to an unnamed temporary file,
  // as large as the output, and follows the header at the end.
  bool streamInputs = false;
  // Write the output to this stream (standard output) instead of a file. Nothing is then checked,
  // renamed or removed: a job that fails may have written part of its output.
  std::FILE* outputStream = nullptr;
  // The output file's path instead of the one made from the input's name. An existing device,
  // pipe or socket of that name (or a link to one) is written into, as a shell's redirection
  // would.
  const char* outputPath = nullptr;
  // outputPath stands in for the name the job would have made (a front end's own choice of folder
  // or name): it is checked as that name is, so a device, pipe or socket there is refused
  // instead of written into.
  bool bOutputAsDerived = false;
  // Expanding to outputStream: an input that is not a container at all is copied through unchanged.
  bool passThrough = false;
  // Remove the input once its output is complete and on the disk (not with outputStream, nor for a
  // stream). The input is removed only if its name is still the file that was read (never a link).
  bool removeInput = false;
};

// The two chunk buffers of kChunkSize bytes every job reads and writes through: one pair for each
// job at work at a time, allocated by its owner before the job and kept for the next.
class ChunkBuffers {
 public:
  // False when the memory is refused (nothing then allocated).
  bool Allocate();
  bool Allocated() const { return pbuff1 != nullptr; }

  unsigned char* pbuff1 = nullptr;  // source
  unsigned char* pbuff2 = nullptr;  // destination

 private:
  std::unique_ptr<unsigned char[]> storage_;
};

// Where a job's progress goes: kStatMax with the bar's maximum once the job knows it (0: a stream
// of unknown length), then kStatValue with each step (jobs/mailbox.h). Called on the job's thread;
// must not block for long.
class ProgressSink {
 public:
  virtual void Post(int flags, long value, long maximum) = 0;

 protected:
  ~ProgressSink() = default;
};

// What a job ended with.
struct JobOutcome {
  int32_t nState = kStateError;  // kStateExpanded, kStateCompressed, kStateExists or kStateError
  Failure fail;                  // why, for "Exists" and "Error"
  uint64_t nSrcSize = 0;         // the input's bytes (of a stream: as many as it held)
  uint64_t nDstSize = 0;         // the result's, 0 unless the job succeeded
  std::string target;            // the output the job wrote or would have written, or empty
  std::string madeFrom;          // MadeThisRun: the input whose output the target is
};

// Carries out one job: compresses or expands the file at `path` (a ".zdx" file is expanded, by
// the options' direction) and says how it ended. `replaceOwn` is the job's own Replace (the
// user's, on its row), which may replace even an output made earlier in the run. `index` names
// the job to cancelIndex. Progress goes to `progress` (null: nowhere).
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
JobOutcome RunJob(const char* path, bool replaceOwn, const JobOptions& options, ChunkBuffers& buffers,
                  ProgressSink* progress, long index = 0);
