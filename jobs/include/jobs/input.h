// The input file of a job, or of a listing: opened and checked the same way everywhere.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <cstdio>

#include "jobs/errors.h"

class InputFile {
 public:
  InputFile() = default;
  ~InputFile();
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;

  // Opens `path` for reading and checks that it is a regular file, or, with `acceptStreams`, any
  // readable file but a folder (a named pipe, a process substitution's /dev/fd/N, a device),
  // taken as a stream of unknown length. Opened without blocking first, so that a named pipe
  // is refused at once when streams are not accepted; one that is accepted is then opened again
  // to wait for its writer, as any reader of a pipe does. A path longer than the system takes
  // fails with NameTooLong.
  JobError Open(const char* path, bool acceptStreams = false);

  // Reads from a copy of the open descriptor `fd` instead (standard input). A regular file at its
  // start is read as a file of known size; anything else, such as a pipe or a file that a caller has
  // partly read, is accepted as a stream of unknown length, read on from where it stands.
  JobError Adopt(int fd);

  // True for a stream of unknown length: size() and stat() then say nothing about its content.
  bool IsStream() const { return bStream_; }

  std::FILE* file() const { return file_; }
  // What fstat said of the file when it was opened.
  const struct stat& stat() const { return st_; }
  uint64_t size() const { return static_cast<uint64_t>(st_.st_size); }
  // The system's error number of a failed Open (OpenInput), else 0.
  int error() const { return err_; }

 private:
  // Measures the descriptor `fd` just opened (-1: the open failed, errno says why) and reads
  // through it; on failure it is closed and err_ holds the system's error number.
  JobError Attach(int fd);

  std::FILE* file_ = nullptr;
  struct stat st_ {};
  int err_ = 0;
  bool bStream_ = false;
};
