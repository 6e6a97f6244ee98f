#include "jobs/mailbox.h"

#include <type_traits>

// Constant-initialised and trivially destructible: it exists before any constructor runs and
// after every destructor, whatever the order of the other files' objects.
static_assert(std::is_trivially_destructible_v<ProcStatus>);
constinit ProcStatus g_stat;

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
