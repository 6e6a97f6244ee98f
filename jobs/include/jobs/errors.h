// Why a job failed. Every request that ends in "Error" or "Exists" carries one of these, so the
// window and the command-line tool can say what went wrong (RequestReasonText in
// jobs/requests.h adds the system's words and the existing file's name).
#pragma once

#include <cstdint>

enum class JobError : int32_t {
  None = 0,
  OpenInput,      // the input cannot be opened or measured
  NotRegularFile, // the input is a folder or a device
  ReadInput,      // a read of the input failed or came up short
  NotContainer,   // no "ZDX1" or "ZDX2" header, or the header is cut short
  BadHeader,      // the header names an unknown filter mode
  BadSize,        // a "ZDX2" header's size is under 4 GiB, which only damage makes
  BadExtension,   // the stored extension holds '/', a NUL byte or a control character
  NameTooLong,    // a path or name longer than the system takes, or a stored extension over 127
  SameFile,       // the output would be the input itself
  OutputExists,   // the output exists and replacing it was not asked for
  CreateOutput,   // the output (or its temporary file) cannot be created
  WriteOutput,    // a write, flush or close of the output failed
  DiskFull,       // ... because the disk is full
  Damaged,        // a checksum, marker or table of the stream is wrong
  SizeMismatch,   // the stream decodes to a size other than the header's
  NoMemory,       // the codec's work memory was refused
  Stopped,        // the user (or a signal) stopped the work before this job ended
  Cancelled,      // the user cancelled this one request
  TrailingData,   // after a whole container, bytes that do not start another one
  TargetNotRegular,  // the output's name is taken by a folder, device, pipe or socket
  MadeThisRun,    // the output exists, made by this run from another input: never replaced
  RemoveInput,    // the output is complete, but the input could not be removed as asked
  CreateSpool,    // the temporary file for a stream's output (in $TMPDIR) cannot be created
  WriteSpool,     // ... or written (a full $TMPDIR): the output itself had no fault
};

// A failure and the system's error number that came with it (0 if none).
struct Failure {
  JobError e = JobError::None;
  int err = 0;
};

// DiskFull for the errno values that mean the disk (or the user's quota) is full, else
// WriteOutput.
JobError WriteErrorFrom(int err);

// A short human text, e.g. "not a Zendrix file".
const char* JobErrorText(JobError e);
