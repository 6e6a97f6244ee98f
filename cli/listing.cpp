/*
 * Builds the `zdx -l` table. ReadListing scans a file's container headers, and ListFileLine and
 * ListContainerLine turn a whole file or one container into a row through ListLine. ListFiles
 * walks the files, calling ListOne for each and sharing one ListTotals between the calls. The
 * title row is printed once, just before the first row that is printed, so a quiet run prints
 * none. Failures go to Message.
 */
#include "cli/listing.h"

#include <cstdio>

#include "cli/report.h"
#include "cli/streams.h"
#include "support/terminal_text.h"
#include "jobs/ratio.h"

namespace zdx::cli {

// Divides by 1024 until the value is under 1024 or the unit reaches TiB. For example, 10485760
// gives 10240 KiB, then 10.0 MiB. Larger sizes stay in TiB, such as "2048.0 TiB".
std::string FormatSize(uint64_t n) {
  char buf[48];
  if (n < 1024) {
    std::snprintf(buf, sizeof buf, "%llu B", static_cast<unsigned long long>(n));
    return buf;
  }
  const char* units[] = {"KiB", "MiB", "GiB", "TiB"};
  double v = double(n) / 1024.0;
  int u = 0;
  while (v >= 1024.0 && u < 3) {
    v /= 1024.0;
    ++u;
  }
  std::snprintf(buf, sizeof buf, "%llu (%.1f %s)", static_cast<unsigned long long>(n), v, units[u]);
  return buf;
}

// Only modes 2 to 5 have names; every other value, 0 and 1 included, reads "none".
const char* FilterName(unsigned mode) {
  switch (mode) {
    case 2: return "8-bit";
    case 3: return "16-bit";
    case 4: return "24-bit";
    case 5: return "stereo 16-bit";
    default: return "none";
  }
}

ContainerList ReadListing(const char* path, const ContainerVisitor& each) { return ScanContainers(path, each); }

std::string ListLine(const std::string& compressed, const std::string& original, const std::string& ratio,
                     const char* filter, const char* ext, std::string_view name) {
  // As printf's "%22s %22s %8s  %-13s  %-9s  %s\n": padded to the width, never cut.
  auto right = [](const std::string& s, size_t width) {
    // Pads by byte count; a cell longer than its width is kept whole, so the following columns
    // shift rather than the text being cut.
    return s.size() < width ? std::string(width - s.size(), ' ') + s : s;
  };
  auto left = [](const std::string& s, size_t width) {  // in columns: an extension may be wide
    const size_t columns = DisplayWidth(s);
    return columns < width ? s + std::string(width - columns, ' ') : s;
  };
  return right(compressed, 22) + ' ' + right(original, 22) + ' ' + right(ratio, 8) + "  " + left(filter, 13) + "  " +
         left(Escaped(ext), 9) + "  " + Escaped(name) + '\n';
}

std::string ListFileLine(const ContainerList& file, const char* name) {
  // A file with no containers gives an empty line, so nothing is printed for it.
  if (file.containers == 0) return {};
  const ContainerHeader& first = file.first;
  const char* filter = file.mixedFilters ? "mixed" : FilterName(first.nFilterMode);
  return ListLine(FormatSize(file.fileSize), FormatSize(file.totalSize), RatioText(file.fileSize, file.totalSize),
                  filter, first.nExtLen ? first.szExt : "-", name);
}

std::string ListContainerLine(const ContainerEntry& entry, uint64_t number, const char* name) {
  const ContainerHeader& h = entry.header;
  return ListLine(FormatSize(entry.bytes), FormatSize(h.nSize), RatioText(entry.bytes, h.nSize),
                  FilterName(h.nFilterMode), h.nExtLen ? h.szExt : "-",
                  std::string(name) + " (container " + std::to_string(number) + ")");
}

namespace {

struct ListTotals {
  bool title = false;
  unsigned fileCount = 0;
  uint64_t compressedBytes = 0;
  uint64_t originalBytes = 0;
};

// `zdx -l`: the containers of one file, without expanding them.
bool ListOne(const char* path, ListTotals& totals, bool quiet, bool verbose) {
  if (std::strcmp(path, "-") == 0) {
    Message(kStdinName, "--list needs a file, not standard input");
    return false;
  }
  // With -v, a file of several containers gets a line for each as it is found (the first's once
  // the second shows there are several), after the titles; the file's own line follows once all
  // are known.
  auto title = [&] {
    if (totals.title || quiet) return;
    std::fputs(ListLine("compressed", "original", "ratio", "filter", "extension", "name").c_str(), stdout);
    totals.title = true;
  };
  ContainerEntry first;
  // Holds back container 1. With three containers, number 2 prints the titles, then container 1,
  // then container 2, and number 3 prints container 3. A file with one container gets only its
  // file line.
  const ContainerList file = ReadListing(path, [&](const ContainerEntry& entry, uint64_t number) {
    if (!verbose || quiet) return;
    if (number == 1) {
      first = entry;
      return;
    }
    title();
    if (number == 2) std::fputs(ListContainerLine(first, 1, path).c_str(), stdout);
    std::fputs(ListContainerLine(entry, number, path).c_str(), stdout);
  });
  if (file.failure.e != JobError::None) {
    Request r;  // the same wording as a job's failure
    r.SetReason(static_cast<int32_t>(file.failure.e));
    r.SetSysError(file.failure.err);
    r.SetFinalState(kStateError);
    Message(path, RequestReasonText(r));
    return false;
  }
  // Totals count only files read without failure, quiet or not.
  ++totals.fileCount;
  totals.compressedBytes += file.fileSize;
  totals.originalBytes += file.totalSize;
  if (quiet) return true;
  title();
  std::fputs(ListFileLine(file, path).c_str(), stdout);
  return true;
}

}  // namespace

bool ListFiles(const std::vector<std::string>& files, bool quiet, bool verbose) {
  bool allOk = true;
  ListTotals totals;
  // `&=` rather than `&&` keeps listing the remaining files after one fails.
  for (const std::string& f : files) allOk &= ListOne(f.c_str(), totals, quiet, verbose);
  // The totals row needs two or more files that listed without failure. Three files with one
  // failure still give "total of 2 files".
  if (totals.fileCount > 1 && !quiet) {
    char label[40];
    std::snprintf(label, sizeof label, "total of %u files", totals.fileCount);
    std::fputs(ListLine(FormatSize(totals.compressedBytes), FormatSize(totals.originalBytes),
                        RatioText(totals.compressedBytes, totals.originalBytes), "", "", label)
                   .c_str(),
               stdout);
  }
  return allOk;
}

}  // namespace zdx::cli
