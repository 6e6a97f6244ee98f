#include "jobs/input.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

InputFile::~InputFile() {
  if (file_) std::fclose(file_);
}

JobError InputFile::Open(const char* path) {
  err_ = 0;
  if (JobError e = Attach(::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC)); e != JobError::None) return e;
  return S_ISREG(st_.st_mode) ? JobError::None : JobError::NotRegularFile;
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
    return JobError::OpenInput;
  }
  if (::fstat(fd, &st_) != 0 || !(file_ = ::fdopen(fd, "rb"))) {
    err_ = errno;
    ::close(fd);
    return JobError::OpenInput;
  }
  return JobError::None;
}
