#include "jobs/mailbox.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>


namespace {

// The slot's word as the kernel's wait queue sees it. std::atomic<uint32_t> is a plain 32-bit
// word here, which the wait below relies on.
static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t) && std::atomic<uint32_t>::is_always_lock_free);
uint32_t* SlotWord(std::atomic<uint32_t>& flags) { return reinterpret_cast<uint32_t*>(&flags); }

// Sleeps until the slot's word is no longer `pending` (Take wakes it) or `ms` milliseconds pass.
void WaitForTake(std::atomic<uint32_t>& flags, uint32_t pending, long ms) {
  const struct timespec bound {0, ms * 1000000L};
  ::syscall(SYS_futex, SlotWord(flags), FUTEX_WAIT_PRIVATE, pending, &bound, nullptr, 0);
}

}  // namespace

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
      // The standard sleep waits on the slot itself, so a post goes out as soon as the display
      // has taken the one before, not at the next whole millisecond: a worker ending many small
      // jobs would otherwise wait for the display. A test's sleep is called as it is.
      if (pfnSleep == &SleepCurrentThread) {
        WaitForTake(nFlags, pending, kStatWaitMs);
      } else {
        pfnSleep(kStatWaitMs);
      }
      if (bQuit.load()) return;
      pending = nFlags.load(std::memory_order_acquire);
    }
    if (wanted & kStatValue) nValue.store(static_cast<int32_t>(value), std::memory_order_relaxed);
    if (wanted & kStatMax) nMax.store(static_cast<int32_t>(maximum), std::memory_order_relaxed);
  }
  nIndex = static_cast<int32_t>(index);
  nFlags.store(wanted, std::memory_order_release);
  if (notify) notify(notifyContext);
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
  // A row post may be waiting for the slot.
  ::syscall(SYS_futex, SlotWord(nFlags), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
  return true;
}
