// zdx: the command-line face of the Zendrix engine. Each FILE is one job, run by the same job
// driver as the desktop app: a ".zdx" file is expanded, any other file compressed beside it.
// It behaves as the usual Unix compressors do: standard input and output, -c, -d, -k, -o, -r.
//
// This file holds the process's own concerns: the locale, the signals and the exit status.
// cli/options.* reads the command line, cli/walk.* the folders of -r, cli/listing.* prints -l's
// table, cli/run.* runs the jobs and tells their outcomes, cli/progress.* draws the progress line
// and cli/streams.* knows standard input and output.
#include <langinfo.h>
#include <malloc.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "cli/listing.h"
#include "cli/options.h"
#include "cli/progress.h"
#include "cli/run.h"
#include "cli/walk.h"
#include "jobs/tempfiles.h"

namespace {

using namespace zdx::cli;

// What the signal handler must reach: the named temporary outputs of the jobs at work. (Outputs
// are unnamed files where the file system allows, which need nothing.)
TempFileList g_tempFiles;

constexpr int kFatalSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};

// Removes every temporary file, erases the progress line, then ends the process by the same
// signal, so that the caller sees how it ended (a shell reports 128 + the signal's number).
void OnFatalSignal(int sig) {
  g_tempFiles.RemoveAll();
  EraseProgressLineForSignal();
  ::signal(sig, SIG_DFL);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, sig);
  pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
  ::raise(sig);
  ::_exit(128 + sig);
}

void OnResize(int) { NoteTerminalResized(); }

void InstallSignalHandlers() {
  struct sigaction sa {};
  sa.sa_handler = OnFatalSignal;
  sigemptyset(&sa.sa_mask);
  for (int sig : kFatalSignals) sigaddset(&sa.sa_mask, sig);  // one cleanup at a time
  for (int sig : kFatalSignals) {
    struct sigaction old {};
    // A signal that the caller ignores (nohup, a background job) stays ignored.
    if (::sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
    ::sigaction(sig, &sa, nullptr);
  }
  struct sigaction winch {};
  winch.sa_handler = OnResize;
  winch.sa_flags = SA_RESTART;
  sigemptyset(&winch.sa_mask);
  ::sigaction(SIGWINCH, &winch, nullptr);
}

// The exit status, once standard output is known to have taken everything printed to it. A
// failure that a job has told already is not told again.
int Finish(bool allOk, bool stdoutFailureTold) {
  errno = 0;
  const bool flushed = std::fflush(stdout) == 0;
  const int err = errno;
  if (!flushed || std::ferror(stdout)) {
    if (!stdoutFailureTold) {
      std::fprintf(stderr, "zdx: cannot write to standard output%s%s\n", err ? ": " : "", err ? std::strerror(err) : "");
    }
    return kExitFailed;
  }
  return allOk ? kExitOk : kExitFailed;
}

}  // namespace

int main(int argc, char** argv) {
  // Names are measured in terminal columns: wcwidth needs a UTF-8 character type, which the
  // user's locale gives, or, in a plain C locale, the C library's own UTF-8 one.
  if (!std::setlocale(LC_CTYPE, "") || std::strcmp(nl_langinfo(CODESET), "UTF-8") != 0) {
    std::setlocale(LC_CTYPE, "C.UTF-8");
  }
  Options options;
  std::vector<const char*> args;
  if (const int status = ParseArgs(argc, argv, options, args); status >= 0) return status;

  InstallSignalHandlers();
  // The codec's work areas are obtained and released per file and per filter trial, some on
  // worker threads. Kept in the allocator for the next file instead of going back to the system
  // each time, they are not faulted in afresh: a run over 100 files of 10 KB took 17,600 page
  // faults and a fifth of its time in the system, and takes 1,500. zdx ends when its files are
  // done, so what it keeps is never more than one file's work memory per thread.
  mallopt(M_MMAP_THRESHOLD, 64 * 1024 * 1024);
  mallopt(M_TRIM_THRESHOLD, 256 * 1024 * 1024);

  // The inputs, with -r's folders replaced by the files in them.
  bool allOk = true;
  std::vector<std::string> files;
  for (const char* a : args) {
    struct stat st {};
    if (options.recursive && std::strcmp(a, "-") != 0 && ::lstat(a, &st) == 0 && S_ISDIR(st.st_mode)) {
      allOk &= Walk(a, options, files);
    } else {
      files.emplace_back(a);
    }
  }

  if (options.list) {
    allOk &= ListFiles(files, options.quiet, options.verbose);
    return Finish(allOk, false);
  }
  const RunResult run = RunFiles(files, options, g_tempFiles);
  return Finish(allOk && run.allOk, run.stdoutFailureTold);
}
