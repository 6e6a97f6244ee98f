#include "jobs/job.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "codec/codec.h"
#include "jobs/analyze.h"
#include "jobs/container.h"
#include "jobs/input.h"
#include "jobs/mailbox.h"
#include "jobs/output.h"
#include "jobs/procstate.h"

bool ChunkBuffers::Allocate() {
  storage_.reset(new (std::nothrow) unsigned char[2 * static_cast<size_t>(zdx::kChunkSize)]);
  pbuff1 = storage_.get();
  pbuff2 = storage_ ? storage_.get() + zdx::kChunkSize : nullptr;
  return storage_ != nullptr;
}

namespace {

// A failure recorded by the chunk transport, with its error number.
Failure TransportFailure(const ProcState& s) { return {s.nError, s.nSysError}; }

// What a job ends with, besides its state.
struct Outcome {
  Failure fail;
  uint64_t srcSize = 0;  // of a stream: the bytes it held, as far as the job took them
  uint64_t dstSize = 0;
  std::string target;    // the output the job wrote or would have written
  std::string madeFrom;  // MadeThisRun: the input whose output the target is
  bool bNewFile = false; // the output is a new file, `made`
  struct stat made {};
};

// Where a job's output goes: a new file that becomes the target only on success, a device or
// pipe that the caller named and that is written as it is, or a stream of the caller's.
class Sink {
 public:
  // `tempFiles`: where a named temporary output is listed for a signal handler.
  explicit Sink(TempFileList* tempFiles) : pending_(tempFiles) {}
  ~Sink() {
    if (own_ && file_) std::fclose(file_);
  }
  Sink(const Sink&) = delete;
  Sink& operator=(const Sink&) = delete;

  Failure ToNewFile(const std::string& target) {
    if (Failure f = pending_.Create(target.c_str()); f.e != JobError::None) return f;
    file_ = pending_.file();
    newFile_ = true;
    return {};
  }

  Failure IntoExisting(const std::string& target) {
    const int fd = ::open(target.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return {errno == ENAMETOOLONG ? JobError::NameTooLong : JobError::CreateOutput, errno};
    // The name was checked before it was opened: a regular file put there since (a link swapped
    // by someone else) is never written into, as a file that appears meanwhile is never replaced.
    struct stat st {};
    if (::fstat(fd, &st) != 0 || S_ISREG(st.st_mode)) {
      ::close(fd);
      return {JobError::OutputExists, EEXIST};
    }
    file_ = ::fdopen(fd, "wb");
    if (!file_) {
      const int err = errno;
      ::close(fd);
      return {JobError::CreateOutput, err};
    }
    own_ = true;
    return {};
  }

  void ToStream(std::FILE* f) { file_ = f; }

  std::FILE* file() const { return file_; }
  bool IsNewFile() const { return newFile_; }
  const PendingOutput& pending() const { return pending_; }

  // True when what was written can be written again in place: a regular file that is not
  // appended to (O_APPEND would put the rewrite at the end).
  bool CanRewrite() const {
    if (!file_) return false;
    if (newFile_) return true;
    const int fd = ::fileno(file_);
    struct stat st {};
    const int flags = ::fcntl(fd, F_GETFL);
    return ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && flags >= 0 && !(flags & O_APPEND) &&
           ::ftello(file_) >= 0;
  }

  // Completes the output: the new file is named, the others are flushed (and closed if ours).
  Failure Finish(const struct stat* like, int likeFd, bool replace, bool durable) {
    if (newFile_) return pending_.Commit(like, likeFd, replace, durable);
    errno = 0;
    if (std::fflush(file_) != 0) return {WriteErrorFrom(errno), errno};
    if (own_) {
      std::FILE* f = file_;
      file_ = nullptr;
      if (std::fclose(f) != 0) return {WriteErrorFrom(errno), errno};
    }
    return {};
  }

 private:
  PendingOutput pending_;
  std::FILE* file_ = nullptr;
  bool newFile_ = false;
  bool own_ = false;
};

// Chunks of n bytes, rounded up: counted in 64 bits, so that a size near or over 4 GiB does not
// wrap to a small count.
int64_t ChunkCount(uint64_t n) { return static_cast<int64_t>(n / zdx::kChunkSize + (n % zdx::kChunkSize != 0)); }

// The checks of a target named by the input or by the caller, and the sink they lead to.
// A target's name as the run's jobs compare them: its folder resolved (so that "a/../b.zdx" and
// "b.zdx" are one name), then its own name.
std::string ResolvedName(const std::string& target) {
  const size_t slash = target.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : target.substr(0, slash);
  const std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
  char resolved[PATH_MAX];
  if (!::realpath(folder.c_str(), resolved)) return target;
  return std::string(resolved) + "/" + name;
}

Failure OpenTarget(Sink& sink, const std::string& target, const InputFile& in, const JobOptions& options,
                   bool replace, bool replaceOwn, std::string& madeFrom) {
  // Jobs of a run at work side by side: this one's turn for the name, after the jobs before it.
  if (options.runOutputs && options.runOrder >= 0) {
    options.runOutputs->Claim(static_cast<uint64_t>(options.runOrder), ResolvedName(target));
  }
  TargetUse use = TargetUse::Create;
  if (Failure f = CheckTarget(target.c_str(), in.stat(), replace, options.outputPath != nullptr && !options.bOutputAsDerived, options.runOutputs,
                              replaceOwn, &use, &madeFrom);
      f.e != JobError::None) {
    return f;
  }
  return use == TargetUse::WriteInto ? sink.IntoExisting(target) : sink.ToNewFile(target);
}

// Copies the rest of `from` to `to` through `buffer` (kChunkSize bytes). Counts into `copied`.
Failure CopyRest(std::FILE* from, std::FILE* to, unsigned char* buffer, uint64_t& copied, bool fromOutput) {
  for (;;) {
    errno = 0;
    const size_t got = std::fread(buffer, 1, zdx::kChunkSize, from);
    if (got == 0) {
      if (!std::ferror(from)) return {};
      const int err = errno;
      return fromOutput ? Failure{WriteErrorFrom(err), err} : Failure{JobError::ReadInput, err};
    }
    errno = 0;
    if (std::fwrite(buffer, 1, got, to) != got) return {WriteErrorFrom(errno), errno};
    copied += got;
  }
}

Failure Complete(Sink& sink, const InputFile& in, const JobOptions& options, bool replace, Outcome& out) {
  const bool durable = options.removeInput && !in.IsStream() && sink.IsNewFile();
  Failure f = sink.Finish(in.IsStream() ? nullptr : &in.stat(), ::fileno(in.file()), replace, durable);
  if (f.e == JobError::None && sink.IsNewFile()) {
    out.bNewFile = true;
    out.made = sink.pending().committed();
  }
  return f;
}

Failure CompressFile(ProcState& s, InputFile& in, const char* path, const JobOptions& options, bool replace,
                     bool replaceOwn, ProgressSink* progress, Outcome& out) {
  ContainerHeader header;
  if (JobError e = MakeCompressedName(path, out.target, header); e != JobError::None) return {e, 0};
  const bool stream = in.IsStream();
  Sink sink(options.tempFiles);
  if (options.outputStream) {
    sink.ToStream(options.outputStream);
  } else {
    if (options.outputPath) out.target = options.outputPath;
    if (Failure f = OpenTarget(sink, out.target, in, options, replace, replaceOwn, out.madeFrom); f.e != JobError::None) {
      return f;
    }
  }

  const uint64_t size = stream ? UINT64_MAX : in.size();
  s.modeCompress = true;
  s.bSrcToEnd = stream;
  if (progress) progress->Post(kStatMax, 0, stream ? 0 : ProgressPostValue(ChunkCount(size) + 5));

  s.SetLength(size);
  s.nSrcLeft = size;
  s.currOptim = 0;
  if (!Analyze(s)) return TransportFailure(s);
  if (!stream) s.SetLength(size);

  // The header: written now where its size is known or it can be written again at the end;
  // otherwise the stream waits in a spool and follows the header at the end.
  std::FILE* spool = nullptr;
  const bool rewrite = stream && sink.CanRewrite();
  const off_t headerAt = rewrite ? ::ftello(sink.file()) : 0;
  if (stream && !rewrite) {
    spool = OpenSpool();
    if (!spool) {
      const int err = errno;
      out.target = SpoolFolder();  // named in the reason: the user's TMPDIR, which may be unusable
      return {JobError::CreateSpool, err};
    }
    s.dst = spool;
  } else {
    s.dst = sink.file();
    header.nFilterMode = s.currOptim;
    header.nSize = stream ? 0 : size;  // a stream's is filled in below
    errno = 0;
    if (!WriteHeader(s.dst, header)) return {WriteErrorFrom(errno), errno};
  }
  struct SpoolCloser {
    std::FILE* f;
    ~SpoolCloser() {
      if (f) std::fclose(f);
    }
  } const closer{spool};
  s.nWritten += header.HeaderSize();
  // A write that fails before the header goes out failed on the spool, not on the output.
  auto failed = [&] {
    Failure f = TransportFailure(s);
    if (spool && (f.e == JobError::WriteOutput || f.e == JobError::DiskFull)) {
      f.e = JobError::WriteSpool;
      out.target = SpoolFolder();
    }
    return f;
  };

  if (s.bStreamReady) {
    // The filter trials compressed the whole input already. The step of the read the pass would
    // have made is still counted, so the bar ends where it always has.
    s.AdvanceProgress();
    WriteDst(s, s.pbuff2, s.nReady);
  } else {
    if (s.bFirstChunkKept) {
      // The stream's first chunk, as the pass would have read it.
      ForwardFilter(s, s.pbuff1, s.nChunkLen, true);
      s.AdvanceProgress();
    } else {
      ReadSrc(s, 1);
      if (s.Failed()) return failed();
    }
    if (zdx::Compress(s, s, s.threads) != zdx::CodecError::None) {
      return s.Failed() ? failed() : Failure{JobError::NoMemory, 0};
    }
    s.Drain();  // the stream's last, partly filled chunk
  }
  if (s.Failed()) return failed();

  if (stream) {
    out.srcSize = s.length();  // the stream has ended: its length is known
    header.nFilterMode = s.currOptim;
    header.nSize = s.length();
    std::FILE* const f = sink.file();
    errno = 0;
    if (rewrite) {
      const off_t end = ::ftello(f);
      if (end < 0 || std::fflush(f) != 0 || ::fseeko(f, headerAt, SEEK_SET) != 0 || !WriteHeader(f, header) ||
          std::fflush(f) != 0 || ::fseeko(f, end, SEEK_SET) != 0) {
        return {WriteErrorFrom(errno), errno};
      }
    } else {
      if (std::fflush(spool) != 0 || ::fseeko(spool, 0, SEEK_SET) != 0) {
        const int err = errno;
        out.target = SpoolFolder();
        return {JobError::WriteSpool, err};
      }
      if (!WriteHeader(f, header)) return {WriteErrorFrom(errno), errno};
      uint64_t copied = 0;
      if (Failure fail = CopyRest(spool, f, s.pbuff2, copied, true); fail.e != JobError::None) return fail;
    }
  }
  out.dstSize = s.nWritten;
  return Complete(sink, in, options, replace, out);
}

// The header reader's bytes: the job's source through the chunk transport, after one byte
// already taken from it (-1: none).
struct SourceBytes {
  ProcState* s;
  int first;
  static int Next(void* context) {
    auto& self = *static_cast<SourceBytes*>(context);
    if (self.first >= 0) {
      const int c = self.first;
      self.first = -1;
      return c;
    }
    return self.s->TakeByte();
  }
};

// The first header's bytes: read straight from the file, so that the output is created as soon
// as the header has been read (a pipe may take its time to fill the first chunk), and kept, for an
// input that turns out not to be a container.
struct FileBytes {
  std::FILE* f;
  unsigned char seen[zdx::kHeaderFixedSize + zdx::kMaxStoredExt] = {};
  size_t n = 0;
  static int Next(void* context) {
    auto& self = *static_cast<FileBytes*>(context);
    const int c = std::fgetc(self.f);
    if (c >= 0 && self.n < sizeof self.seen) self.seen[self.n++] = static_cast<unsigned char>(c);
    return c;
  }
};

// An input that is not a container, copied as it is: the bytes the header's reader took, then
// the rest.
Failure PassThrough(FileBytes& read, std::FILE* to, unsigned char* buffer, Outcome& out) {
  errno = 0;
  if (std::fwrite(read.seen, 1, read.n, to) != read.n) return {WriteErrorFrom(errno), errno};
  uint64_t copied = read.n;
  if (Failure f = CopyRest(read.f, to, buffer, copied, false); f.e != JobError::None) return f;
  errno = 0;
  if (std::fflush(to) != 0) return {WriteErrorFrom(errno), errno};
  out.srcSize = copied;
  out.dstSize = copied;
  return {};
}

Failure ExpandFile(ProcState& s, InputFile& in, const char* path, const JobOptions& options, bool replace,
                   bool replaceOwn, ProgressSink* progress, Outcome& out) {
  const bool stream = in.IsStream();
  ContainerHeader header;
  FileBytes first{in.file()};
  errno = 0;
  if (JobError e = ReadHeader(&FileBytes::Next, &first, header); e != JobError::None) {
    if (std::ferror(in.file())) return {JobError::ReadInput, errno};
    if (e == JobError::NotContainer && options.passThrough && options.outputStream) {
      return PassThrough(first, options.outputStream, s.pbuff2, out);
    }
    return {e, 0};
  }
  // A check, or output to a stream, has no output name to make.
  Sink sink(options.tempFiles);
  if (options.verifyOnly) {
    s.bDiscardOutput = true;
  } else if (options.outputStream) {
    sink.ToStream(options.outputStream);
  } else {
    if (options.outputPath) {
      out.target = options.outputPath;
    } else if (JobError e = MakeExpandedName(path, header, out.target); e != JobError::None) {
      return {e, 0};
    }
    if (Failure f = OpenTarget(sink, out.target, in, options, replace, replaceOwn, out.madeFrom); f.e != JobError::None) {
      return f;
    }
  }
  s.dst = sink.file();

  s.modeCompress = false;
  s.bSrcToEnd = stream;
  // (A file that grew since it was measured may hold more than its size says; it is read as far
  // as it was measured.)
  s.SetLength(stream ? UINT64_MAX : in.size() > header.HeaderSize() ? in.size() - header.HeaderSize() : 0);
  s.nSrcLeft = s.length();
  // A stream has no known end; the bar then counts what has been read.
  if (progress) progress->Post(kStatMax, 0, stream ? 0 : ProgressPostValue(ChunkCount(s.length())));
  ReadSrc(s, 0);
  if (s.Failed()) return TransportFailure(s);

  // One container after another, each with its own filter, into the one output.
  SourceBytes bytes{&s, -1};
  uint64_t total = 0;
  for (;;) {
    s.currOptim = header.nFilterMode;
    s.bFirstWrite = true;
    const uint64_t start = s.total();
    // Room for one byte more than the header promises, so that a stream that decodes to more
    // is noticed instead of being cut silently.
    s.SetLimit(header.nSize >= UINT64_MAX - start ? UINT64_MAX : start + header.nSize + 1);
    if (const zdx::CodecError why = zdx::Extract(s, s, s.threads); why != zdx::CodecError::None) {
      if (s.Failed()) return TransportFailure(s);
      return {why == zdx::CodecError::NoMemory ? JobError::NoMemory : JobError::Damaged, 0};
    }
    if (s.Failed()) return TransportFailure(s);
    if (s.total() - start != header.nSize) return {JobError::SizeMismatch, 0};
    // The container's last bytes go out with its own filter, before the next one's start.
    s.Drain();
    if (s.Failed()) return TransportFailure(s);
    total = header.nSize > UINT64_MAX - total ? UINT64_MAX : total + header.nSize;

    bytes.first = s.TakeByte();
    if (s.Failed()) return TransportFailure(s);
    if (bytes.first < 0) break;  // the end of the input
    if (JobError e = ReadHeader(&SourceBytes::Next, &bytes, header); e != JobError::None) {
      if (s.Failed()) return TransportFailure(s);
      return {e == JobError::NotContainer ? JobError::TrailingData : e, 0};
    }
    if (s.Failed()) return TransportFailure(s);  // a refill within the header failed
  }
  out.dstSize = total;
  out.srcSize = first.n + s.taken();
  return options.verifyOnly ? Failure{} : Complete(sink, in, options, replace, out);
}

// Removes the input whose output is complete, if its name is still the file that was read. A
// symbolic link is kept, as other compressors keep it: it is not the file, and /dev/stdin is one.
// The link is told in the system's words for a link that is not followed.
Failure RemoveInput(const char* path, const struct stat& read) {
  struct stat now {};
  if (::lstat(path, &now) != 0) return {JobError::RemoveInput, errno};
  if (S_ISLNK(now.st_mode)) return {JobError::RemoveInput, ELOOP};
  if (now.st_dev != read.st_dev || now.st_ino != read.st_ino) return {JobError::RemoveInput, 0};
  if (::unlink(path) != 0) return {JobError::RemoveInput, errno};
  return {};
}

}  // namespace

JobOutcome RunJob(const char* path, bool replaceOwn, const JobOptions& options, ChunkBuffers& buffers,
                  ProgressSink* progress, long index) {
  // Whatever happens, the run's later jobs may go on once this one has ended.
  struct RunTurn {
    RunOutputs* run;
    int64_t order;
    ~RunTurn() {
      if (run && order >= 0) run->End(static_cast<uint64_t>(order));
    }
  } const turn{options.runOutputs, options.runOrder};

  ProcState s(buffers.pbuff1, buffers.pbuff2);
  s.reqindex = static_cast<int32_t>(index);
  s.preqstat = progress;
  s.stopFlag = options.stopFlag;
  s.cancelIndex = options.cancelIndex;
  s.threads = options.threads;

  // A stream is taken only where the output is not named after the input (a check has none).
  const bool streams = options.streamInputs && (options.outputStream || options.outputPath || options.verifyOnly);
  InputFile in;
  Outcome out;
  out.fail = {options.inputFd >= 0 ? in.Adopt(options.inputFd) : in.Open(path, streams), 0};
  if (out.fail.e != JobError::None) out.fail.err = in.error();
  const bool replace = options.replace || replaceOwn;
  int32_t state = kStateError;
  const bool expand = options.direction == JobDirection::Expand ||
                      (options.direction == JobDirection::ByName && IsContainerPath(path));
  if (out.fail.e == JobError::None) {
    s.src = in.file();
    if (expand) {
      out.fail = ExpandFile(s, in, path, options, replace, replaceOwn, progress, out);
      state = kStateExpanded;
    } else if (options.verifyOnly) {
      out.fail = {JobError::NotContainer, 0};
    } else {
      out.fail = CompressFile(s, in, path, options, replace, replaceOwn, progress, out);
      state = kStateCompressed;
    }
  }
  // Outputs of this run, and the input that is to go once its output is safe.
  if (out.fail.e == JobError::None && out.bNewFile) {
    if (options.runOutputs) options.runOutputs->Add(out.made, path);
    if (options.removeInput && !in.IsStream()) out.fail = RemoveInput(path, in.stat());
  }
  if (out.fail.e != JobError::None && out.fail.e != JobError::RemoveInput) {
    // An existing target is not a failure of the job: nothing was written, and the user may
    // ask for it to be replaced.
    state = out.fail.e == JobError::OutputExists || out.fail.e == JobError::MadeThisRun ? kStateExists : kStateError;
    out.dstSize = 0;
  } else if (out.fail.e == JobError::RemoveInput) {
    state = kStateError;  // the output is complete and stays; the sizes say what it holds
  }

  JobOutcome outcome;
  outcome.nState = state;
  outcome.fail = out.fail;
  if (out.fail.e == JobError::None || out.fail.e == JobError::RemoveInput) {
    outcome.nSrcSize = in.IsStream() ? out.srcSize : in.size();
  }
  outcome.nDstSize = out.dstSize;
  outcome.target = std::move(out.target);
  outcome.madeFrom = std::move(out.madeFrom);
  return outcome;
}
