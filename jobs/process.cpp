#include "jobs/process.h"

#include "jobs/mailbox.h"
#include "jobs/requests.h"

namespace {

// A job's progress as posts of its request's row.
class RequestProgress final : public ProgressSink {
 public:
  RequestProgress(ProcStatus* status, long index) : status_(status), index_(index) {}
  void Post(int flags, long value, long maximum) override { status_->Change(index_, flags, value, maximum); }

 private:
  ProcStatus* const status_;
  const long index_;
};

Request* RequestAt(CStructArray* array, long index) { return array->At<Request>(index); }

}  // namespace

void Process(CStructArray* array, long index, CXLock* lock, ProcStatus* status, const JobOptions& options,
             ChunkBuffers& buffers) {
  Request req;
  {
    CXLock guard(lock);
    req = *RequestAt(array, index);
    RequestAt(array, index)->SetState(kStateProcess);
  }
  if (status) status->Change(index, kStatRow, -1, -1);

  RequestProgress progress(status, index);
  // A request with an output of the front end's choosing (its folder, a numbered name).
  JobOptions own = options;
  if (!req.szOutput.empty()) {
    own.outputPath = req.szOutput.c_str();
    own.bOutputAsDerived = true;
  }
  const JobOutcome out =
      RunJob(req.szPath.c_str(), req.replace != 0, own, buffers, status ? &progress : nullptr, index);

  {
    CXLock guard(lock);
    Request* r = RequestAt(array, index);
    // The input as the job read it, where it read it whole.
    const bool read = out.nState == kStateCompressed || out.nState == kStateExpanded || out.fail.e == JobError::RemoveInput;
    if (read) r->SetSrcSize(out.nSrcSize);
    r->SetDstSize(out.nDstSize);
    r->SetReason(static_cast<int32_t>(out.fail.e));
    r->SetSysError(out.fail.err);
    r->szTarget.Assign(out.target);
    r->szMadeFrom.Assign(out.madeFrom);
    r->SetFinalState(out.nState);
  }
  if (status) status->Change(index, kStatRow, -1, -1);
}
