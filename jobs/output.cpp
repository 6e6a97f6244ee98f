#include "jobs/output.h"

#include <fcntl.h>
#include <unistd.h>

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

}  // namespace

Failure PendingOutput::Create(const char* target) {
  target_ = target;
  const size_t slash = target_.rfind('/');
  const std::string dir = slash == std::string::npos ? std::string() : target_.substr(0, slash + 1);
  std::string base = slash == std::string::npos ? target_ : target_.substr(slash + 1);
  // "." + name + ".XXXXXX": a name that fits the folder must give a temporary name that fits
  // too, so a long name gives up its end (the temporary name is unique all the same).
  constexpr size_t kAdded = 8;
  const size_t nameMax = NameMax(dir);
  if (base.size() + kAdded > nameMax) base.resize(nameMax > kAdded ? nameMax - kAdded : 0);
  tmp_ = dir + "." + base + ".XXXXXX";
  const int fd = ::mkstemp(tmp_.data());
  if (fd < 0) {
    const int err = errno;
    tmp_.clear();
    return {err == ENAMETOOLONG ? JobError::NameTooLong : JobError::CreateOutput, err};
  }
  slot_ = ListTempFile(tmp_.c_str());
  ::fcntl(fd, F_SETFD, FD_CLOEXEC);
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
  const bool replacing = replace && ::lstat(target_.c_str(), &old) == 0;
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
  if (replace) {
    rc = ::rename(tmp_.c_str(), target_.c_str());
  } else {
    rc = ::renameat2(AT_FDCWD, tmp_.c_str(), AT_FDCWD, target_.c_str(), RENAME_NOREPLACE);
    if (rc != 0 && errno == EINVAL) {  // a file system without the flag: link refuses to replace too
      rc = ::link(tmp_.c_str(), target_.c_str());
      if (rc == 0) ::unlink(tmp_.c_str());
    }
    if (rc != 0 && errno == EEXIST) return {JobError::OutputExists, EEXIST};
  }
  if (rc != 0) return {JobError::CreateOutput, errno};
  tmp_.clear();
  UnlistTempFile(slot_);
  slot_ = -1;
  return {};
}

void PendingOutput::Abandon() {
  const int err = errno;  // keeps the failure's own error number for the caller
  if (file_) std::fclose(file_);
  file_ = nullptr;
  if (!tmp_.empty()) ::unlink(tmp_.c_str());
  tmp_.clear();
  UnlistTempFile(slot_);
  slot_ = -1;
  errno = err;
}
