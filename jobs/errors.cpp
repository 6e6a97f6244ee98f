/*
 * Turns a JobError into a short text for display, and sorts a write's system error number into
 * DiskFull or WriteOutput.
 */
#include "jobs/errors.h"

#include <cerrno>

// The switch has a case for every enumerator. The final return is reached only by a value cast
// from an integer outside them. MadeThisRun shows the same text as OutputExists.
const char* JobErrorText(JobError e) {
  switch (e) {
    case JobError::None: return "no error";
    case JobError::OpenInput: return "cannot open input";
    case JobError::NotRegularFile: return "not a regular file";
    case JobError::ReadInput: return "cannot read input";
    case JobError::NotContainer: return "not a Zendrix file";
    case JobError::BadHeader: return "unknown filter mode in header";
    case JobError::BadSize: return "damaged header (size out of range)";
    case JobError::BadExtension: return "damaged header (extension)";
    case JobError::NameTooLong: return "name too long";
    case JobError::SameFile: return "output would overwrite the input";
    case JobError::OutputExists: return "output exists";
    case JobError::CreateOutput: return "cannot create output";
    case JobError::WriteOutput: return "cannot write output";
    case JobError::DiskFull: return "disk full";
    case JobError::Damaged: return "damaged data";
    case JobError::SizeMismatch: return "damaged data (size does not match header)";
    case JobError::NoMemory: return "out of memory";
    case JobError::Stopped: return "stopped before it was done";
    case JobError::Cancelled: return "cancelled";
    case JobError::TrailingData: return "trailing data after the container";
    case JobError::TargetNotRegular: return "output is not a regular file";
    case JobError::MadeThisRun: return "output exists";
    case JobError::RemoveInput: return "cannot remove input";
    case JobError::CreateSpool: return "cannot create a temporary file";
    case JobError::WriteSpool: return "cannot write a temporary file";
  }
  return "unknown error";
}

// ENOSPC and EDQUOT both give DiskFull. Any other number, 0 included, gives WriteOutput.
JobError WriteErrorFrom(int err) {
  return err == ENOSPC || err == EDQUOT ? JobError::DiskFull : JobError::WriteOutput;
}
