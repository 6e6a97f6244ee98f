/*
 * Copies request records field by field and builds the text that says why a request ended in error
 * or found its output already there. The reason text starts from the error's own text. It then
 * adds the target path and the file it was made from, or a spool folder with the system's message,
 * depending on the state and the error.
 */
#include "jobs/requests.h"

#include <cstring>

#include "jobs/errors.h"

const char* const cfStatusString[kStateCount] = {"Wait",       "Process", "Expanded",
                                                 "Compressed", "Exists",  "Error"};

Request& Request::operator=(const Request& other) {
  if (this == &other) return *this;
  szPath = other.szPath;
  SetState(other.State());
  SetSrcSize(other.SrcSize());
  SetDstSize(other.DstSize());
  SetReason(other.Reason());
  SetSysError(other.SysError());
  szTarget = other.szTarget;
  szMadeFrom = other.szMadeFrom;
  replace = other.replace;
  szOutput = other.szOutput;
  return *this;
}

std::string RequestReasonText(const Request& r) {
  const int32_t state = r.FinalState();
  const auto why = static_cast<JobError>(r.Reason());
  // Any other final state, or no recorded reason, gives empty text; an expanded request, for
  // example, yields "".
  if ((state != kStateError && state != kStateExists) || why == JobError::None) return {};
  std::string text = JobErrorText(why);
  // These reasons concern the output name, so they are followed by the target path rather than by
  // a system error; the Exists state always is.
  const bool namesTarget = state == kStateExists || why == JobError::OutputExists ||
                           why == JobError::MadeThisRun || why == JobError::TargetNotRegular;
  if (namesTarget) {
    if (!r.szTarget.empty()) text.append(": ").append(r.szTarget.view());
    if (why == JobError::MadeThisRun && !r.szMadeFrom.empty()) {
      text.append(", made from ").append(r.szMadeFrom.view()).append(" in this run");
    }
  } else if (r.SysError() != 0) {
    // A temporary file's reason names its folder, which the user chose with TMPDIR.
    const bool spool = why == JobError::CreateSpool || why == JobError::WriteSpool;
    if (spool && !r.szTarget.empty()) text.append(" in ").append(r.szTarget.view());
    // Appends the system's message for the saved error number.
    text.append(": ").append(std::strerror(r.SysError()));
  } else if (why == JobError::RemoveInput) {
    // Reached only with no system error recorded.
    text.append(": its name leads to another file now");
  }
  return text;
}
