// Temporary files that must not outlive the process: the output of a job in work, where the file
// system cannot make it without a name. Their owner lists them here so that a handler of SIGINT,
// SIGTERM, SIGHUP or SIGPIPE can remove them before the process ends.
//
// The front end owns the list (a signal handler must reach it, so it lives as long as the
// process) and hands it to its jobs through JobOptions; a job without one simply lists nothing.
#pragma once

#include <limits.h>

#include <atomic>

class TempFileList {
 public:
  // How many files can be listed at once: one output per job in work.
  static constexpr int kMaxTempFiles = 64;

  constexpr TempFileList() = default;
  TempFileList(const TempFileList&) = delete;
  TempFileList& operator=(const TempFileList&) = delete;

  // Lists `path` and returns its slot, or -1 when every slot is taken or the path is too long
  // (the file is then still removed by its owner on every normal exit path, only not by a
  // signal). Any thread.
  int List(const char* path);

  // Takes the file of `slot` (from List; -1 is ignored) off the list, after its owner has renamed
  // or removed it. Any thread.
  void Unlist(int slot);

  // Removes every listed file. Calls nothing but unlink(2), so a signal handler may call it.
  void RemoveAll();

 private:
  // A slot is free (0), being filled (1) or holds a path (2). The handler reads only full slots,
  // and a slot is filled before it is marked full, so it never sees half a path.
  struct Slot {
    std::atomic<int> nState{0};
    char szPath[PATH_MAX] = {};
  };
  static_assert(std::atomic<int>::is_always_lock_free, "read from a signal handler");
  Slot slots_[kMaxTempFiles];
};
