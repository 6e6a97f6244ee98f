/*
 * Answers questions about paths before they are opened: whether a symlink leads to the file
 * standard output already is, which writable descriptor of this process a /dev or /proc path
 * names, and whether a path is a terminal.
 */
#include "cli/streams.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

namespace zdx::cli {

bool LeadsToStdout(const char* path) {
  struct stat link {}, target {}, out {};
  // Only a symlink counts, and it is compared by the device and inode of what it leads to.
  return ::lstat(path, &link) == 0 && S_ISLNK(link.st_mode) && ::stat(path, &target) == 0 &&
         ::fstat(STDOUT_FILENO, &out) == 0 && target.st_dev == out.st_dev && target.st_ino == out.st_ino;
}

int DescriptorNamed(std::string_view path) {
  int fd = -1;
  if (path == "/dev/stdout") {
    fd = STDOUT_FILENO;
  } else if (path == "/dev/stderr") {
    fd = STDERR_FILENO;
  } else {
    for (std::string_view prefix : {"/dev/fd/", "/proc/self/fd/"}) {
      if (!path.starts_with(prefix)) continue;
      const std::string_view digits = path.substr(prefix.size());
      // Six digits at most keeps stoi within int range; anything other than digits after the
      // prefix names no descriptor.
      if (digits.empty() || digits.size() > 6 || digits.find_first_not_of("0123456789") != std::string_view::npos) {
        return -1;
      }
      fd = std::stoi(std::string(digits));
    }
  }
  if (fd < 0) return -1;
  const int flags = ::fcntl(fd, F_GETFL);
  // A descriptor that is open read-only, or not open at all so that fcntl fails, gives -1.
  return flags >= 0 && (flags & O_ACCMODE) != O_RDONLY ? fd : -1;
}

bool IsTerminalPath(const char* path) {
  struct stat st {};
  if (::stat(path, &st) != 0 || !S_ISCHR(st.st_mode)) return false;
  // O_NONBLOCK stops open from waiting on the device, and O_NOCTTY keeps a terminal from becoming
  // this process's controlling one.
  const int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool tty = ::isatty(fd) != 0;
  ::close(fd);
  return tty;
}

}  // namespace zdx::cli
