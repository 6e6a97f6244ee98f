// `zdx -l`: what the containers of a file say, read without expanding them, and the lines of the
// table that shows them. Kept apart from the command's main file so that the fuzz target of the
// listing runs exactly what the command prints.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "jobs/scan.h"

namespace zdx::cli {

// "57 B", or "10485760 (10.0 MiB)" from 1 KiB on.
std::string FormatSize(uint64_t n);

// A header's filter mode by name.
const char* FilterName(unsigned mode);

// Opens `path` as a job opens its input and reads every container's header (jobs/scan.h),
// handing each to `each`.
ContainerList ReadListing(const char* path, const ContainerVisitor& each = {});

// One line of the table, newline included: the titles, a file or the totals. `name` is printed
// with its control characters escaped.
std::string ListLine(const std::string& compressed, const std::string& original, const std::string& ratio,
                     const char* filter, const char* ext, std::string_view name);

// The line of a file that ReadListing read without failure, shown under `name`: the whole file
// (its containers' filters, or "mixed"; the first container's extension, which names the output).
std::string ListFileLine(const ContainerList& file, const char* name);

// The line of one container of a file, "name (container 2)", for `-lv`.
std::string ListContainerLine(const ContainerEntry& entry, uint64_t number, const char* name);

// `zdx -l FILE...`: the table on standard output (titles, a line for each file and, for more than
// one, the totals; with `verbose` a line for each container of a file of several) and each
// failure on standard error. True when every file was listed.
bool ListFiles(const std::vector<std::string>& files, bool quiet, bool verbose);

}  // namespace zdx::cli
