/*
 * Walks a file's containers in turn without expanding them. It opens the input and gives a
 * ProcState two chunk-sized buffers, then reads each header through NextByte and lets the codec
 * scan that stream to its end. Counts, sizes and the first header accumulate in the returned list,
 * and the visitor sees each entry with its one-based number. The first failure is stored in the
 * list and ends the walk.
 */
#include "jobs/scan.h"

#include <memory>
#include <new>

#include "codec/codec.h"
#include "jobs/input.h"
#include "jobs/procstate.h"

namespace {

// ReadHeader calls back with an opaque pointer, which here is always the ProcState.
int NextByte(void* s) { return static_cast<ProcState*>(s)->TakeByte(); }

}  // namespace

ContainerList ScanContainers(const char* path, const ContainerVisitor& each) {
  ContainerList list;
  InputFile in;
  if (JobError e = in.Open(path); e != JobError::None) {
    list.failure = {e, in.error()};
    return list;
  }
  list.fileSize = in.size();
  // nothrow turns a refused allocation into NoMemory instead of an exception.
  std::unique_ptr<unsigned char[]> buffers(new (std::nothrow) unsigned char[2 * zdx::kChunkSize]);
  if (!buffers) {
    list.failure = {JobError::NoMemory, 0};
    return list;
  }
  ProcState s(buffers.get(), buffers.get() + zdx::kChunkSize);
  s.src = in.file();
  s.SetLength(in.size());
  s.nSrcLeft = in.size();
  ReadSrc(s, 0);
  auto failed = [&](JobError e) {
    // An error already recorded in the state, with its errno, takes precedence over the caller's
    // code.
    list.failure = s.Failed() ? Failure{s.nError, s.nSysError} : Failure{e, 0};
    return list;
  };
  if (s.Failed()) return failed(JobError::ReadInput);
  for (;;) {
    const uint64_t start = s.taken();
    ContainerEntry entry;
    if (JobError e = ReadHeader(&NextByte, &s, entry.header); e != JobError::None) {
      // NotContainer means "not a container file" only for the first header; after one or more
      // containers it means leftover bytes, reported as TrailingData.
      return failed(list.containers == 0 || e != JobError::NotContainer ? e : JobError::TrailingData);
    }
    if (s.Failed()) return failed(JobError::ReadInput);  // a refill within the header failed
    if (const zdx::CodecError why = zdx::ScanStream(s); why != zdx::CodecError::None) {
      return failed(why == zdx::CodecError::NoMemory ? JobError::NoMemory : JobError::Damaged);
    }
    entry.bytes = s.taken() - start;
    if (list.containers == 0) list.first = entry.header;
    list.mixedFilters |= entry.header.nFilterMode != list.first.nFilterMode;
    const uint64_t size = entry.header.nSize;
    // Saturating sum: a total of UINT64_MAX-10 plus a size of 20 stays UINT64_MAX.
    list.totalSize = size > UINT64_MAX - list.totalSize ? UINT64_MAX : list.totalSize + size;
    ++list.containers;
    if (each) each(entry, list.containers);
    if (s.taken() >= s.length()) return list;
  }
}
