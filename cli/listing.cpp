#include "cli/listing.h"

#include <cstdio>

#include "jobs/input.h"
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

ListedFile ReadListing(const char* path) {
  ListedFile f;
  InputFile in;
  JobError e = in.Open(path);
  if (e == JobError::None) e = ReadHeader(in.file(), f.header);
  f.failure = {e, in.error()};
  if (e == JobError::None) f.nContainerSize = in.size();
  return f;
}

std::string ListLine(const std::string& compressed, const std::string& original, const std::string& ratio,
                     const char* filter, const char* ext, const char* name) {
  // As printf's "%22s %22s %8s  %-13s  %-9s  %s\n": padded to the width, never cut.
  auto right = [](const std::string& s, size_t width) {
    return s.size() < width ? std::string(width - s.size(), ' ') + s : s;
  };
  auto left = [](const std::string& s, size_t width) {
    return s.size() < width ? s + std::string(width - s.size(), ' ') : s;
  };
  return right(compressed, 22) + ' ' + right(original, 22) + ' ' + right(ratio, 8) + "  " + left(filter, 13) + "  " +
         left(ext, 9) + "  " + name + '\n';
}

std::string ListFileLine(const ListedFile& file, const char* name) {
  const ContainerHeader& h = file.header;
  return ListLine(FormatSize(file.nContainerSize), FormatSize(h.nSize), RatioText(file.nContainerSize, h.nSize),
                  FilterName(h.nFilterMode), h.nExtLen ? h.szExt : "-", name);
}

}  // namespace zdx::cli
