// The one-slot status mailbox from the worker to the display: row changes and progress.
#pragma once

#include <atomic>
#include <cstdint>

#include "support/xlock.h"

// Flag bits of a post.
inline constexpr uint32_t kStatRow = 1;    // the row of request nIndex changed
inline constexpr uint32_t kStatValue = 2;  // nValue holds a new progress value
inline constexpr uint32_t kStatMax = 4;    // nMax holds a new progress maximum

// How long a row post waits between looks at a slot that is still taken. The consumer is told
// of every post (notify), so a taken slot is normally freed within a few milliseconds, and
// with the standard sleep the consumer's take ends the wait at once.
inline constexpr long kStatWaitMs = 1;

// One-slot, lock-free mailbox with one producer (the worker) and one consumer (the display).
// nFlags is the only synchronisation word: 0 means the slot is free. The producer fills the
// fields and publishes them by storing nFlags last (release); the consumer reads nFlags first
// (acquire), copies the fields and frees the slot by clearing nFlags (release), which the
// producer's wait reads (acquire) before it writes the fields again. Once bQuit is set, nothing
// is posted or taken any more.
//
// Row posts (kStatRow) are never lost, merged or reordered: each waits for a free slot. Progress
// posts (kStatValue, kStatMax without kStatRow) never wait: one that finds the slot taken stores
// its number and adds its bit to the pending post, so the display shows the latest progress and
// the worker runs at its own pace, not the display's. The progress numbers are therefore atomic;
// nIndex is written only into a free slot.
struct ProcStatus {
  // What the consumer takes: the flags of the post and copies of the three fields (a field
  // whose bit is clear holds whatever an earlier post left).
  struct Post {
    uint32_t nFlags = 0;
    int32_t nIndex = 0;
    int32_t nValue = 0;
    int32_t nMax = 0;
  };

  // Producer only. Stores `index`, and `value` and `maximum` where `flags` has kStatValue and
  // kStatMax, then publishes `flags`. A row post waits while the previous post is untaken,
  // sleeping kStatWaitMs between looks; a progress post joins a pending one instead (see
  // above). With bQuit set it drops any pending post and returns at once; when bQuit is set
  // during the wait it returns after the current sleep without posting.
  void Change(long index, int flags, long value, long maximum);

  // Consumer only. Takes the pending post into `out` and frees the slot. False, with nothing
  // taken, when the slot is free or bQuit is set.
  bool Take(Post& out);

  std::atomic<uint32_t> nFlags{0};  // 0: free; otherwise the kinds of news pending
  std::atomic<bool> bQuit{false};   // shutdown: set once by the main thread, never cleared
  int32_t nIndex = 0;               // g_requests index the post concerns
  std::atomic<int32_t> nValue{0};   // progress value (relaxed; published by nFlags)
  std::atomic<int32_t> nMax{0};     // progress maximum (relaxed; published by nFlags)
  // The sleep used while a row post waits for a free slot, called with kStatWaitMs. The standard
  // one is not called as such: the wait sleeps on the slot instead, for kStatWaitMs at most, and
  // Take wakes it. Tests replace it to see and steer the wait.
  void (*pfnSleep)(long ms) = SleepCurrentThread;
  // Called on the producer's thread, with notifyContext, each time a post turns a free slot
  // into a pending one, so that the consumer can take it at once instead of at its next tick;
  // null: nobody is told. It must not block.
  void (*notify)(void* context) = nullptr;
  void* notifyContext = nullptr;
};

// A progress count as the mailbox carries it: a step per chunk gives 2^31 steps only for files
// of about 400 TB, and a count beyond that shows as the largest value, a full bar.
inline int32_t ProgressPostValue(int64_t steps) { return steps > INT32_MAX ? INT32_MAX : static_cast<int32_t>(steps); }

// Posts the progress value `value` of request `index` to `status`; a null `status` is told
// nothing. Progress posts never wait (see ProcStatus).
inline void PostProgress(ProcStatus* status, long index, long value) {
  if (status) status->Change(index, kStatValue, value, -1);
}
