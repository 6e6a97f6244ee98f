// A job's output file: the checks on its target, and the temporary file that becomes the target
// only when the job has succeeded.
#pragma once

#include <sys/stat.h>

#include <cstdio>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <optional>
#include <string>
#include <utility>

#include "jobs/errors.h"
#include "jobs/tempfiles.h"

// The outputs that one run has made (a zdx command, a window's session), so that no later job of
// the same run replaces one of them: two inputs with one output name (report.txt, report.md)
// must not leave only the second's. Outputs are known by device and inode, whatever path names
// them, and by size and modification time, so that a file that took the inode of one that was
// removed meanwhile is not taken for it. Any thread may use it.
//
// Jobs of a run that work side by side (zdx on several small files) take turns for their output
// names, in the run's order: a job claims its target's name once it knows it, after every job
// before it has claimed its own or ended, and waits while an earlier job that claimed the same
// name has not ended. So two inputs of one output name end exactly as they would one after the
// other, whichever finishes first.
class RunOutputs {
 public:
  // The input that the file `st` (an lstat of a target) was made from in this run, if any.
  std::optional<std::string> MadeFrom(const struct stat& st) const;
  // Records that this run made the file `st` from `input`.
  void Add(const struct stat& st, std::string input);

  // The job at `order` (0, 1, 2 ... in the run's order) will write a file named `name` (the
  // target's folder, resolved, and its name). Returns once every job before it has claimed or
  // ended and none of them that claimed `name` is still at work.
  void Claim(uint64_t order, const std::string& name);
  // The job at `order` has ended, whether or not it claimed a name.
  void End(uint64_t order);

 private:
  // Moves the turn past every job that has ended. Under mutex_.
  void AdvanceTurn();

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  uint64_t turn_ = 0;                          // the job whose claim is next
  std::set<uint64_t> ended_;                   // jobs after the turn that have ended
  std::multimap<std::string, uint64_t> claims_;  // names claimed by jobs still at work
  struct Key {
    dev_t dev;
    ino_t ino;
    off_t size;
    time_t seconds;
    long nanoseconds;
    auto operator<=>(const Key&) const = default;
  };
  static Key KeyOf(const struct stat& st);
  std::map<Key, std::string> made_;
};

// The folder of OpenSpool's files: $TMPDIR, or /tmp.
std::string SpoolFolder();

// An unnamed temporary file in SpoolFolder(), open for reading and writing: nothing names it, so
// nothing is left however the process ends. Null, with errno, when none can be made.
std::FILE* OpenSpool();

// What is at a target's name, and what a job may do with it.
enum class TargetUse {
  Create,     // nothing there, or a file that may be replaced: write a new file under the name
  WriteInto,  // a device, pipe or socket named by the caller: write into it as it is
};

// Checks the target before any work. Refuses a target that is the input itself (also through a
// link) or a folder; one that this run made (MadeThisRun, with `*madeFrom` set), unless
// `replaceOwn`; any other existing file or link unless `replace` (OutputExists). A device, pipe
// or socket (or a link to one) is never replaced by a file: when the caller named it
// (`named`), the job writes into it, as a shell's redirection would; otherwise the job fails
// with TargetNotRegular. `run` may be null.
Failure CheckTarget(const char* target, const struct stat& input, bool replace, bool named, const RunOutputs* run,
                    bool replaceOwn, TargetUse* use, std::string* madeFrom);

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
  // `tempFiles`: where a named temporary file is listed for a signal handler (null: nowhere).
  explicit PendingOutput(TempFileList* tempFiles = nullptr) : tempFiles_(tempFiles) {}
  ~PendingOutput();
  PendingOutput(const PendingOutput&) = delete;
  PendingOutput& operator=(const PendingOutput&) = delete;

  // Creates the temporary file for `target` in its folder. A named one is called "." + the
  // target's name + ".XXXXXX" (a long name gives up its end, so that the temporary name fits too).
  Failure Create(const char* target);

  std::FILE* file() const { return file_; }

  // Flushes the file and closes it, gives it the access and times of `like` (the input) where the
  // file system allows, and moves it to the target. When the rename replaces a file, or
  // `durable` is asked (the input is to be removed next), the data reach the disk first, so a
  // crash cannot leave an empty or partial file where the old one was; a new name has nothing to
  // lose, and is spared the wait (a few milliseconds a file). Without `replace`, a target that
  // has appeared meanwhile is left alone. An unnamed file is linked to the target's name; to
  // replace a file it is first linked to a temporary name, as the rename needs one.
  //
  // Access: only the permission bits are copied (never set-user-ID, set-group-ID or sticky), and
  // nobody may read the output who could not read `like`: its group is set to the input's where
  // the user may (and, as root, its owner to the input's); where the group cannot be kept, the
  // group's permission bits are cleared, and the others get no more than the input's group had
  // (no more than its owner had, where the owner cannot be kept). An input with an access control
  // list (`likeFd`, its open descriptor, says) passes it on, as its mode bits alone would say too
  // much: where the list cannot be copied, only the owner's bits stay. Null `like` (the input was
  // a stream): the permissions of a new file (0666 less the umask) and the current time.
  Failure Commit(const struct stat* like, int likeFd, bool replace, bool durable = false);

  // The committed output, as fstat saw it just before it was named: for RunOutputs.
  const struct stat& committed() const { return committed_; }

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
  struct stat committed_ {};
  std::FILE* file_ = nullptr;
  bool unnamed_ = false;    // the file has no name yet (tmpName_ is then only a pattern)
  TempFileList* const tempFiles_;
  int slot_ = -1;  // on the list of files that a signal handler removes
};

