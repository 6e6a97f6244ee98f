#pragma once

#include "jobs/procstate.h"

// Chooses the filter mode of a file by compressing its first 128 KiB with each of the modes 1..5
// and keeping the smallest result; ties go to the higher mode. Nothing is written anywhere: each
// trial's output is only counted.
//
// On entry `src` is open at its start, `srclen` and `nSrcLeft` hold the input's size, `modeCompress`
// is set and the rest of the state is reset. On return `currOptim` holds the chosen mode, `srclen`
// its value from entry, the cursors are 0, `src` is at its start again, and `progress` has advanced
// by 10 with a post for each step. A trial whose work memory was refused is left out of the choice.
// Returns false, with `nError` set, when no trial could run or the input could not be read.
//
// When the trials saw the whole input, the chosen trial's stream is left in pbuff2 with
// `bStreamReady` set and `ibuff2` its length.
//
// A stream (`bSrcToEnd`: a pipe, read once) is not rewound: its first chunk stays in pbuff1 as it
// was read, with `bFirstChunkKept` set, and `srclen` holds its length if it ended in that chunk.
bool Analyze(ProcState& s);
