// The containers of a file, one after another, found without expanding them: for `zdx -l`.
#pragma once

#include <cstdint>
#include <functional>

#include "jobs/container.h"
#include "jobs/errors.h"

struct ContainerEntry {
  ContainerHeader header;
  uint64_t bytes = 0;  // the container's own bytes, header included
};

// What a file's containers add up to. Only totals are kept, so a file of millions of tiny
// containers costs no more memory than a file of one.
struct ContainerList {
  Failure failure;           // why the file cannot be listed (the system's error number with it)
  uint64_t fileSize = 0;    // the file's size
  uint64_t containers = 0;  // containers read whole before any failure
  ContainerHeader first;     // the first container's header (it names the output)
  uint64_t totalSize = 0;   // the sum of the headers' sizes, at most UINT64_MAX
  bool mixedFilters = false;  // not every container has the first one's filter mode
};

// Called for each container read whole, with its number from 1.
using ContainerVisitor = std::function<void(const ContainerEntry& entry, uint64_t number)>;

// Opens `path` as a job opens its input and reads every container's header, decoding each stream
// only as far as its end (no expansion, no checksum): a file's totals cost about a third of a
// check. Fails as a check would on a bad header (NotContainer for the first, TrailingData for bytes
// after a whole container that start no other one) and with Damaged where a stream cannot be
// read to its end.
ContainerList ScanContainers(const char* path, const ContainerVisitor& each = {});
