// `zdx -l`: what one container's header says, read without expanding the stream, and the lines
// of the table that shows it. Kept apart from the command's main file so that the fuzz target of
// the listing runs exactly what the command prints.
#pragma once

#include <cstdint>
#include <string>

#include "jobs/container.h"
#include "jobs/errors.h"

namespace zdx::cli {

// "57 B", or "10485760 (10.0 MiB)" from 1 KiB on.
std::string FormatSize(uint64_t n);

// A header's filter mode by name.
const char* FilterName(unsigned mode);

// One container as the listing sees it.
struct ListedFile {
  Failure failure;              // why it cannot be listed (the input's error number with it)
  uint64_t nContainerSize = 0;  // the file's size
  ContainerHeader header;
};

// Opens `path` as a job opens its input and reads the header.
ListedFile ReadListing(const char* path);

// One line of the table, newline included: the titles, a file or the totals.
std::string ListLine(const std::string& compressed, const std::string& original, const std::string& ratio,
                     const char* filter, const char* ext, const char* name);

// The line of a file that ReadListing read without failure, shown under `name`.
std::string ListFileLine(const ListedFile& file, const char* name);

}  // namespace zdx::cli
