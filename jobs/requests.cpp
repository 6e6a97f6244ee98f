#include "jobs/requests.h"

#include <cstring>

#include "jobs/errors.h"

// The process-wide objects, defined in the order they are built before main: the state strings,
// the request array, its lock, the worker thread, the mailbox. They are destroyed in the
// opposite order at exit, so the worker thread is stopped and joined while the array and lock
// it uses still exist. (The platform priority range is read in support/xthread.cpp.)
const char* const cfStatusString[kStateCount] = {"Wait",       "Process", "Expanded",
                                                 "Compressed", "Exists",  "Error"};
CStructArray g_requests(sizeof(Request), 16);
CXLock g_lock;
CXThread g_thrd;
ProcStatus g_stat;

Request& Request::operator=(const Request& other) {
  if (this == &other) return *this;
  std::memcpy(szPath, other.szPath, sizeof szPath);
  SetState(other.State());
  SetSrcSize(other.SrcSize());
  SetDstSize(other.DstSize());
  SetReason(other.Reason());
  SetSysError(other.SysError());
  std::memcpy(szTarget, other.szTarget, sizeof szTarget);
  bReplace = other.bReplace;
  return *this;
}

std::string RequestReasonText(const Request& r) {
  const int32_t state = r.FinalState();
  const auto why = static_cast<JobError>(r.Reason());
  if ((state != kStateError && state != kStateExists) || why == JobError::None) return {};
  std::string text = JobErrorText(why);
  if (state == kStateExists || why == JobError::OutputExists) {
    const size_t n = strnlen(r.szTarget, sizeof r.szTarget);
    if (n > 0) text.append(": ").append(r.szTarget, n);
  } else if (r.SysError() != 0) {
    text.append(": ").append(std::strerror(r.SysError()));
  }
  return text;
}

void ProcStatus::Change(long index, int flags, long value, long maximum) {
  if (bQuit.load()) {
    nFlags.store(0, std::memory_order_release);
    return;
  }
  const auto wanted = static_cast<uint32_t>(flags);
  uint32_t pending = nFlags.load(std::memory_order_acquire);
  if (!(wanted & kStatRow)) {
    // A progress post: its numbers are stored first, then its bits are published, into a free
    // slot or joined to the pending post. Only the consumer changes a pending slot, and only to
    // free it, so a failed join finds the slot free and posts there.
    if (wanted & kStatValue) nValue.store(static_cast<int32_t>(value), std::memory_order_relaxed);
    if (wanted & kStatMax) nMax.store(static_cast<int32_t>(maximum), std::memory_order_relaxed);
    while (pending != 0) {
      if (nFlags.compare_exchange_weak(pending, pending | wanted, std::memory_order_release,
                                       std::memory_order_acquire)) {
        return;
      }
    }
  } else {
    while (pending != 0) {
      pfnSleep(kStatWaitMs);
      if (bQuit.load()) return;
      pending = nFlags.load(std::memory_order_acquire);
    }
    if (wanted & kStatValue) nValue.store(static_cast<int32_t>(value), std::memory_order_relaxed);
    if (wanted & kStatMax) nMax.store(static_cast<int32_t>(maximum), std::memory_order_relaxed);
  }
  nIndex = static_cast<int32_t>(index);
  nFlags.store(wanted, std::memory_order_release);
  if (pfnNotify) pfnNotify();
}

bool ProcStatus::Take(Post& out) {
  uint32_t flags = nFlags.load(std::memory_order_acquire);
  if (flags == 0 || bQuit.load()) return false;
  // The fields are copied before the slot is freed. Only progress can join the post meanwhile;
  // then the clear fails and the copies are taken again with the new bits.
  do {
    out.nFlags = flags;
    out.nIndex = nIndex;
    out.nValue = nValue.load(std::memory_order_relaxed);
    out.nMax = nMax.load(std::memory_order_relaxed);
  } while (!nFlags.compare_exchange_weak(flags, 0, std::memory_order_acq_rel,
                                         std::memory_order_acquire));
  return true;
}
