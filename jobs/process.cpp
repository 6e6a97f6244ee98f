#include "jobs/process.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "codec/codec.h"
#include "jobs/analyze.h"
#include "jobs/container.h"
#include "jobs/input.h"
#include "jobs/procstate.h"
#include "jobs/requests.h"
#include "jobs/tempfiles.h"

unsigned char* pbuff1 = nullptr;
unsigned char* pbuff2 = nullptr;

namespace {

// A failure and the system's error number that came with it (0 if none).
struct Failure {
  JobError e = JobError::None;
  int err = 0;
};

// Refuses a target that is the input itself (also through a link), a folder, or, unless
// replacing was asked for, anything that exists under its name: a file, a write-protected file,
// a link (even one that leads nowhere).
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

// The longest file name the target's folder takes, or NAME_MAX when it cannot be asked.
size_t NameMax(const std::string& dir) {
  const long n = ::pathconf(dir.empty() ? "." : dir.c_str(), _PC_NAME_MAX);
  return n > 0 ? static_cast<size_t>(n) : NAME_MAX;
}

// The output under construction: a temporary file in the target's folder that becomes the target
// only when the job has succeeded, and is removed otherwise.
class PendingOutput {
 public:
  ~PendingOutput() { Abandon(); }

  Failure Create(const char* target) {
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

  std::FILE* file() const { return file_; }

  // Flushes the file and closes it, gives it the input's permission bits and times where the
  // file system allows, and moves it to the target. When the rename replaces a file, the data
  // reach the disk first, so a crash cannot leave an empty or partial file where the old one
  // was; a new name has nothing to lose, and is spared the wait (a few milliseconds a file).
  // Without `replace`, a target that has appeared meanwhile is left alone.
  Failure Commit(const struct stat& like, bool replace) {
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

  void Abandon() {
    const int err = errno;  // keeps the failure's own error number for the caller
    if (file_) std::fclose(file_);
    file_ = nullptr;
    if (!tmp_.empty()) ::unlink(tmp_.c_str());
    tmp_.clear();
    UnlistTempFile(slot_);
    slot_ = -1;
    errno = err;
  }

 private:
  std::string target_;
  std::string tmp_;
  std::FILE* file_ = nullptr;
  int slot_ = -1;  // on the list of files that a signal handler removes
};

// A failure recorded by the chunk transport, with its error number.
Failure TransportFailure(const ProcState& s) { return {s.nError, s.nSysError}; }

// Completes a job's output: flushes a stream, or moves the temporary file to its target.
Failure Finish(PendingOutput& out, const InputFile& in, const JobOptions& options, bool replace) {
  if (!options.pOutput) return out.Commit(in.stat(), replace);
  errno = 0;
  if (std::fflush(options.pOutput) != 0) return {WriteErrorFrom(errno), errno};
  return {};
}

// The progress maximum is posted in unsigned 32-bit arithmetic, as the display expects.
long ChunkCount(uint32_t n) { return static_cast<long>(static_cast<uint32_t>(n + (zdx::kChunkSize - 1)) / zdx::kChunkSize); }

Failure CompressFile(ProcState& s, InputFile& in, const char* path, const JobOptions& options, bool replace,
                     ProcStatus* status, long index, char (&target)[zdx::kPathMax]) {
  ContainerHeader header;
  if (JobError e = MakeCompressedName(path, target, header); e != JobError::None) return {e, 0};
  if (in.IsStream()) return {JobError::NotRegularFile, 0};  // the header needs the size first
  if (options.pszOutput) std::snprintf(target, sizeof target, "%s", options.pszOutput);
  if (!options.pOutput) {
    if (Failure f = CheckTarget(target, in.stat(), replace); f.e != JobError::None) return f;
  }

  const uint32_t size = in.size();
  s.modeCompress = true;
  if (status) status->Change(index, kStatMax, 0, ChunkCount(size) + 5);

  s.srclen = size;
  s.nSrcLeft = size;
  s.currOptim = 0;
  if (!Analyze(s)) return TransportFailure(s);
  s.srclen = size;

  PendingOutput out;
  if (options.pOutput) {
    s.dst = options.pOutput;
  } else {
    if (Failure f = out.Create(target); f.e != JobError::None) return f;
    s.dst = out.file();
  }
  header.nFilterMode = s.currOptim;
  header.nSize = size;
  errno = 0;
  if (!WriteHeader(s.dst, header)) return {WriteErrorFrom(errno), errno};
  s.dstlen += header.HeaderSize();

  if (s.bStreamReady) {
    // The filter trials compressed the whole file already. The step of the read the pass would
    // have made is still counted, so the bar ends where it always has.
    ++s.progress;
    if (status) status->Change(index, kStatValue, s.progress, -1);
  } else {
    ReadSrc(s, 1);
    if (Compress(s) != 1) return s.bFailed ? TransportFailure(s) : Failure{JobError::NoMemory, 0};
  }
  WriteDst(s);
  if (s.bFailed) return TransportFailure(s);
  return Finish(out, in, options, replace);
}

Failure ExpandFile(ProcState& s, InputFile& in, const char* path, const JobOptions& options, bool replace,
                   ProcStatus* status, long index, uint32_t& expandedSize, uint32_t& containerSize,
                   char (&target)[zdx::kPathMax]) {
  ContainerHeader header;
  if (JobError e = ReadHeader(in.file(), header); e != JobError::None) return {e, 0};
  // A check, or output to a stream, has no output name to make.
  const bool toFile = !options.bVerifyOnly && !options.pOutput;
  if (toFile) {
    if (options.pszOutput) {
      std::snprintf(target, sizeof target, "%s", options.pszOutput);
    } else if (JobError e = MakeExpandedName(path, header, target); e != JobError::None) {
      return {e, 0};
    }
    if (Failure f = CheckTarget(target, in.stat(), replace); f.e != JobError::None) return f;
  }

  s.modeCompress = false;
  s.currOptim = header.nFilterMode;
  if (in.IsStream()) {
    // Read up to the end, whatever it holds; the expander stops at the stream's end marker.
    s.bSrcToEnd = true;
    s.srclen = UINT32_MAX;
    s.nSrcLeft = UINT64_MAX;
    if (status) status->Change(index, kStatMax, 0, 0);  // no known end
  } else {
    s.srclen = in.size() - header.HeaderSize();
    s.nSrcLeft = s.srclen;
    if (status) status->Change(index, kStatMax, 0, ChunkCount(s.srclen));
  }
  // Room for one byte more than the header promises, so that a stream that decodes to more
  // is noticed instead of being cut silently.
  s.dstlen = header.nSize == UINT32_MAX ? header.nSize : header.nSize + 1;
  s.bFirstWrite = true;

  PendingOutput out;
  if (options.bVerifyOnly) {
    s.bDiscardOutput = true;
  } else if (options.pOutput) {
    s.dst = options.pOutput;
  } else {
    if (Failure f = out.Create(target); f.e != JobError::None) return f;
    s.dst = out.file();
  }

  ReadSrc(s, 0);
  CodecError why = CodecError::None;
  if (Extract(s, &why) != 1) {
    if (s.bFailed) return TransportFailure(s);
    return {why == CodecError::NoMemory ? JobError::NoMemory : JobError::Damaged, 0};
  }
  if (s.bFailed) return TransportFailure(s);
  if (s.dstcur != header.nSize) return {JobError::SizeMismatch, 0};
  WriteDst(s);
  if (s.bFailed) return TransportFailure(s);
  expandedSize = header.nSize;
  containerSize = static_cast<uint32_t>(std::min<uint64_t>(uint64_t{header.HeaderSize()} + s.srccur, UINT32_MAX));
  return options.bVerifyOnly ? Failure{} : Finish(out, in, options, replace);
}

Request* RequestAt(CStructArray* array, long index) { return array->At<Request>(index); }

}  // namespace

void Process(CStructArray* array, long index, CXLock* lock, ProcStatus* status, const JobOptions& options,
             unsigned char* buff1, unsigned char* buff2) {
  ProcState s;
  s.reqindex = static_cast<int32_t>(index);
  s.preqstat = status;
  s.pbStop = options.pbStop;
  s.Reset(buff1, buff2);

  Request req;
  lock->Lock();
  req = *RequestAt(array, index);
  RequestAt(array, index)->SetState(kStateProcess);
  lock->Unlock();
  if (status) status->Change(index, kStatRow, -1, -1);

  InputFile in;
  Failure fail{options.nInputFd >= 0 ? in.Adopt(options.nInputFd) : in.Open(req.szPath), 0};
  if (fail.e != JobError::None) fail.err = in.error();
  const bool replace = options.bReplace || req.bReplace != 0;
  char target[zdx::kPathMax] = {};
  int32_t state = kStateError;
  uint32_t dstSize = 0;
  uint32_t srcSize = 0;  // of a stream: the container's bytes, as far as the expander took them
  const bool expand = options.nDirection == JobDirection::Expand ||
                      (options.nDirection == JobDirection::ByName && IsContainerPath(req.szPath));
  if (fail.e == JobError::None) {
    s.src = in.file();
    if (expand) {
      fail = ExpandFile(s, in, req.szPath, options, replace, status, index, dstSize, srcSize, target);
      state = kStateExpanded;
    } else if (options.bVerifyOnly) {
      fail = {JobError::NotContainer, 0};
    } else {
      fail = CompressFile(s, in, req.szPath, options, replace, status, index, target);
      dstSize = s.dstlen;
      state = kStateCompressed;
    }
  }
  if (fail.e != JobError::None) {
    // An existing target is not a failure of the job: nothing was written, and the user may
    // ask for it to be replaced.
    state = fail.e == JobError::OutputExists ? kStateExists : kStateError;
    dstSize = 0;
  }

  lock->Lock();
  Request* r = RequestAt(array, index);
  if (fail.e == JobError::None) r->SetSrcSize(in.IsStream() ? srcSize : in.size());
  r->SetDstSize(dstSize);
  r->SetReason(static_cast<int32_t>(fail.e));
  r->SetSysError(fail.err);
  std::memcpy(r->szTarget, target, sizeof target);
  r->SetFinalState(state);
  lock->Unlock();
  if (status) status->Change(index, kStatRow, -1, -1);
}

void Process(CStructArray* array, long index, CXLock* lock, ProcStatus* status) {
  Process(array, index, lock, status, JobOptions{}, pbuff1, pbuff2);
}

unsigned char ProcessThrd(void* arg) {
  const JobOptions options = arg ? *static_cast<const JobOptions*>(arg) : JobOptions{};
  for (;;) {
    long found = -1;
    const bool stop = options.pbStop && options.pbStop->load();
    g_lock.Lock();
    for (long i = 0; i < g_requests.nCount; ++i) {
      Request* r = RequestAt(&g_requests, i);
      if (r->State() != kStateWait) continue;
      if (!stop) {
        found = i;
        break;
      }
      // Stopped: the request is left unprocessed, and its row says so.
      r->SetReason(static_cast<int32_t>(JobError::Stopped));
      r->SetFinalState(kStateError);
      g_lock.Unlock();
      g_stat.Change(i, kStatRow, -1, -1);
      g_lock.Lock();
    }
    g_lock.Unlock();
    if (found < 0) return 1;
    Process(&g_requests, found, &g_lock, &g_stat, options, pbuff1, pbuff2);
  }
}
