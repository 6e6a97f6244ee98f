#include "cli/listing.h"

#include <cstdio>

#include "cli/text.h"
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

ContainerList ReadListing(const char* path) { return ScanContainers(path); }

std::string ListLine(const std::string& compressed, const std::string& original, const std::string& ratio,
                     const char* filter, const char* ext, std::string_view name) {
  // As printf's "%22s %22s %8s  %-13s  %-9s  %s\n": padded to the width, never cut.
  auto right = [](const std::string& s, size_t width) {
    return s.size() < width ? std::string(width - s.size(), ' ') + s : s;
  };
  auto left = [](const std::string& s, size_t width) {
    return s.size() < width ? s + std::string(width - s.size(), ' ') : s;
  };
  return right(compressed, 22) + ' ' + right(original, 22) + ' ' + right(ratio, 8) + "  " + left(filter, 13) + "  " +
         left(Escaped(ext), 9) + "  " + Escaped(name) + '\n';
}

namespace {

std::string EntryLine(const ContainerEntry& c, std::string_view name) {
  const ContainerHeader& h = c.header;
  return ListLine(FormatSize(c.nBytes), FormatSize(h.nSize), RatioText(c.nBytes, h.nSize), FilterName(h.nFilterMode),
                  h.nExtLen ? h.szExt : "-", name);
}

}  // namespace

std::string ListFileLine(const ContainerList& file, const char* name) {
  if (file.containers.empty()) return {};
  const ContainerHeader& first = file.containers.front().header;
  std::string_view filter = FilterName(first.nFilterMode);
  for (const ContainerEntry& c : file.containers) {
    if (FilterName(c.header.nFilterMode) != filter) filter = "mixed";
  }
  const uint64_t original = file.TotalSize();
  return ListLine(FormatSize(file.nFileSize), FormatSize(original), RatioText(file.nFileSize, original),
                  std::string(filter).c_str(), first.nExtLen ? first.szExt : "-", name);
}

std::string ListContainerLines(const ContainerList& file, const char* name) {
  if (file.containers.size() < 2) return {};
  std::string lines;
  const size_t n = file.containers.size();
  for (size_t i = 0; i < n; ++i) {
    lines += EntryLine(file.containers[i], std::string(name) + " (" + std::to_string(i + 1) + "/" + std::to_string(n) + ")");
  }
  return lines;
}

}  // namespace zdx::cli
