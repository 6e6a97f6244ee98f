// The containers of a file, one after another, found without expanding them: for `zdx -l`.
#pragma once

#include <cstdint>
#include <vector>

#include "jobs/container.h"
#include "jobs/errors.h"

struct ContainerEntry {
  ContainerHeader header;
  uint64_t nBytes = 0;  // the container's own bytes, header included
};

struct ContainerList {
  Failure failure;           // why the file cannot be listed (the system's error number with it)
  uint64_t nFileSize = 0;    // the file's size
  std::vector<ContainerEntry> containers;  // every one read before a failure
  uint64_t TotalSize() const;  // the sum of the headers' sizes, at most UINT64_MAX
};

// Opens `path` as a job opens its input and reads every container's header, decoding each stream
// only as far as its end (no expansion, no checksum): a file's totals cost about a third of a
// check. Fails as a check would on a bad header (NotContainer for the first, TrailingData for bytes
// after a whole container that start no other one) and with Damaged where a stream cannot be
// read to its end.
ContainerList ScanContainers(const char* path);
