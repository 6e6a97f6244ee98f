#include "jobs/procstate.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "jobs/job.h"
#include "jobs/mailbox.h"

bool ProcState::Refill(unsigned char* /*chunk: pbuff1*/) {
  ReadSrc(*this, 0);
  return !Failed();
}

bool ProcState::Flush(unsigned char* bytes, uint32_t n) {
  WriteDst(*this, bytes, n);
  return !Failed();
}

void ProcState::AdvanceProgress() {
  ++progress;
  if (preqstat) preqstat->Post(kStatValue, ProgressPostValue(progress), -1);
}

void ProcState::Fail(JobError e, int err) {
  if (nError.SetFirst(e)) nSysError = err;
}

namespace {

// Stopped (all work) or Cancelled (this job only), checked once per chunk; None to go on.
JobError StopAsked(const ProcState& s) {
  if (s.stopFlag && s.stopFlag->load(std::memory_order_relaxed)) return JobError::Stopped;
  if (s.cancelIndex && s.cancelIndex->load(std::memory_order_relaxed) == s.reqindex) return JobError::Cancelled;
  return JobError::None;
}

}  // namespace

void ReadSrc(ProcState& s, unsigned char first) {
  if (const JobError e = StopAsked(s); e != JobError::None) s.Fail(e);
  const uint32_t want = static_cast<uint32_t>(std::min<uint64_t>(zdx::kChunkSize, s.nSrcLeft));
  s.nChunkLen = 0;
  if (want > 0) {
    errno = 0;
    const size_t got = std::fread(s.pbuff1, 1, want, s.src);
    s.nSrcLeft -= got;
    s.nChunkLen = static_cast<uint32_t>(got);
    if (got != want && s.bSrcToEnd && !std::ferror(s.src)) {
      // A refill comes exactly when every byte before this chunk has been taken.
      s.SetLength(s.taken() + got);
      s.nSrcLeft = 0;
    } else if (got != want) {
      // A read error has the system's words; a file that shrank has none.
      s.Fail(JobError::ReadInput, std::ferror(s.src) ? errno : 0);
    }
  }
  // Only the bytes read are filtered: the ones past the input's end are never handed out, and a
  // sample cut by the end gives its present bytes as the whole sample would (the low-order bytes
  // of a difference depend only on low-order bytes). A small file costs no whole chunk's work.
  if (s.modeCompress) ForwardFilter(s, s.pbuff1, s.nChunkLen, first != 0);
  s.AdvanceProgress();
}

void WriteDst(ProcState& s, unsigned char* p, uint32_t n) {
  if (n == 0) return;
  if (const JobError e = StopAsked(s); e != JobError::None) s.Fail(e);
  if (s.modeCompress) {
    s.nWritten += n;
  } else if (!s.bDiscardOutput) {
    InverseFilter(s, p, n);
  }
  if (!s.bDiscardOutput && !s.Failed()) {
    errno = 0;
    if (std::fwrite(p, 1, n, s.dst) != n) {
      const int err = errno;
      s.Fail(WriteErrorFrom(err), err);
    }
  }
}
