#include "jobs/analyze.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "codec/codec.h"
#include "support/engine_threads.h"
#include "support/task_pool.h"

namespace {

constexpr unsigned kTrials = kLastTrialMode - kFirstTrialMode + 1;
// A trial takes its source from its own copy of the first chunk and never needs a refill.
static_assert(kTrialLength < zdx::kChunkSize);

// One trial compression: the first chunk filtered with its mode, and an output that only counts.
struct Trial : zdx::Source, zdx::Sink {
  Trial() : Source(in), Sink(out) {}

  // Only the first kTrialLength bytes are ever taken, and a filtered byte depends only on the
  // bytes before it, so the rest of the chunk is left out.
  unsigned char in[kTrialLength];
  unsigned char out[zdx::kChunkSize];
  bool ran = false;
  bool flushed = false;  // the stream outgrew `out`: it is counted, not kept
  zdx::Task task;

  static void Run(void* arg) {
    Trial& t = *static_cast<Trial*>(arg);
    t.ran = zdx::Compress(t, t) == zdx::CodecError::None;
  }

 private:
  bool Refill(unsigned char* /*chunk*/) override { return true; }  // the whole source is in `in`
  bool Flush(unsigned char* /*bytes*/, uint32_t /*n*/) override {
    flushed = true;
    return true;
  }
};

// The first chunk is read once; each trial compresses its own filtered copy. On several threads
// the trials run side by side; on one, a pool without threads runs each as it is submitted.
bool AnalyzeTrials(ProcState& s) {
  std::unique_ptr<Trial[]> trials(new (std::nothrow) Trial[kTrials]);
  if (!trials) {
    s.Fail(JobError::NoMemory);
    return false;
  }
  // The first chunk, read once as each trial would read it. A file is read again from its start
  // by the compression pass; a stream cannot be, so its chunk stays in pbuff1 for the pass.
  s.currOptim = 0;  // the chunk stays as it is in the file
  ReadSrc(s, 1);    // posts the first step, as the first trial's read does
  if (s.bSrcToEnd) {
    s.bFirstChunkKept = true;
  } else if (std::fseek(s.src, 0, SEEK_SET) != 0) {
    s.Fail(JobError::ReadInput, errno);
  }
  if (s.Failed()) return false;
  // A stream's length is known here if it ended within the chunk.
  const auto trialLength = static_cast<uint32_t>(std::min<uint64_t>(s.length(), kTrialLength));

  const unsigned threads = zdx::ThreadsOf(s.threads);
  zdx::TaskPool pool(threads > 1 ? std::min(threads, kTrials) : 0);
  for (unsigned i = 0; i < kTrials; ++i) {
    Trial& t = trials[i];
    // Only the bytes the trial takes: a small file's trials cost no whole trial length each.
    std::memcpy(t.in, s.pbuff1, trialLength);
    FilterState filter;
    filter.currOptim = static_cast<uint8_t>(kFirstTrialMode + i);
    ForwardFilter(filter, t.in, trialLength, true);
    t.SetLength(trialLength);
    t.task.run = &Trial::Run;
    t.task.arg = &t;
    pool.Submit(t.task);
    if (i == 0) continue;  // its step was the read
    s.AdvanceProgress();
  }
  unsigned best = 0;
  uint64_t bestSize = 0;
  for (unsigned i = 0; i < kTrials; ++i) {
    Trial& t = trials[i];
    pool.Wait(t.task);
    const uint64_t size = t.total();
    if (t.ran && (best == 0 || size <= bestSize)) {
      best = kFirstTrialMode + i;
      bestSize = size;
    }
    s.AdvanceProgress();
  }
  if (best == 0) {
    s.Fail(JobError::NoMemory);
    return false;
  }
  s.currOptim = static_cast<uint8_t>(best);
  // A trial that took the whole input made the very stream the job would make; a trial never
  // flushes, so its stream is all in its buffer.
  const Trial& chosen = trials[best - kFirstTrialMode];
  if (trialLength == s.length() && !chosen.flushed) {
    std::memcpy(s.pbuff2, chosen.out, chosen.pending());
    s.nReady = chosen.pending();
    s.bStreamReady = true;
  }
  return true;
}

}  // namespace

bool Analyze(ProcState& s) {
  const uint64_t savedLeft = s.nSrcLeft;
  const bool ok = AnalyzeTrials(s);
  if (!s.bSrcToEnd) s.nSrcLeft = savedLeft;  // the file is read again from its start
  return ok;
}
