#include "jobs/tempfiles.h"

#include <limits.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

namespace {

// A slot is free (0), being filled (1) or holds a path (2). The handler reads only full slots,
// and a slot is filled before it is marked full, so it never sees half a path.
struct TempSlot {
  std::atomic<int> nState{0};
  char szPath[PATH_MAX] = {};
};

TempSlot g_tempFiles[kMaxTempFiles];

static_assert(std::atomic<int>::is_always_lock_free, "read from a signal handler");

}  // namespace

int ListTempFile(const char* path) {
  const size_t len = std::strlen(path);
  if (len >= PATH_MAX) return -1;
  for (int i = 0; i < kMaxTempFiles; ++i) {
    int expected = 0;
    if (!g_tempFiles[i].nState.compare_exchange_strong(expected, 1, std::memory_order_acquire)) continue;
    std::memcpy(g_tempFiles[i].szPath, path, len + 1);
    g_tempFiles[i].nState.store(2, std::memory_order_release);
    return i;
  }
  return -1;
}

void UnlistTempFile(int slot) {
  if (slot < 0 || slot >= kMaxTempFiles) return;
  g_tempFiles[slot].nState.store(0, std::memory_order_release);
}

void RemoveListedTempFiles() {
  for (TempSlot& slot : g_tempFiles) {
    if (slot.nState.load(std::memory_order_acquire) == 2) ::unlink(slot.szPath);
  }
}
