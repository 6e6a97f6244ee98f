// Standard input and output, and the names that stand for them or for other open descriptors.
#pragma once

#include <string_view>

namespace zdx::cli {

// How standard input and output are named in messages and in a job.
inline constexpr char kStdinName[] = "(stdin)";
inline constexpr char kStdoutName[] = "(stdout)";

// True when `path` is a link that leads to standard output's own file (/dev/stdout, /dev/fd/1 when
// standard output is a file): it means standard output, not a name to put a new file at, which
// would replace the system's link.
bool LeadsToStdout(const char* path);

// The descriptor that `path` names, when it is one of this process's open for writing
// (/dev/stdout, /dev/stderr, /dev/fd/N, /proc/self/fd/N), or -1. Such a name is a way to say
// "write to that descriptor", as a shell's redirection to it does; a new file put at it would
// replace the system's link instead.
int DescriptorNamed(std::string_view path);

// True when `path` names a terminal device (opened only to ask).
bool IsTerminalPath(const char* path);

}  // namespace zdx::cli
