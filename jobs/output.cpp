#include "jobs/output.h"

#include <fcntl.h>
#include <sys/random.h>
#include <time.h>
#include <unistd.h>

#include <atomic>

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "jobs/tempfiles.h"

Failure CheckTarget(const char* target, const struct stat& input, bool replace) {
  struct stat st;
  if (::lstat(target, &st) != 0) return {};  // absent, or unreachable: creating it will tell
  struct stat real;
  if (::stat(target, &real) == 0) {
    if (real.st_dev == input.st_dev && real.st_ino == input.st_ino) return {JobError::SameFile, 0};
    if (S_ISDIR(real.st_mode)) return {JobError::CreateOutput, EISDIR};
  }
  return replace ? Failure{} : Failure{JobError::OutputExists, EEXIST};
}

namespace {

// The longest file name the target's folder takes, or NAME_MAX when it cannot be asked.
size_t NameMax(const std::string& dir) {
  const long n = ::pathconf(dir.empty() ? "." : dir.c_str(), _PC_NAME_MAX);
  return n > 0 ? static_cast<size_t>(n) : NAME_MAX;
}

// Creates a new file `name` (ending in six 'X', which become letters and digits) in the folder
// `dirFd`, as mkstemp does for a path.
int MakeTempAt(int dirFd, std::string& name) {
  static constexpr char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  static std::atomic<uint64_t> counter{0};
  for (int attempt = 0; attempt < 100; ++attempt) {
    uint64_t r = 0;
    if (::getrandom(&r, sizeof r, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof r)) {
      struct timespec now {};
      ::clock_gettime(CLOCK_MONOTONIC, &now);
      r = static_cast<uint64_t>(now.tv_nsec) * 0x9E3779B97F4A7C15u ^ static_cast<uint64_t>(::getpid());
    }
    r += counter.fetch_add(1, std::memory_order_relaxed) * 0xBF58476D1CE4E5B9u;
    for (size_t i = name.size() - 6; i < name.size(); ++i) {
      name[i] = kDigits[r % (sizeof kDigits - 1)];
      r /= sizeof kDigits - 1;
    }
    const int fd = ::openat(dirFd, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  errno = EEXIST;
  return -1;
}

}  // namespace

PendingOutput::~PendingOutput() {
  Abandon();
  if (dirFd_ >= 0) ::close(dirFd_);
}

Failure PendingOutput::Create(const char* target) {
  target_ = target;
  const size_t slash = target_.rfind('/');
  const std::string dir = slash == std::string::npos ? std::string() : target_.substr(0, slash + 1);
  targetName_ = slash == std::string::npos ? target_ : target_.substr(slash + 1);
  std::string base = targetName_;
  // "." + name + ".XXXXXX": a name that fits the folder must give a temporary name that fits
  // too, so a long name gives up its end (the temporary name is unique all the same).
  constexpr size_t kAdded = 8;
  const size_t nameMax = NameMax(dir);
  if (base.size() + kAdded > nameMax) base.resize(nameMax > kAdded ? nameMax - kAdded : 0);
  dirFd_ = ::open(dir.empty() ? "." : dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (dirFd_ < 0) return {JobError::CreateOutput, errno};
  tmpName_ = "." + base + ".XXXXXX";
  const int fd = MakeTempAt(dirFd_, tmpName_);
  if (fd < 0) {
    const int err = errno;
    tmpName_.clear();
    return {err == ENAMETOOLONG ? JobError::NameTooLong : JobError::CreateOutput, err};
  }
  tmp_ = dir + tmpName_;
  slot_ = ListTempFile(tmp_.c_str());
  file_ = ::fdopen(fd, "wb");
  if (!file_) {
    const int err = errno;
    ::close(fd);
    return {JobError::CreateOutput, err};
  }
  return {};
}

Failure PendingOutput::Commit(const struct stat& like, bool replace) {
  const int fd = ::fileno(file_);
  struct stat old;
  const bool replacing = replace && ::fstatat(dirFd_, targetName_.c_str(), &old, AT_SYMLINK_NOFOLLOW) == 0;
  if (std::fflush(file_) != 0 || (replacing && ::fsync(fd) != 0)) {
    const int err = errno;
    return {WriteErrorFrom(err), err};
  }
  // Best effort: a file system without modes or times (a FAT memory stick) refuses them, but
  // the data are complete.
  const struct timespec times[2] = {like.st_atim, like.st_mtim};
  (void)::fchmod(fd, like.st_mode & 07777);
  (void)::futimens(fd, times);
  std::FILE* f = file_;
  file_ = nullptr;
  if (std::fclose(f) != 0) {
    const int err = errno;
    return {WriteErrorFrom(err), err};
  }
  int rc;
  const char* const tmp = tmpName_.c_str();
  const char* const name = targetName_.c_str();
  if (replace) {
    rc = ::renameat(dirFd_, tmp, dirFd_, name);
  } else {
    rc = ::renameat2(dirFd_, tmp, dirFd_, name, RENAME_NOREPLACE);
    if (rc != 0 && errno == EINVAL) {  // a file system without the flag: link refuses to replace too
      rc = ::linkat(dirFd_, tmp, dirFd_, name, 0);
      if (rc == 0) ::unlinkat(dirFd_, tmp, 0);
    }
    if (rc != 0 && errno == EEXIST) return {JobError::OutputExists, EEXIST};
  }
  if (rc != 0) return {JobError::CreateOutput, errno};
  tmp_.clear();
  tmpName_.clear();
  UnlistTempFile(slot_);
  slot_ = -1;
  return {};
}

void PendingOutput::Abandon() {
  const int err = errno;  // keeps the failure's own error number for the caller
  if (file_) std::fclose(file_);
  file_ = nullptr;
  if (!tmpName_.empty()) ::unlinkat(dirFd_, tmpName_.c_str(), 0);
  tmp_.clear();
  tmpName_.clear();
  UnlistTempFile(slot_);
  slot_ = -1;
  errno = err;
}
