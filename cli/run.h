// zdx's files: each one's checks, its job and its report. Several small files are at work at once,
// one thread each, as many as the thread setting allows; a large file, and anything that reads
// standard input or writes a stream, works alone with every thread. Whatever runs at once, the
// outputs are the bytes one job after another would write, and the messages come whole and in the
// order of the files.
#pragma once

#include <string>
#include <vector>

#include "cli/options.h"

class TempFileList;

namespace zdx::cli {

// What a run ended with.
struct RunResult {
  bool allOk = true;
  bool stdoutFailureTold = false;  // a job has told that standard output could not be written
};

// Runs the jobs of `files` ("-": standard input). Named temporary outputs are listed in
// `tempFiles` for the signal handler.
RunResult RunFiles(const std::vector<std::string>& files, const Options& options, TempFileList& tempFiles);

}  // namespace zdx::cli
