// What zdx says on standard error: messages about a file, and the outcome of each job. Every
// name and reason is escaped (support/terminal_text.h): any byte may be in them.
#pragma once

#include <string>
#include <string_view>

#include "jobs/job.h"

namespace zdx::cli {

// "zdx: WHO: WHAT\n".
std::string MessageLine(std::string_view who, std::string_view what);
// Prints MessageLine at once.
void Message(std::string_view who, std::string_view what);
// A failure that the system explains: "zdx: PATH: what failed: system reason".
void SystemError(const char* path, const char* what, int err);

// How a job's outcome is told.
struct ReportStyle {
  bool test = false;      // a check: "NAME: OK" on success
  bool verbose = false;   // the time and speed after a success
  bool summary = false;   // a success is told at all
  bool toStdout = false;  // the output was standard output: a failure to write it is told so
};

// The text that tells job `name`'s outcome (empty for a success that is not told), and whether
// it succeeded. A failure to make or write the output names the output, not the input.
struct Report {
  bool ok = false;
  bool stdoutFailed = false;  // a write to standard output failed, and this text says so
  std::string text;
};
Report TellOutcome(const char* name, const JobOutcome& outcome, const ReportStyle& style, double seconds);

}  // namespace zdx::cli
