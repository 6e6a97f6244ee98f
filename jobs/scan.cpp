#include "jobs/scan.h"

#include <memory>
#include <new>

#include "codec/codec.h"
#include "jobs/input.h"
#include "jobs/procstate.h"

namespace {

int NextByte(void* s) { return GetChFromBuff1(*static_cast<ProcState*>(s)); }

}  // namespace

ContainerList ScanContainers(const char* path, const ContainerVisitor& each) {
  ContainerList list;
  InputFile in;
  if (JobError e = in.Open(path); e != JobError::None) {
    list.failure = {e, in.error()};
    return list;
  }
  list.nFileSize = in.size();
  std::unique_ptr<unsigned char[]> buffers(new (std::nothrow) unsigned char[2 * zdx::kChunkSize]);
  if (!buffers) {
    list.failure = {JobError::NoMemory, 0};
    return list;
  }
  ProcState s;
  s.Reset(buffers.get(), buffers.get() + zdx::kChunkSize);
  s.src = in.file();
  s.srclen = s.nSrcLeft = in.size();
  ReadSrc(s, 0);
  auto failed = [&](JobError e) {
    list.failure = s.bFailed ? Failure{s.nError, s.nSysError} : Failure{e, 0};
    return list;
  };
  for (;;) {
    const uint64_t start = s.srccur;
    ContainerEntry entry;
    if (JobError e = ReadHeader(&NextByte, &s, entry.header); e != JobError::None) {
      return failed(list.nContainers == 0 || e != JobError::NotContainer ? e : JobError::TrailingData);
    }
    CodecError why = CodecError::None;
    if (ScanStream(s, &why) != 1) return failed(why == CodecError::NoMemory ? JobError::NoMemory : JobError::Damaged);
    entry.nBytes = s.srccur - start;
    if (list.nContainers == 0) list.first = entry.header;
    list.bMixedFilters |= entry.header.nFilterMode != list.first.nFilterMode;
    const uint64_t size = entry.header.nSize;
    list.nTotalSize = size > UINT64_MAX - list.nTotalSize ? UINT64_MAX : list.nTotalSize + size;
    ++list.nContainers;
    if (each) each(entry, list.nContainers);
    if (s.srccur >= s.srclen) return list;
  }
}
