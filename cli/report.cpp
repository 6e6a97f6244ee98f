/*
 * Formats what zdx writes on standard error. MessageLine escapes both of its parts, and
 * TellOutcome turns one job's outcome into a Report. A failure is worded by RequestReasonText
 * through a Request filled in as a queue would hold it. A success gives a line only when the style
 * asks for a summary.
 */
#include "cli/report.h"

#include <cstdio>
#include <cstring>

#include "cli/streams.h"
#include "jobs/ratio.h"
#include "support/terminal_text.h"

namespace zdx::cli {

std::string MessageLine(std::string_view who, std::string_view what) {
  return "zdx: " + zdx::Escaped(who) + ": " + zdx::Escaped(what) + "\n";
}

void Message(std::string_view who, std::string_view what) { std::fputs(MessageLine(who, what).c_str(), stderr); }

void SystemError(const char* path, const char* what, int err) {
  Message(path, std::string(what) + ": " + std::strerror(err));
}

Report TellOutcome(const char* name, const JobOutcome& outcome, const ReportStyle& style, double seconds) {
  Report report;
  const int32_t state = outcome.nState;
  if (state == kStateError || state == kStateExists) {
    // The request a queue would hold, so that the reason reads as the window's does.
    Request r;
    r.SetReason(static_cast<int32_t>(outcome.fail.e));
    r.SetSysError(outcome.fail.err);
    r.szTarget.Assign(outcome.target);
    r.szMadeFrom.Assign(outcome.madeFrom);
    r.SetFinalState(state);
    const JobError why = outcome.fail.e;
    // A failure to create or write the output, or a full disk, names the output instead of the
    // input. That is standard output's name with -c, otherwise the target, or the input's name
    // when no target is set.
    const bool output = why == JobError::CreateOutput || why == JobError::WriteOutput || why == JobError::DiskFull;
    std::string who = name;
    if (output) who = style.toStdout ? kStdoutName : outcome.target.empty() ? who : outcome.target;
    report.stdoutFailed = output && style.toStdout;
    std::string what = RequestReasonText(r);
    if (why == JobError::OutputExists) what += " (use -f to replace it)";
    report.text = MessageLine(who, what);
    return report;
  }
  report.ok = true;
  // ok is set before this return, so a success that is not told still counts, with empty text.
  if (!style.summary) return report;
  const uint64_t src = outcome.nSrcSize;
  const uint64_t dst = outcome.nDstSize;
  std::string line = zdx::Escaped(name);
  if (style.test) {
    line += ": OK";
  } else {
    char sizes[96];
    std::snprintf(sizes, sizeof sizes, ": %s %llu -> %llu (%s)", cfStatusString[state],
                  static_cast<unsigned long long>(src), static_cast<unsigned long long>(dst), RatioText(dst, src).c_str());
    line += sizes;
  }
  if (style.verbose && seconds > 0) {
    // Speed is measured on the uncompressed side: the output when expanding, the input otherwise.
    // For example, 200000000 bytes in 2 s show 100.0 MB/s.
    const uint64_t plain = state == kStateExpanded ? dst : src;
    char speed[64];
    std::snprintf(speed, sizeof speed, " in %.2f s, %.1f MB/s", seconds, static_cast<double>(plain) / seconds / 1e6);
    line += speed;
  }
  report.text = line + "\n";
  return report;
}

}  // namespace zdx::cli
