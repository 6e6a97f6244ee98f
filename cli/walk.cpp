/*
 * Gathers the files that -r takes under a folder, going into subfolders and checking each entry
 * with lstat, so symbolic links are never followed. Each file is then kept or skipped by the job's
 * mode.
 */
#include "cli/walk.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "cli/report.h"
#include "jobs/container.h"

namespace zdx::cli {

namespace {

// True when -r takes this regular file: -d and -t take only containers, -z only other files.
bool WantedByWalk(const char* path, const Options& options) {
  // Test and list take only containers, whatever the direction. Otherwise the direction decides,
  // and with no direction every file is taken.
  if (options.test || options.list || options.direction == JobDirection::Expand) return IsContainerPath(path);
  if (options.direction == JobDirection::Compress) return !IsContainerPath(path);
  return true;
}

}  // namespace

bool Walk(const std::string& dir, const Options& options, std::vector<std::string>& out) {
  DIR* d = ::opendir(dir.c_str());
  if (!d) {
    SystemError(dir.c_str(), "cannot open folder", errno);
    return false;
  }
  std::vector<std::string> names;
  // readdir returns null both at the end and on an error, so only a changed errno tells them
  // apart.
  errno = 0;
  while (const dirent* e = ::readdir(d)) {
    if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) names.emplace_back(e->d_name);
  }
  // Saved before closedir, which may set errno itself.
  const int readErr = errno;
  ::closedir(d);
  if (readErr != 0) {
    SystemError(dir.c_str(), "cannot read folder", readErr);
    return false;
  }
  std::sort(names.begin(), names.end());
  bool ok = true;
  // With "a/" or "a", a name "x" becomes "a/x".
  const std::string prefix = dir.ends_with('/') ? dir : dir + '/';
  for (const std::string& n : names) {
    const std::string path = prefix + n;
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
      SystemError(path.c_str(), "cannot read", errno);
      ok = false;
    } else if (S_ISDIR(st.st_mode)) {
      // A failed subfolder marks the result failed, but the remaining names are still walked.
      ok &= Walk(path, options, out);
    } else if (!S_ISREG(st.st_mode)) {
      if (options.verbose) Message(path, std::string("skipped: ") + (S_ISLNK(st.st_mode) ? "symbolic link" : "not a regular file"));
    } else if (!WantedByWalk(path.c_str(), options)) {
      if (options.verbose) {
        Message(path, std::string("skipped: ") + (IsContainerPath(path.c_str()) ? "already a .zdx file" : "not a .zdx file"));
      }
    } else {
      out.push_back(path);
    }
  }
  return ok;
}

}  // namespace zdx::cli
