#include "jobs/process.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "codec/codec.h"
#include "jobs/analyze.h"
#include "jobs/container.h"
#include "jobs/input.h"
#include "jobs/mailbox.h"
#include "jobs/output.h"
#include "jobs/procstate.h"
#include "jobs/requests.h"

unsigned char* pbuff1 = nullptr;
unsigned char* pbuff2 = nullptr;

namespace {

// A failure recorded by the chunk transport, with its error number.
Failure TransportFailure(const ProcState& s) { return {s.nError, s.nSysError}; }

// The output name the caller gave, when it fits the path buffer: a longer one is refused, never
// cut short into the name of some other file.
JobError TakeOutputName(const char* name, char (&target)[zdx::kPathMax]) {
  const size_t n = std::strlen(name);
  if (n >= sizeof target) return JobError::NameTooLong;
  std::memcpy(target, name, n + 1);
  return JobError::None;
}

// Completes a job's output: flushes a stream, or moves the temporary file to its target.
Failure Finish(PendingOutput& out, const InputFile& in, const JobOptions& options, bool replace) {
  if (!options.pOutput) return out.Commit(in.stat(), replace);
  errno = 0;
  if (std::fflush(options.pOutput) != 0) return {WriteErrorFrom(errno), errno};
  return {};
}

// Chunks of n bytes, rounded up: counted in 64 bits, so that a size near or over 4 GiB does not
// wrap to a small count.
int64_t ChunkCount(uint64_t n) { return static_cast<int64_t>(n / zdx::kChunkSize + (n % zdx::kChunkSize != 0)); }

Failure CompressFile(ProcState& s, InputFile& in, const char* path, const JobOptions& options, bool replace,
                     ProcStatus* status, long index, char (&target)[zdx::kPathMax]) {
  ContainerHeader header;
  if (JobError e = MakeCompressedName(path, target, header); e != JobError::None) return {e, 0};
  if (in.IsStream()) return {JobError::NotRegularFile, 0};  // the header needs the size first
  if (options.pszOutput) {
    if (JobError e = TakeOutputName(options.pszOutput, target); e != JobError::None) return {e, 0};
  }
  if (!options.pOutput) {
    if (Failure f = CheckTarget(target, in.stat(), replace); f.e != JobError::None) return f;
  }

  const uint64_t size = in.size();
  s.modeCompress = true;
  if (status) status->Change(index, kStatMax, 0, ProgressPostValue(ChunkCount(size) + 5));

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
    s.AdvanceProgress();
  } else {
    ReadSrc(s, 1);
    if (Compress(s) != 1) return s.bFailed ? TransportFailure(s) : Failure{JobError::NoMemory, 0};
  }
  WriteDst(s);
  if (s.bFailed) return TransportFailure(s);
  return Finish(out, in, options, replace);
}

Failure ExpandFile(ProcState& s, InputFile& in, const char* path, const JobOptions& options, bool replace,
                   ProcStatus* status, long index, uint64_t& expandedSize, uint64_t& containerSize,
                   char (&target)[zdx::kPathMax]) {
  ContainerHeader header;
  if (JobError e = ReadHeader(in.file(), header); e != JobError::None) return {e, 0};
  // A check, or output to a stream, has no output name to make.
  const bool toFile = !options.bVerifyOnly && !options.pOutput;
  if (toFile) {
    if (options.pszOutput) {
      if (JobError e = TakeOutputName(options.pszOutput, target); e != JobError::None) return {e, 0};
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
    s.srclen = UINT64_MAX;
    s.nSrcLeft = UINT64_MAX;
    if (status) status->Change(index, kStatMax, 0, 0);  // no known end
  } else {
    s.srclen = in.size() - header.HeaderSize();
    s.nSrcLeft = s.srclen;
    if (status) status->Change(index, kStatMax, 0, ProgressPostValue(ChunkCount(s.srclen)));
  }
  // Room for one byte more than the header promises, so that a stream that decodes to more
  // is noticed instead of being cut silently.
  s.dstlen = header.nSize == UINT64_MAX ? header.nSize : header.nSize + 1;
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
  containerSize = header.HeaderSize() + s.srccur;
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
  s.pnCancel = options.pnCancel;
  s.Reset(buff1, buff2);

  Request req;
  {
    CXLock guard(lock);
    req = *RequestAt(array, index);
    RequestAt(array, index)->SetState(kStateProcess);
  }
  if (status) status->Change(index, kStatRow, -1, -1);

  InputFile in;
  Failure fail{options.nInputFd >= 0 ? in.Adopt(options.nInputFd) : in.Open(req.szPath), 0};
  if (fail.e != JobError::None) fail.err = in.error();
  const bool replace = options.bReplace || req.bReplace != 0;
  char target[zdx::kPathMax] = {};
  int32_t state = kStateError;
  uint64_t dstSize = 0;
  uint64_t srcSize = 0;  // of a stream: the container's bytes, as far as the expander took them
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

  {
    CXLock guard(lock);
    Request* r = RequestAt(array, index);
    if (fail.e == JobError::None) r->SetSrcSize(in.IsStream() ? srcSize : in.size());
    r->SetDstSize(dstSize);
    r->SetReason(static_cast<int32_t>(fail.e));
    r->SetSysError(fail.err);
    std::memcpy(r->szTarget, target, sizeof target);
    r->SetFinalState(state);
  }
  if (status) status->Change(index, kStatRow, -1, -1);
}

void Process(CStructArray* array, long index, CXLock* lock, ProcStatus* status) {
  Process(array, index, lock, status, JobOptions{}, pbuff1, pbuff2);
}

unsigned char ProcessThrd(void* arg) {
  const JobOptions options = arg ? *static_cast<const JobOptions*>(arg) : JobOptions{};
  for (long from = 0;;) {
    const bool stop = options.pbStop && options.pbStop->load();
    long found = -1;
    {
      CXLock guard(&g_lock);
      for (long i = from; i < g_requests.nCount; ++i) {
        Request* r = RequestAt(&g_requests, i);
        if (r->State() != kStateWait) continue;
        found = i;
        if (stop) {
          // Stopped: the request is left unprocessed, and its row says so.
          r->SetReason(static_cast<int32_t>(JobError::Stopped));
          r->SetFinalState(kStateError);
        }
        break;
      }
    }
    if (found < 0) return 1;
    if (stop) {
      g_stat.Change(found, kStatRow, -1, -1);
      from = found + 1;  // the stop holds: the rest of the list is only marked
      continue;
    }
    Process(&g_requests, found, &g_lock, &g_stat, options, pbuff1, pbuff2);
    from = 0;
  }
}
