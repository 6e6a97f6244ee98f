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
// only when the job has succeeded, and is removed otherwise (also when the program is stopped by
// a signal meanwhile: the file is on the list of jobs/tempfiles.h while it exists).
//
// The folder is held open from Create on, and the temporary file is renamed and removed through
// it, not through its path: a folder moved while the job runs still gets its output and loses
// its temporary file, and one removed meanwhile fails the job with nothing left behind.
class PendingOutput {
 public:
  PendingOutput() = default;
  ~PendingOutput();
  PendingOutput(const PendingOutput&) = delete;
  PendingOutput& operator=(const PendingOutput&) = delete;

  // Creates the temporary file for `target`, named "." + the target's name + ".XXXXXX" in its
  // folder (a long name gives up its end, so that the temporary name fits too).
  Failure Create(const char* target);

  std::FILE* file() const { return file_; }

  // Flushes the file and closes it, gives it the input's permission bits and times where the
  // file system allows, and moves it to the target. When the rename replaces a file, the data
  // reach the disk first, so a crash cannot leave an empty or partial file where the old one
  // was; a new name has nothing to lose, and is spared the wait (a few milliseconds a file).
  // Without `replace`, a target that has appeared meanwhile is left alone.
  Failure Commit(const struct stat& like, bool replace);

  // Closes and removes the temporary file, if any; errno is kept.
  void Abandon();

 private:
  std::string target_;
  std::string tmp_;         // the temporary file's path, for the signal handler's list
  std::string tmpName_;     // its name in the folder, and the target's
  std::string targetName_;
  int dirFd_ = -1;          // the folder of both
  std::FILE* file_ = nullptr;
  int slot_ = -1;  // on the list of files that a signal handler removes
};

