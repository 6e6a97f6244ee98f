#include "jobs/input.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

InputFile::~InputFile() {
  if (file_) std::fclose(file_);
}

JobError InputFile::Open(const char* path, bool acceptStreams) {
  err_ = 0;
  if (JobError e = Attach(::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC)); e != JobError::None) return e;
  if (S_ISREG(st_.st_mode)) return JobError::None;
  if (!acceptStreams || S_ISDIR(st_.st_mode)) return JobError::NotRegularFile;
  bStream_ = true;
  const int fd = ::fileno(file_);
  if (!S_ISFIFO(st_.st_mode)) {
    // A device is read as it is, but blocking, as any reader would.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
      err_ = errno;
      return JobError::OpenInput;
    }
    return JobError::None;
  }
  // A pipe opened without blocking reads as ended while no writer has come: open it again, now
  // waiting for one, before the first is closed (a writer never sees the pipe without a reader),
  // and make sure that it is still the same pipe.
  const int again = ::open(path, O_RDONLY | O_CLOEXEC);
  struct stat st {};
  if (again < 0 || ::fstat(again, &st) != 0) {
    err_ = errno;
    if (again >= 0) ::close(again);
    return JobError::OpenInput;
  }
  if (st.st_dev != st_.st_dev || st.st_ino != st_.st_ino) {
    ::close(again);
    return JobError::NotRegularFile;
  }
  std::FILE* file = ::fdopen(again, "rb");
  if (!file) {
    err_ = errno;
    ::close(again);
    return JobError::OpenInput;
  }
  std::fclose(file_);
  file_ = file;
  return JobError::None;
}

JobError InputFile::Adopt(int fd) {
  err_ = 0;
  const int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (JobError e = Attach(copy); e != JobError::None) return e;
  bStream_ = !S_ISREG(st_.st_mode) || ::lseek(copy, 0, SEEK_CUR) != 0;
  return JobError::None;
}

JobError InputFile::Attach(int fd) {
  if (fd < 0) {
    err_ = errno;
    return err_ == ENAMETOOLONG ? JobError::NameTooLong : JobError::OpenInput;
  }
  if (::fstat(fd, &st_) != 0 || !(file_ = ::fdopen(fd, "rb"))) {
    err_ = errno;
    ::close(fd);
    return JobError::OpenInput;
  }
  return JobError::None;
}
