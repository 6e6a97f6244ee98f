// A job's output file: the checks on its target, and the temporary file that becomes the target
// only when the job has succeeded.
#pragma once

#include <sys/stat.h>

#include <cstdio>
#include <string>

#include "jobs/errors.h"

// Refuses a target that is the input itself (also through a link), a folder, or, unless
// replacing was asked for, anything that exists under its name: a file, a write-protected file,
// a link (even one that leads nowhere).
Failure CheckTarget(const char* target, const struct stat& input, bool replace);

// The output under construction: a temporary file in the target's folder that becomes the target
// only when the job has succeeded, and is removed otherwise.
//
// Where the file system allows, the file has no name while it is written (O_TMPFILE): however
// the job ends (a failure, a signal, a kill, a crash, or a folder made read-only meanwhile, which
// would forbid removing a name), nothing is left, because the system frees an unnamed file when
// it is closed. Commit gives it its name. Elsewhere it is a hidden file beside the target, on the
// list of jobs/tempfiles.h while it exists, so that a signal handler removes it.
//
// The folder is held open from Create on, and the file is named, renamed and removed through it,
// not through its path: a folder moved while the job runs still gets its output, and one removed
// meanwhile fails the job with nothing left behind.
class PendingOutput {
 public:
  PendingOutput() = default;
  ~PendingOutput();
  PendingOutput(const PendingOutput&) = delete;
  PendingOutput& operator=(const PendingOutput&) = delete;

  // Creates the temporary file for `target` in its folder. A named one is called "." + the
  // target's name + ".XXXXXX" (a long name gives up its end, so that the temporary name fits too).
  Failure Create(const char* target);

  std::FILE* file() const { return file_; }

  // Flushes the file and closes it, gives it the input's permission bits and times where the
  // file system allows, and moves it to the target. When the rename replaces a file, the data
  // reach the disk first, so a crash cannot leave an empty or partial file where the old one
  // was; a new name has nothing to lose, and is spared the wait (a few milliseconds a file).
  // Without `replace`, a target that has appeared meanwhile is left alone. An unnamed file is
  // linked to the target's name; to replace a file it is first linked to a temporary name, as
  // the rename needs one.
  Failure Commit(const struct stat& like, bool replace);

  // Closes and removes the temporary file, if any; errno is kept.
  void Abandon();

 private:
  // Gives the open unnamed file the name tmpName_ (made unique) and lists it for the signal
  // handler; returns 0, or -1 with errno.
  int NameTemporary();
  // Puts the named temporary file on the signal handler's list.
  void ListTemporary();
  // Moves the named temporary file to the target, replacing it or not; returns 0, or -1 with
  // errno (EEXIST: the target exists and is not to be replaced).
  int MoveToTarget(bool replace);

  std::string target_;
  std::string dir_;         // the target's folder, as given, with its final '/'; empty: "."
  std::string tmp_;         // the temporary file's path, for the signal handler's list
  std::string tmpName_;     // its name in the folder, and the target's
  std::string targetName_;
  int dirFd_ = -1;          // the folder of both
  std::FILE* file_ = nullptr;
  bool unnamed_ = false;    // the file has no name yet (tmpName_ is then only a pattern)
  int slot_ = -1;  // on the list of files that a signal handler removes
};

