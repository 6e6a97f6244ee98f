// The queue of a front end that takes files one after another (the window): the requests in
// order of intake, the lock that guards them, the worker thread that takes them, the status
// mailbox from the worker to the front end and the worker's chunk buffers. Whoever creates a
// queue owns all of it; nothing of it is process-wide, so a test makes as many as it likes.
//
// The road of one file: Add appends a request in "Wait" under g_lock and signals the worker;
// the worker's loop (ProcessThrd) takes the waiting requests in order and runs each through
// Process, which posts each change of its row and its progress to g_stat. Each post wakes the
// front end (Events::Wake, on the worker thread); the front end then calls Deliver on its own
// thread, which takes the post and hands it on as RowChanged or Progress, with what changed.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

#include "jobs/job.h"
#include "jobs/mailbox.h"
#include "jobs/output.h"
#include "jobs/requests.h"
#include "support/struct_array.h"
#include "support/xlock.h"
#include "support/xthread.h"

class JobQueue {
 public:
  // What the front end hears of its queue.
  class Events {
   public:
    // News waits in the mailbox: call Deliver on the front end's own thread. Called on the
    // worker's thread; must not block.
    virtual void Wake() = 0;
    // Request `index` changed (it was taken, or it ended): `row` is a copy of it as it is now.
    virtual void RowChanged(long index, const Request& row) = 0;
    // Progress of request `index`, in work: its new value, and its new maximum where `hasMaximum`
    // (0: a stream of unknown length).
    virtual void Progress(long index, long value, bool hasMaximum, long maximum) = 0;
    // No request waits or is in work any more, after at least one did.
    virtual void Finished() = 0;

   protected:
    ~Events() = default;
  };

  // `options` are every job's (the queue sets stopFlag, cancelIndex and runOutputs itself).
  JobQueue(Events& events, const JobOptions& options);
  // Stops the worker at once if it still runs (Stop, then Finish): a queue that is to finish its
  // waiting requests is finished by its owner first.
  ~JobQueue();
  JobQueue(const JobQueue&) = delete;
  JobQueue& operator=(const JobQueue&) = delete;

  // Obtains the chunk buffers, creates the lock, registers the worker loop and starts the worker
  // thread. False, with nothing started, when any of them fails.
  bool Start();

  // Appends a request for the file at `path` (measured at `size` bytes) in "Wait", with the
  // user's Replace when `replace`. `addRow` is called with its index while the lock is held, so
  // that the front end shows the request before the worker can take it; when it answers false
  // the request is taken back. Then the worker is signalled. Returns the index, or -1 (memory, or
  // the row refused). A non-empty `output` is the output's path of the front end's choosing
  // (Request::szOutput).
  long Add(std::string_view path, uint64_t size, bool replace, const std::function<bool(long)>& addRow,
           std::string_view output = {});

  // Takes the pending post, if any, and hands it on to the events; then Finished, when the
  // queue has just run dry. Front end's thread only.
  void Deliver();

  // A copy of request `index`, taken under the lock. 0 <= index < Count().
  Request At(long index) const;
  long Count() const;

  // Cancels the requests at `indexes`: a waiting one is never started, the one in work ends at
  // its next chunk with its temporary file removed and no output. Either ends in "Error" with the
  // reason Cancelled (a waiting one's row change is delivered at once). Finished requests are
  // left as they are. Returns how many were cancelled (the one in work counted).
  int Cancel(const std::vector<long>& indexes);

  // Ends the work: the job in work fails with Stopped at its next chunk (its temporary file
  // removed) and every waiting request ends in "Error", stopped, unprocessed. The mailbox is
  // released, so the worker never waits for a front end that stopped listening. Any thread.
  void Stop();
  bool Stopped() const { return stopJobs_.load(); }

  // Lets the worker finish every waiting request (unless stopped), then joins it. Posts go on
  // waiting for the front end to take them until Quit is called; a front end that stops taking
  // them calls Quit first. Blocks; the front end's thread must not be the one Deliver needs.
  void Finish();
  // Sets the mailbox's quit flag: posts no longer wait, and nothing more is taken.
  void Quit() { g_stat.bQuit.store(true); }

  // The outputs this queue's jobs have made: none is replaced by a later job unless the user
  // asks that request's Replace.
  RunOutputs& Outputs() { return outputs_; }

  // The objects a queue owns, by the names the rest of the system knows them by. Read
  // g_requests under g_lock (or through At); only Add changes its count.
  CStructArray g_requests{sizeof(Request), 16};
  mutable CXLock g_lock;
  CXThread g_thrd;
  ProcStatus g_stat;
  ChunkBuffers buffers;  // pbuff1 and pbuff2, the worker's

 private:
  // The worker loop, function 1 of g_thrd: processes every waiting request in order until none is
  // left, then returns 1.
  static unsigned char ProcessThrd(void* queue);
  static void Notify(void* queue);

  Events& events_;
  JobOptions options_;
  RunOutputs outputs_;
  std::atomic<bool> stopJobs_{false};
  // The request whose job the user cancelled while it was in work, or -1. Each request is
  // processed once, so an index left here never matches a later job.
  std::atomic<long> cancelIndex_{-1};
  // Requests added and not yet ended, and whether Finished is owed when that comes to 0.
  std::atomic<long> unfinished_{0};
  bool finishOwed_ = false;  // front end's thread
};
