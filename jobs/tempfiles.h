// Temporary files that must not outlive the process: the output of the job in work and the
// command-line tool's copy of standard input. They are listed here so that a handler of SIGINT,
// SIGTERM, SIGHUP or SIGPIPE can remove them before the process ends.
#pragma once

// How many temporary files can be listed at once: one output per job in work plus the copy of
// standard input.
inline constexpr int kMaxTempFiles = 4;

// Lists `path` and returns its slot, or -1 when every slot is taken or the path is too long (the
// file is then still removed by its owner on every normal exit path, only not by a signal).
int ListTempFile(const char* path);

// Takes the file of `slot` (from ListTempFile; -1 is ignored) off the list, after its owner has
// renamed or removed it.
void UnlistTempFile(int slot);

// Removes every listed file. Calls nothing but unlink(2), so a signal handler may call it.
void RemoveListedTempFiles();
