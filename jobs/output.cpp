#include "jobs/output.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/xattr.h>
#include <time.h>
#include <unistd.h>

#include <atomic>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string>

#include "jobs/tempfiles.h"

RunOutputs::Key RunOutputs::KeyOf(const struct stat& st) {
  return {st.st_dev, st.st_ino, st.st_size, st.st_mtim.tv_sec, st.st_mtim.tv_nsec};
}

std::optional<std::string> RunOutputs::MadeFrom(const struct stat& st) const {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto it = made_.find(KeyOf(st));
  if (it == made_.end()) return std::nullopt;
  return it->second;
}

void RunOutputs::Add(const struct stat& st, std::string input) {
  std::lock_guard<std::mutex> lock(mutex_);
  made_[KeyOf(st)] = std::move(input);
}

void RunOutputs::AdvanceTurn() {
  while (!ended_.empty() && *ended_.begin() == turn_) {
    ended_.erase(ended_.begin());
    ++turn_;
  }
}

void RunOutputs::Claim(uint64_t order, const std::string& name) {
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [&] { return turn_ == order; });
  claims_.emplace(name, order);
  ++turn_;
  AdvanceTurn();
  changed_.notify_all();
  // An earlier job with the same name first: it ends as it would have alone.
  changed_.wait(lock, [&] {
    const auto [first, last] = claims_.equal_range(name);
    for (auto it = first; it != last; ++it) {
      if (it->second < order) return false;
    }
    return true;
  });
}

void RunOutputs::End(uint64_t order) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (auto it = claims_.begin(); it != claims_.end();) {
    it = it->second == order ? claims_.erase(it) : std::next(it);
  }
  if (order >= turn_) {
    ended_.insert(order);
    AdvanceTurn();
  }
  changed_.notify_all();
}

std::string SpoolFolder() {
  const char* env = std::getenv("TMPDIR");
  return env && *env ? env : "/tmp";
}

std::FILE* OpenSpool() {
  const std::string dir = SpoolFolder();
  int fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd < 0 && errno != ENOENT && errno != ENOTDIR && errno != EACCES) {
    // A file system without unnamed files: a named one, unnamed at once.
    std::string path = dir + "/zdx-spool.XXXXXX";
    fd = ::mkostemp(path.data(), O_CLOEXEC);
    if (fd >= 0) ::unlink(path.c_str());
  }
  if (fd < 0) return nullptr;
  std::FILE* f = ::fdopen(fd, "w+b");
  if (!f) {
    const int err = errno;
    ::close(fd);
    errno = err;
  }
  return f;
}

Failure CheckTarget(const char* target, const struct stat& input, bool replace, bool named, const RunOutputs* run,
                    bool replaceOwn, TargetUse* use, std::string* madeFrom) {
  *use = TargetUse::Create;
  struct stat st;
  if (::lstat(target, &st) != 0) {
    // Absent, or unreachable: creating it will tell. A name longer than the system takes is
    // told now, before the work.
    return errno == ENAMETOOLONG ? Failure{JobError::NameTooLong, ENAMETOOLONG} : Failure{};
  }
  struct stat real;
  const bool leads = ::stat(target, &real) == 0;  // false: a link that leads nowhere
  if (leads) {
    if (real.st_dev == input.st_dev && real.st_ino == input.st_ino) return {JobError::SameFile, 0};
    if (S_ISDIR(real.st_mode)) return {JobError::CreateOutput, EISDIR};
    if (!S_ISREG(real.st_mode)) {
      if (!named) return {JobError::TargetNotRegular, 0};
      *use = TargetUse::WriteInto;
      return {};
    }
  }
  if (run && !replaceOwn) {
    if (std::optional<std::string> from = run->MadeFrom(st)) {
      *madeFrom = std::move(*from);
      return {JobError::MadeThisRun, EEXIST};
    }
  }
  return replace ? Failure{} : Failure{JobError::OutputExists, EEXIST};
}

namespace {

// The longest file name the target's folder takes, or NAME_MAX when it cannot be asked.
size_t NameMax(const std::string& dir) {
  const long n = ::pathconf(dir.empty() ? "." : dir.c_str(), _PC_NAME_MAX);
  return n > 0 ? static_cast<size_t>(n) : NAME_MAX;
}

// Calls `make` with `name` whose last six characters ('X' at first) are made random letters and
// digits, until it succeeds or fails otherwise than by finding the name taken, as mkstemp does
// for a path. Returns what `make` returned, -1 with errno on failure.
template <class Make>
int WithUniqueName(std::string& name, Make make) {
  static constexpr char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  for (int attempt = 0; attempt < 100; ++attempt) {
    uint64_t r = 0;
    if (::getrandom(&r, sizeof r, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof r)) {
      // No randomness yet (early boot): the time, the thread and the attempt, which two jobs
      // running at once never share all of.
      struct timespec now {};
      ::clock_gettime(CLOCK_MONOTONIC, &now);
      r = static_cast<uint64_t>(now.tv_nsec) * 0x9E3779B97F4A7C15u ^ static_cast<uint64_t>(::gettid()) << 32 ^
          static_cast<uint64_t>(attempt) * 0xBF58476D1CE4E5B9u;
    }
    for (size_t i = name.size() - 6; i < name.size(); ++i) {
      name[i] = kDigits[r % (sizeof kDigits - 1)];
      r /= sizeof kDigits - 1;
    }
    const int rc = make(name.c_str());
    if (rc >= 0 || errno != EEXIST) return rc;
  }
  errno = EEXIST;
  return -1;
}

// An unnamed file is given a name by linking its /proc path, which needs /proc; without it no
// unnamed file is made.
bool ProcReachable() {
  static const bool reachable = ::access("/proc/self/fd", X_OK) == 0;
  return reachable;
}

std::string ProcPathOf(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

// The failure of naming the output or moving it into place.
Failure PlaceFailure(int err) {
  return {err == ENOSPC || err == EDQUOT ? JobError::DiskFull : JobError::CreateOutput, err};
}

}  // namespace

PendingOutput::~PendingOutput() {
  Abandon();
  if (dirFd_ >= 0) ::close(dirFd_);
}

Failure PendingOutput::Create(const char* target) {
  target_ = target;
  const size_t slash = target_.rfind('/');
  dir_ = slash == std::string::npos ? std::string() : target_.substr(0, slash + 1);
  targetName_ = slash == std::string::npos ? target_ : target_.substr(slash + 1);
  std::string base = targetName_;
  // "." + name + ".XXXXXX": a name that fits the folder must give a temporary name that fits
  // too, so a long name gives up its end (the temporary name is unique all the same).
  constexpr size_t kAdded = 8;
  const size_t nameMax = NameMax(dir_);
  // Told now, not after the whole work, when the name is finally given.
  if (targetName_.size() > nameMax) return {JobError::NameTooLong, ENAMETOOLONG};
  if (base.size() + kAdded > nameMax) base.resize(nameMax > kAdded ? nameMax - kAdded : 0);
  dirFd_ = ::open(dir_.empty() ? "." : dir_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (dirFd_ < 0) return {JobError::CreateOutput, errno};
  tmpName_ = "." + base + ".XXXXXX";
  // Unnamed where the file system can; a file system that cannot (FAT, some network file
  // systems) refuses, and gets a named file instead, whose error, if any, is the one told.
  int fd = ProcReachable() ? ::openat(dirFd_, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600) : -1;
  unnamed_ = fd >= 0;
  if (!unnamed_) {
    fd = WithUniqueName(tmpName_, [this](const char* name) {
      return ::openat(dirFd_, name, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    });
    if (fd < 0) {
      const int err = errno;
      tmpName_.clear();
      return {err == ENAMETOOLONG ? JobError::NameTooLong : JobError::CreateOutput, err};
    }
    ListTemporary();
  }
  file_ = ::fdopen(fd, "wb");
  if (!file_) {
    const int err = errno;
    ::close(fd);
    return {JobError::CreateOutput, err};
  }
  return {};
}

void PendingOutput::ListTemporary() {
  tmp_ = dir_ + tmpName_;
  slot_ = tempFiles_ ? tempFiles_->List(tmp_.c_str()) : -1;
}

int PendingOutput::NameTemporary() {
  const std::string from = ProcPathOf(::fileno(file_));
  const int rc = WithUniqueName(tmpName_, [&](const char* name) {
    return ::linkat(AT_FDCWD, from.c_str(), dirFd_, name, AT_SYMLINK_FOLLOW);
  });
  if (rc != 0) return -1;
  unnamed_ = false;
  ListTemporary();
  return 0;
}

int PendingOutput::MoveToTarget(bool replace) {
  const char* const tmp = tmpName_.c_str();
  const char* const name = targetName_.c_str();
  if (replace) return ::renameat(dirFd_, tmp, dirFd_, name);
  int rc = ::renameat2(dirFd_, tmp, dirFd_, name, RENAME_NOREPLACE);
  if (rc != 0 && errno == EINVAL) {  // a file system without the flag: link refuses to replace too
    rc = ::linkat(dirFd_, tmp, dirFd_, name, 0);
    if (rc == 0) ::unlinkat(dirFd_, tmp, 0);
  }
  return rc;
}

namespace {

// The permissions of a new file: 0666 less the umask. The umask is read from the system's
// description of the process, as umask() would change it for every thread while it is asked.
mode_t NewFileMode() {
  mode_t mask = 077;  // unknown (no /proc): private, never wider than the user's mask may be
  if (std::FILE* f = std::fopen("/proc/self/status", "re")) {
    char line[128];
    while (std::fgets(line, sizeof line, f)) {
      unsigned value = 0;
      if (std::sscanf(line, "Umask: %o", &value) == 1) {
        mask = static_cast<mode_t>(value & 0777);
        break;
      }
    }
    std::fclose(f);
  }
  return 0666 & ~mask;
}

// Gives the open output `fd` the access of `like`, so that it lets in nobody whom the input kept
// out. Best effort: a file system without owners or modes (a FAT memory stick) refuses both, and
// its files are the mounting user's anyway.
constexpr char kAccessList[] = "system.posix_acl_access";

// Whether the file `fd` has an access control list beyond its mode bits (or may have one that
// cannot be read).
bool HasAccessList(int fd) {
  if (fd < 0) return false;
  const ssize_t n = ::fgetxattr(fd, kAccessList, nullptr, 0);
  return n >= 0 || (errno != ENODATA && errno != ENOTSUP);
}

// Copies the access control list of `likeFd` to `fd`; false where it could not be.
bool CopyAccessList(int likeFd, int fd) {
  char list[4096];
  const ssize_t n = ::fgetxattr(likeFd, kAccessList, list, sizeof list);
  return n >= 0 && ::fsetxattr(fd, kAccessList, list, static_cast<size_t>(n), 0) == 0;
}

void ShareAccessOf(int fd, const struct stat& like, int likeFd) {
  struct stat own {};
  if (::fstat(fd, &own) != 0) return;
  const bool root = ::geteuid() == 0;
  const bool ownerKept =
      own.st_uid == like.st_uid || (root && ::fchown(fd, like.st_uid, static_cast<gid_t>(-1)) == 0);
  const bool groupKept = own.st_gid == like.st_gid || ::fchown(fd, static_cast<uid_t>(-1), like.st_gid) == 0;
  // Whom the input's owner or group bits kept out must not come in through another class of the
  // output (a 0604 file shuts its group out): an owner that is not kept falls to the output's
  // group or others, a group that is not kept to the others. The output's group is not the
  // input's then, and its members may not have been able to read it.
  const mode_t owner = (like.st_mode >> 6) & 7;
  const mode_t group = (like.st_mode >> 3) & 7;
  mode_t groupBits = group;
  mode_t otherBits = like.st_mode & 7;
  if (!ownerKept) {
    groupBits &= owner;
    otherBits &= owner;
  }
  if (!groupKept) {
    groupBits = 0;
    otherBits &= group;
  }
  const mode_t mode = (like.st_mode & 0700) | groupBits << 3 | otherBits;
  (void)::fchmod(fd, mode);
  // With an access control list the group's bits are the list's mask, not what the owning group
  // may do, and the list names users and groups of its own: it is copied whole (after the mode,
  // which would rewrite its mask) where the owner and group are the input's, and otherwise, or
  // where it cannot be copied, only the owner keeps access.
  if (HasAccessList(likeFd) && !(ownerKept && groupKept && CopyAccessList(likeFd, fd))) {
    (void)::fchmod(fd, mode & 0700);
  }
}

}  // namespace

Failure PendingOutput::Commit(const struct stat* like, int likeFd, bool replace, bool durable) {
  const int fd = ::fileno(file_);
  struct stat old;
  const bool replacing = replace && ::fstatat(dirFd_, targetName_.c_str(), &old, AT_SYMLINK_NOFOLLOW) == 0;
  if (std::fflush(file_) != 0 || ((replacing || durable) && ::fsync(fd) != 0)) {
    const int err = errno;
    return {WriteErrorFrom(err), err};
  }
  if (like) {
    ShareAccessOf(fd, *like, likeFd);
    const struct timespec times[2] = {like->st_atim, like->st_mtim};
    (void)::futimens(fd, times);
  } else {
    (void)::fchmod(fd, NewFileMode());
  }
  (void)::fstat(fd, &committed_);
  // An unnamed file is named while it is open, through its descriptor: a new target directly,
  // as linking never replaces; one that replaces a file through a temporary name, renamed below.
  bool atTarget = false;
  if (unnamed_) {
    int rc;
    if (replace) {
      rc = NameTemporary();
    } else {
      rc = ::linkat(AT_FDCWD, ProcPathOf(fd).c_str(), dirFd_, targetName_.c_str(), AT_SYMLINK_FOLLOW);
      atTarget = rc == 0;
    }
    if (rc != 0) {
      const int err = errno;
      return !replace && err == EEXIST ? Failure{JobError::OutputExists, EEXIST} : PlaceFailure(err);
    }
    if (atTarget) {
      unnamed_ = false;
      tmpName_.clear();
    }
  }
  std::FILE* f = file_;
  file_ = nullptr;
  if (std::fclose(f) != 0) {
    const int err = errno;
    if (atTarget) ::unlinkat(dirFd_, targetName_.c_str(), 0);  // ours, and maybe incomplete
    return {WriteErrorFrom(err), err};
  }
  if (!atTarget && MoveToTarget(replace) != 0) {
    const int err = errno;
    return !replace && err == EEXIST ? Failure{JobError::OutputExists, EEXIST} : PlaceFailure(err);
  }
  tmp_.clear();
  tmpName_.clear();
  if (tempFiles_) tempFiles_->Unlist(slot_);
  slot_ = -1;
  // The new name reaches the disk with the data, before an input that is to go is removed.
  if (durable) {
    const int dir = ::openat(dirFd_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
      (void)::fsync(dir);
      ::close(dir);
    }
  }
  return {};
}

void PendingOutput::Abandon() {
  const int err = errno;  // keeps the failure's own error number for the caller
  if (file_) std::fclose(file_);  // an unnamed file ends here
  file_ = nullptr;
  if (!unnamed_ && !tmpName_.empty()) ::unlinkat(dirFd_, tmpName_.c_str(), 0);
  unnamed_ = false;
  tmp_.clear();
  tmpName_.clear();
  if (tempFiles_) tempFiles_->Unlist(slot_);
  slot_ = -1;
  errno = err;
}
