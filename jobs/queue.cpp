#include "jobs/queue.h"

#include "jobs/errors.h"
#include "jobs/process.h"

JobQueue::JobQueue(Events& events, const JobOptions& options) : events_(events), options_(options) {
  options_.stopFlag = &stopJobs_;
  options_.cancelIndex = &cancelIndex_;
  options_.runOutputs = &outputs_;
  options_.runOrder = -1;  // one job after another
  g_stat.notify = &Notify;
  g_stat.notifyContext = this;
}

JobQueue::~JobQueue() {
  if (g_thrd.bRunning) {
    Stop();
    Finish();
  }
}

bool JobQueue::Start() {
  if (!buffers.Allocated() && !buffers.Allocate()) return false;
  if (!g_lock.Create()) return false;
  // No run is owed at start: Add signals one per file.
  if (g_thrd.AddFunction(&JobQueue::ProcessThrd, 0) != 1) return false;
  return g_thrd.Create(this, 0);
}

void JobQueue::Notify(void* queue) { static_cast<JobQueue*>(queue)->events_.Wake(); }

long JobQueue::Add(std::string_view path, uint64_t size, bool replace, const std::function<bool(long)>& addRow,
                   std::string_view output) {
  Request request;
  if (!request.szPath.Assign(path) || !request.szOutput.Assign(output)) return -1;
  request.nState = kStateWait;
  request.nSrcSize = size;
  request.replace = replace ? 1 : 0;
  // Held until the worker is signalled: the worker, which looks for waiting requests only under
  // the lock, never sees one whose row is missing or about to be taken back.
  CXLock guard(&g_lock);
  const long index = g_requests.nCount;
  if (!g_requests.Insert(index, 1, &request)) return -1;
  if (addRow && !addRow(index)) {
    g_requests.Delete(index, 1);
    return -1;
  }
  ++unfinished_;
  finishOwed_ = true;
  g_thrd.Signal(1);
  return index;
}

void JobQueue::Deliver() {
  ProcStatus::Post post;
  while (g_stat.Take(post)) {
    // The row first, then the maximum, then the value: a row that changed resets its bar.
    if (post.nFlags & kStatRow) {
      const Request row = At(post.nIndex);
      events_.RowChanged(post.nIndex, row);
    }
    if (post.nFlags & (kStatMax | kStatValue)) {
      events_.Progress(post.nIndex, (post.nFlags & kStatValue) ? post.nValue : 0, (post.nFlags & kStatMax) != 0,
                       post.nMax);
    }
  }
  if (finishOwed_ && unfinished_.load() == 0 && g_stat.nFlags.load() == 0) {
    finishOwed_ = false;
    events_.Finished();
  }
}

Request JobQueue::At(long index) const {
  CXLock guard(&g_lock);
  return *g_requests.At<Request>(index);
}

long JobQueue::Count() const {
  CXLock guard(&g_lock);
  return g_requests.nCount;
}

int JobQueue::Cancel(const std::vector<long>& indexes) {
  std::vector<long> ended;
  int cancelled = 0;
  {
    // The worker takes a waiting request and marks it in work under the same lock, so a request
    // seen waiting here is never started.
    CXLock guard(&g_lock);
    for (const long i : indexes) {
      if (i < 0 || i >= g_requests.nCount) continue;
      Request* r = g_requests.At<Request>(i);
      if (r->State() == kStateWait) {
        r->SetReason(static_cast<int32_t>(JobError::Cancelled));
        r->SetFinalState(kStateError);
        if (--unfinished_ == 0) events_.Wake();
        ended.push_back(i);
        ++cancelled;
      } else if (r->State() == kStateProcess) {
        // The job ends itself at its next chunk and posts its row as any job does.
        cancelIndex_.store(i);
        ++cancelled;
      }
    }
  }
  for (const long i : ended) events_.RowChanged(i, At(i));
  return cancelled;
}

void JobQueue::Stop() {
  stopJobs_.store(true);
  Quit();
}

void JobQueue::Finish() {
  g_thrd.Destroy();
  // A file queued just before the stop may have been signalled to a worker that was not yet
  // running its loop: the stop request then dropped that run. Such requests are finished here,
  // so that every queued file is processed (or marked stopped).
  ProcessThrd(this);
}

unsigned char JobQueue::ProcessThrd(void* arg) {
  auto& q = *static_cast<JobQueue*>(arg);
  for (long from = 0;;) {
    const bool stop = q.stopJobs_.load();
    long found = -1;
    {
      CXLock guard(&q.g_lock);
      for (long i = from; i < q.g_requests.nCount; ++i) {
        Request* r = q.g_requests.At<Request>(i);
        if (r->State() != kStateWait) continue;
        found = i;
        if (stop) {
          // Stopped: the request is left unprocessed, and its row says so.
          r->SetReason(static_cast<int32_t>(JobError::Stopped));
          r->SetFinalState(kStateError);
          if (--q.unfinished_ == 0) q.events_.Wake();
        }
        break;
      }
    }
    if (found < 0) return 1;
    if (stop) {
      q.g_stat.Change(found, kStatRow, -1, -1);
      from = found + 1;  // the stop holds: the rest of the list is only marked
      continue;
    }
    Process(&q.g_requests, found, &q.g_lock, &q.g_stat, q.options_, q.buffers);
    // The front end hears that the queue ran dry even after it took the last row change.
    if (--q.unfinished_ == 0) q.events_.Wake();
    from = 0;
  }
}
