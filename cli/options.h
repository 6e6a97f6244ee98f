// zdx's command line: every option, declared once, and what a command line asks for.
#pragma once

#include <vector>

#include "jobs/job.h"

namespace zdx::cli {

inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;
inline constexpr int kExitUsage = 2;

struct Options {
  bool toStdout = false;
  bool force = false;
  bool test = false;
  bool list = false;
  bool quiet = false;
  bool verbose = false;
  bool recursive = false;
  bool remove = false;
  JobDirection direction = JobDirection::ByName;
  const char* output = nullptr;
  int outputFd = -1;  // -o named a descriptor of this process other than standard output's
  unsigned threads = 0;
};

// Reads the command line into `options` and `files` ("-" when none is given). Returns -1 to go
// on, or the exit status to end with: kExitOk after --help or --version (printed), kExitUsage
// after a usage error (told on standard error).
int ParseArgs(int argc, char** argv, Options& options, std::vector<const char*>& files);

}  // namespace zdx::cli
