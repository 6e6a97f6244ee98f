// Expansion on several threads.
//
// Each of several workers, the calling thread among them, takes one block at a time through
// three steps. It decodes the block's tables and symbols into its own sequence while it holds
// the reading turn, which passes from block to block in stream order. It builds and walks the
// block's links in its own link table, keeping the block in run-length form, while the other
// workers do the same with their blocks. Then, when the output turn reaches its block, it puts
// the block out and checks it. So the bits are read and the blocks put out in order, as on one
// thread, while the links and walks, about half of the work, run side by side; and each
// worker's work areas are those of one thread.
#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <new>

#include "internal/driver.h"
#include "internal/walk.h"
#include "support/task_pool.h"

namespace zdx {

namespace {

class ExpandWorkers {
 public:
  ExpandWorkers(const Allocator& mem, ChunkIO& io, unsigned nWorkers)
      : mem_(mem), io_(io), nWorkers_(nWorkers) {}
  ~ExpandWorkers() {
    if (!workers_) return;
    for (unsigned i = 0; i < nWorkers_; ++i) {
      if (workers_[i].entries != nullptr) mem_.pfnFree(workers_[i].entries);
      if (workers_[i].tt != nullptr) mem_.pfnFree(workers_[i].tt);
      if (workers_[i].scratch != nullptr) mem_.pfnFree(workers_[i].scratch);
    }
  }
  ExpandWorkers(const ExpandWorkers&) = delete;
  ExpandWorkers& operator=(const ExpandWorkers&) = delete;

  // A sequence and a link table per worker; the sequence has room for the one entry a walk may
  // take past the last.
  bool Obtain() {
    workers_.reset(new (std::nothrow) Worker[nWorkers_]);
    if (!workers_) return false;
    for (unsigned i = 0; i < nWorkers_; ++i) {
      Worker& w = workers_[i];
      w.owner = this;
      w.entries = static_cast<uint8_t*>(mem_.pfnAlloc(sizeof(uint8_t) * (kMaxCodedBlock + 1)));
      if (w.entries == nullptr) return false;
      w.tt = static_cast<uint32_t*>(mem_.pfnAlloc(sizeof(uint32_t) * kMaxCodedBlock));
      if (w.tt == nullptr) return false;
      // Only a faster walk: without it the worker walks each block as one chain.
      w.scratch = static_cast<WalkScratch*>(mem_.pfnAlloc(sizeof(WalkScratch)));
    }
    return true;
  }

  // Worker 0 is the calling thread; the pool has a thread for each of the others.
  int Run(TaskPool& pool) {
    combinedCRC_ = 0;
    for (unsigned i = 1; i < nWorkers_; ++i) {
      workers_[i].task = Task{&WorkAll, &workers_[i]};
      pool.Submit(workers_[i].task);
    }
    Work(workers_[0]);
    for (unsigned i = 1; i < nWorkers_; ++i) pool.Wait(workers_[i].task);
    return result_;
  }

 private:
  // A worker's work areas and the block it holds.
  struct Worker {
    ExpandWorkers* owner = nullptr;
    uint8_t* entries = nullptr;  // the decoded sequence; after the walk, the entries it took
    uint32_t* tt = nullptr;
    WalkScratch* scratch = nullptr;
    Task task;
    uint64_t block = 0;
    Part kind = kDamaged;
    int32_t last = -1;
    int32_t origPtr = 0;
    bool randomised = false;
    uint32_t storedCRC = 0;  // the block's, or the combined checksum at the end
    int32_t unzftab[256] = {};
    int32_t nEntries = 0;
    uint32_t computedCRC = 0;
  };

  static void WorkAll(void* worker) {
    auto* w = static_cast<Worker*>(worker);
    w->owner->Work(*w);
  }

  // Takes blocks until the stream has ended, failed or been stopped.
  void Work(Worker& w) {
    for (;;) {
      {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [&] { return stop_ || ended_ || !reading_; });
        if (stop_ || ended_) return;
        reading_ = true;
        w.block = nextRead_++;
      }
      Read(w);
      bool bStopped;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        reading_ = false;
        if (w.kind != kBlock) ended_ = true;  // nothing after it is read
        bStopped = stop_;
      }
      changed_.notify_all();
      if (bStopped) return;

      if (w.kind == kBlock) {
        buildLinks(w.tt, w.entries, w.unzftab, w.last);
        uint32_t crc;
        initialiseCRC(crc);
        w.nEntries = walkKeeping(w.tt, w.origPtr, w.last, w.randomised, crc, w.entries, w.scratch);
        w.computedCRC = getFinalCRC(crc);
      }

      {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [&] { return stop_ || nextOut_ == w.block; });
        if (stop_) return;
      }
      const bool bGoOn = PutOut(w);
      {
        std::lock_guard<std::mutex> lock(mutex_);
        ++nextOut_;
        if (!bGoOn) stop_ = true;
      }
      changed_.notify_all();
      if (!bGoOn) return;
    }
  }

  // With the reading turn: reads one block into the worker's sequence, or the end of the stream.
  void Read(Worker& w) {
    if (io_.bFailed) {
      w.kind = kStopped;
      return;
    }
    w.kind = readNextPart(in_, io_, w.entries, w.storedCRC, w.randomised);
    if (w.kind != kBlock) return;
    w.last = in_.last;
    w.origPtr = in_.origPtr;
    std::copy(in_.unzftab, in_.unzftab + 256, w.unzftab);
  }

  // With the output turn: puts the worker's block out and checks it, as on one thread (a block is
  // put out before its checksum is compared), or settles the outcome at the stream's end.
  // Returns whether there is more to do.
  bool PutOut(Worker& w) {
    if (io_.bFailed || w.kind == kDamaged || w.kind == kStopped) {
      result_ = 0;
      return false;
    }
    if (w.kind == kEnd) {
      result_ = w.storedCRC == combinedCRC_ && !io_.bFailed ? 1 : 0;
      return false;
    }
    putRunLengthForm(io_, w.entries, w.nEntries);
    if (w.storedCRC != w.computedCRC) {
      result_ = 0;
      return false;
    }
    combinedCRC_ = combineCRC(combinedCRC_, w.computedCRC);
    return true;
  }

  const Allocator mem_;  // the caller's, for the work areas
  BlockReader in_;    // the bit reader and decoding tables, used by the reading turn's holder only
  ChunkIO& io_;
  const unsigned nWorkers_;
  std::unique_ptr<Worker[]> workers_;
  std::mutex mutex_;
  std::condition_variable changed_;
  // Guarded by mutex_.
  bool reading_ = false;   // a worker holds the reading turn
  bool ended_ = false;     // the stream's end, or a failure, has been read: nothing more to read
  uint64_t nextRead_ = 0;  // the block the reading turn reads next
  uint64_t nextOut_ = 0;   // the block that holds the output turn
  bool stop_ = false;      // the outcome is settled
  int result_ = 0;         // written by the output turn's holder
  uint32_t combinedCRC_ = 0;  // of the blocks put out so far; the output turn's holder's
};

}  // namespace

int extractParallel(ExpandState& s, ChunkIO& io, unsigned threads) {
  s.error = CodecError::None;
  TaskPool pool(threads - 1);
  if (pool.Threads() == 0) return Extract(s, io);
  auto workers = std::unique_ptr<ExpandWorkers>(new (std::nothrow) ExpandWorkers(s, io, pool.Threads() + 1));
  if (!workers || !workers->Obtain()) {
    workers.reset();
    return Extract(s, io);  // the one-thread work memory may still be had
  }
  if (workers->Run(pool) == 1) return 1;
  s.error = io.bFailed ? CodecError::Io : CodecError::Damaged;
  return 0;
}

}  // namespace zdx
