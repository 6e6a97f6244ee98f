// The request records and their states, the request array and its lock, and the worker thread
// object. The status mailbox from the worker to the display is in jobs/mailbox.h.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "support/path_text.h"
#include "support/struct_array.h"
#include "support/xlock.h"
#include "support/xthread.h"

// Request states. A request moves 0 -> 1 -> one of 2, 3, 4 or 5 and never back to 0, so each is
// processed at most once. A job whose target exists and that may not replace it ends in
// kStateExists with nothing written; replacing it takes a new request.
inline constexpr int32_t kStateWait = 0;        // queued, not yet taken
inline constexpr int32_t kStateProcess = 1;     // in work
inline constexpr int32_t kStateExpanded = 2;    // a container was expanded
inline constexpr int32_t kStateCompressed = 3;  // the file was compressed
inline constexpr int32_t kStateExists = 4;      // the target exists; nothing was written
inline constexpr int32_t kStateError = 5;       // the job failed, whatever the cause
inline constexpr int kStateCount = 6;

// Display strings indexed by nState: "Wait", "Process", "Expanded", "Compressed", "Exists",
// "Error".
extern const char* const cfStatusString[kStateCount];

// Failure reason of a request in kStateError or kStateExists (a JobError value,
// jobs/errors.h); kReasonNone otherwise.
inline constexpr int32_t kReasonNone = 0;

// One file job, stored by value in a queue's g_requests (jobs/queue.h) and moved as raw bytes. Its two paths are on the
// heap (PathText): the array's hooks free them when the record leaves the array (Clear) and make
// the source of an Insert forget them (Spoil), so the copy in the array is their sole owner.
//
// The list view reads nState, nSrcSize, nDstSize, nReason and nSysError without g_lock while the
// worker changes them under it, so those are always read and written whole through the
// accessors below (relaxed atomic loads and stores of whole aligned words; the ordering that matters comes from
// g_lock and the mailbox). szPath and replace are written once by intake, before the request
// is queued; nSrcSize is set by intake and measured again by the job when it starts. szTarget is
// written by the job, under g_lock, before it stores the final state, and never again (as is
// szMadeFrom): read them under g_lock, or after State() has shown a final state with
// FinalState().
struct Request final : ArrayElem {
  Request() = default;
  Request(const Request& other) : ArrayElem(other) { *this = other; }
  // Copies both paths and every field.
  Request& operator=(const Request& other);

  void Clear() override {
    szPath.Free();
    szTarget.Free();
    szMadeFrom.Free();
    szOutput.Free();
  }
  void Spoil() override {
    szPath.Forget();
    szTarget.Forget();
    szMadeFrom.Forget();
    szOutput.Forget();
  }

  int32_t State() const { return Word(nState).load(std::memory_order_relaxed); }
  void SetState(int32_t state) { Word(nState).store(state, std::memory_order_relaxed); }
  uint64_t SrcSize() const { return Word(nSrcSize).load(std::memory_order_relaxed); }
  void SetSrcSize(uint64_t size) { Word(nSrcSize).store(size, std::memory_order_relaxed); }
  uint64_t DstSize() const { return Word(nDstSize).load(std::memory_order_relaxed); }
  void SetDstSize(uint64_t size) { Word(nDstSize).store(size, std::memory_order_relaxed); }
  int32_t Reason() const { return Word(nReason).load(std::memory_order_relaxed); }
  void SetReason(int32_t reason) { Word(nReason).store(reason, std::memory_order_relaxed); }
  int32_t SysError() const { return Word(nSysError).load(std::memory_order_relaxed); }
  void SetSysError(int32_t err) { Word(nSysError).store(err, std::memory_order_relaxed); }
  // The final state, stored after every other field of the outcome (szTarget included), and
  // its load, which makes them visible to a reader without g_lock.
  void SetFinalState(int32_t state) { Word(nState).store(state, std::memory_order_release); }
  int32_t FinalState() const { return Word(nState).load(std::memory_order_acquire); }

  PathText szPath;                  // input path, as the file system's bytes
  int32_t nState = kStateWait;      // kStateWait..kStateError; use State()/SetState()
  // Sizes are 64-bit, so a file of 4 GiB or more shows its real size.
  uint64_t nSrcSize = 0;            // input size in bytes; use SrcSize()
  uint64_t nDstSize = 0;            // result size, 0 until the job succeeds; use DstSize()
  int32_t nReason = kReasonNone;    // why a job ended in kStateError or kStateExists; use Reason()
  int32_t nSysError = 0;            // the system's error number of that failure, 0 if none
  PathText szTarget;                // the output the job wrote or would have written, or empty
  PathText szMadeFrom;              // reason MadeThisRun: the input whose output szTarget is
  uint8_t replace = 0;             // the job may replace an existing target (asked by the user)
  // The output's path as the front end chose it (a folder of the user's, a numbered name beside
  // an existing file), checked as the name made from the input is; empty: that name. Written
  // once by intake, before the request is queued.
  PathText szOutput;

 private:
  // A std::atomic_ref cannot be made on a const object; a load never writes, so the const view
  // is dropped only to build the reference.
  template <class T>
  static std::atomic_ref<T> Word(const T& word) {
    static_assert(std::atomic_ref<T>::is_always_lock_free, "the list view reads these while the worker writes");
    return std::atomic_ref<T>(const_cast<T&>(word));
  }
};

// Why request `r` ended as it did, in words for the user: the job's reason, with the system's
// words where there are some ("cannot open input: Permission denied", "cannot create output:
// Read-only file system") and, for kStateExists, the existing file ("output exists:
// /home/u/notes.txt", and for an output that this run made, ", made from /home/u/notes.md in this
// run"). Empty for a request that did not fail. Read the request under g_lock, or
// after its FinalState().
std::string RequestReasonText(const Request& r);

