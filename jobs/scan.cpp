#include "jobs/scan.h"

#include <memory>
#include <new>

#include "codec/codec.h"
#include "jobs/input.h"
#include "jobs/procstate.h"

namespace {

int NextByte(void* s) { return GetChFromBuff1(*static_cast<ProcState*>(s)); }

}  // namespace

uint64_t ContainerList::TotalSize() const {
  uint64_t total = 0;
  for (const ContainerEntry& c : containers) total = c.header.nSize > UINT64_MAX - total ? UINT64_MAX : total + c.header.nSize;
  return total;
}

ContainerList ScanContainers(const char* path) {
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
      return failed(list.containers.empty() || e != JobError::NotContainer ? e : JobError::TrailingData);
    }
    CodecError why = CodecError::None;
    if (ScanStream(s, &why) != 1) return failed(why == CodecError::NoMemory ? JobError::NoMemory : JobError::Damaged);
    entry.nBytes = s.srccur - start;
    list.containers.push_back(entry);
    if (s.srccur >= s.srclen) return list;
  }
}
