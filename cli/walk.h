// -r: the files under the folders given, in the order a listing of each folder gives them.
#pragma once

#include <string>
#include <vector>

#include "cli/options.h"

namespace zdx::cli {

// Adds the regular files under `dir` to `out`, in name order, without following symbolic links:
// with -d, -t or -l only .zdx files, with -z only others (what is skipped is told with -v).
// False when a folder could not be read (after its message).
bool Walk(const std::string& dir, const Options& options, std::vector<std::string>& out);

}  // namespace zdx::cli
