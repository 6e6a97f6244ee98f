#include "cli/listing.h"

#include <cstdio>

#include "support/terminal_text.h"
#include "jobs/ratio.h"

namespace zdx::cli {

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
  if (file.nContainers == 0) return {};
  const ContainerHeader& first = file.first;
  const char* filter = file.bMixedFilters ? "mixed" : FilterName(first.nFilterMode);
  return ListLine(FormatSize(file.nFileSize), FormatSize(file.nTotalSize), RatioText(file.nFileSize, file.nTotalSize),
                  filter, first.nExtLen ? first.szExt : "-", name);
}

std::string ListContainerLine(const ContainerEntry& entry, uint64_t number, const char* name) {
  const ContainerHeader& h = entry.header;
  return ListLine(FormatSize(entry.nBytes), FormatSize(h.nSize), RatioText(entry.nBytes, h.nSize),
                  FilterName(h.nFilterMode), h.nExtLen ? h.szExt : "-",
                  std::string(name) + " (container " + std::to_string(number) + ")");
}

}  // namespace zdx::cli
