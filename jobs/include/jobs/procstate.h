// The processing state of one job: the codec's source and sink over the job's two chunk buffers,
// plus the files, the direction, the delta filter with its carries (jobs/filters.h) and the
// progress posts.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>

#include "codec/codec.h"
#include "jobs/errors.h"
#include "jobs/filters.h"

class ProgressSink;

// The first failure of a job. A parallel expansion refills on one thread while it flushes on
// another, so either side may record a failure at any time; the first one recorded stays.
class SharedError {
 public:
  SharedError(JobError e = JobError::None) : v_(e) {}  // NOLINT: used as a plain JobError
  SharedError(const SharedError& o) : v_(static_cast<JobError>(o)) {}
  SharedError& operator=(const SharedError& o) {
    v_.store(static_cast<JobError>(o), std::memory_order_relaxed);
    return *this;
  }
  operator JobError() const { return v_.load(std::memory_order_relaxed); }  // NOLINT
  // Records e unless a failure was recorded before; true when it was recorded.
  bool SetFirst(JobError e) {
    JobError none = JobError::None;
    return v_.compare_exchange_strong(none, e, std::memory_order_relaxed);
  }

 private:
  std::atomic<JobError> v_;
};

// The filter's mode and carries come from FilterState: `currOptim`, `bFirstWrite` (expanding:
// the next flush is the output's first), `bp`, `wp`, `wp2`. As the codec's Source it reads `src`
// (ReadSrc); as its Sink it writes `dst` (WriteDst).
struct ProcState : zdx::Source, zdx::Sink, FilterState {
  // Every cursor and carry at its start value, over the job's chunk buffers (kChunkSize bytes
  // each).
  ProcState(unsigned char* buff1, unsigned char* buff2)
      : Source(buff1), Sink(buff2), pbuff1(buff1), pbuff2(buff2) {}

  unsigned char* const pbuff1;  // the source chunk
  unsigned char* const pbuff2;  // the output chunk
  std::FILE* src = nullptr;
  std::FILE* dst = nullptr;
  bool modeCompress = false;
  int64_t progress = 0;  // a step per chunk: more than 32 bits for the largest files
  int32_t reqindex = 0;
  ProgressSink* preqstat = nullptr;  // where the progress goes (jobs/job.h); null: nowhere

  // Ours: how many bytes `src` still has to deliver from its current position, so that a read
  // that comes up short fails the job instead of feeding stale buffer bytes to the codec.
  uint64_t nSrcLeft = 0;
  // Ours: `src` is a stream of unknown length (a pipe), read up to its end; the read that meets
  // the end sets the source's length() to the number of bytes there were.
  bool bSrcToEnd = false;
  // Ours: when set, WriteDst only counts bytes (trial compressions, verification).
  bool bDiscardOutput = false;
  // How many threads the job's codec calls and filter trials may use (JobOptions::threads).
  unsigned threads = 1;
  // Compressing: the bytes of the container written so far, header included.
  uint64_t nWritten = 0;
  // Ours: how many bytes the last refill put into pbuff1.
  uint32_t nChunkLen = 0;
  // Ours: set by Analyze on a stream, which cannot be read again: pbuff1 still holds the first
  // chunk as it was read, unfiltered, for the compression pass to take.
  bool bFirstChunkKept = false;
  // Ours: a stop request, looked at once per chunk read or written; null: none.
  const std::atomic<bool>* stopFlag = nullptr;
  // Ours: the index of the one request to cancel, looked at with the stop; null: none.
  const std::atomic<long>* cancelIndex = nullptr;
  // Ours: the first failure of a refill or flush, and the system's error number that came
  // with it (0 if none; written only by the thread that recorded the failure, read once the
  // codec has returned).
  SharedError nError = JobError::None;
  int nSysError = 0;
  // Ours: set by Analyze when the whole input was the trials' input. The chosen trial's stream,
  // which is what compressing the input would give, then waits in pbuff2 (nReady bytes), and the
  // job writes it instead of compressing the file a sixth time.
  bool bStreamReady = false;
  uint32_t nReady = 0;

  // Records the first failure, with the system's error number `err` if there is one. The codec
  // stops once the refill or flush under way returns.
  void Fail(JobError e, int err = 0);
  // A failure has been recorded.
  bool Failed() const { return nError != JobError::None; }
  // Counts one more step of the job's progress and posts it.
  void AdvanceProgress();

 private:
  bool Refill(unsigned char* chunk) override;
  bool Flush(unsigned char* bytes, uint32_t n) override;
};

// Reads the next chunk of `src` into pbuff1, forward-filters it when compressing, posts progress.
// `first` marks the first chunk of a pass, whose first sample loads the carries. The codec's
// refills come here; the job reads a pass's first chunk itself.
void ReadSrc(ProcState& s, unsigned char first);

// Writes p[0..n) to `dst`, undoing the filter first when expanding (in place); counts the bytes
// when compressing. The codec's flushes come here with pbuff2.
void WriteDst(ProcState& s, unsigned char* p, uint32_t n);
