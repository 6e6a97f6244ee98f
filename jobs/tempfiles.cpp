/*
 * Holds temporary paths in fixed slots whose state is 0 for free, 1 while a path is being copied
 * and 2 for listed. RemoveAll, which calls only unlink, therefore skips half-written paths.
 */
#include "jobs/tempfiles.h"

#include <unistd.h>

#include <cstring>

int TempFileList::List(const char* path) {
  const size_t len = std::strlen(path);
  if (len >= PATH_MAX) return -1;
  for (int i = 0; i < kMaxTempFiles; ++i) {
    int expected = 0;
    // Atomically claims a free slot, so two threads never take the same one.
    if (!slots_[i].nState.compare_exchange_strong(expected, 1, std::memory_order_acquire)) continue;
    std::memcpy(slots_[i].szPath, path, len + 1);
    slots_[i].nState.store(2, std::memory_order_release);
    return i;
  }
  return -1;
}

void TempFileList::Unlist(int slot) {
  if (slot < 0 || slot >= kMaxTempFiles) return;
  slots_[slot].nState.store(0, std::memory_order_release);
}

void TempFileList::RemoveAll() {
  for (Slot& slot : slots_) {
    if (slot.nState.load(std::memory_order_acquire) == 2) ::unlink(slot.szPath);
  }
}
