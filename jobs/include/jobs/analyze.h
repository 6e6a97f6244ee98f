#pragma once

#include <cstdint>

#include "jobs/procstate.h"

// Each mode from the first to the last is tried on at most kTrialLength leading bytes. These
// choose the filter, so they shape the output bytes: change one and the golden files change.
inline constexpr uint32_t kTrialLength = 0x20000;  // 131,072
inline constexpr unsigned kFirstTrialMode = 1;
inline constexpr unsigned kLastTrialMode = 5;

// Chooses the filter mode of a file by compressing its first 128 KiB with each of the modes 1..5
// and keeping the smallest result; ties go to the higher mode. Nothing is written anywhere: each
// trial's output is only counted.
//
// On entry `src` is open at its start, the source's length() and `nSrcLeft` hold the input's size,
// `modeCompress` is set and nothing has been taken. On return `currOptim` holds the chosen mode,
// length() its value from entry, nothing has been taken, `src` is at its start again, and
// `progress` has advanced by 10 with a post for each step. A trial whose work memory was refused
// is left out of the choice. Returns false, with `nError` set, when no trial could run or the
// input could not be read.
//
// When the trials saw the whole input, the chosen trial's stream is left in pbuff2 with
// `bStreamReady` set and `nReady` its length.
//
// A stream (`bSrcToEnd`: a pipe, read once) is not rewound: its first chunk stays in pbuff1 as it
// was read, with `bFirstChunkKept` set, and length() holds its length if it ended in that chunk.
bool Analyze(ProcState& s);
