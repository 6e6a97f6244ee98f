// The progress line that zdx draws on standard error when it is a terminal: one line, redrawn in
// place, never reaching the terminal's last column, so that it never wraps.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace zdx::cli {

class ProgressLine {
 public:
  ProgressLine();
  // Erases the line.
  ~ProgressLine();
  ProgressLine(const ProgressLine&) = delete;
  ProgressLine& operator=(const ProgressLine&) = delete;

  // Draws "[#####     ]  42 %  name" for a job at `value` of `maximum` (a stream of unknown
  // length, maximum 0, shows the bytes read so far instead), led by "3/10" when the run has
  // `total` files of which `done` have ended. Draws nothing until the maximum is known. Redrawn
  // only when something it shows changed, or the terminal's width did.
  void Show(std::string_view name, long value, bool maximumKnown, long maximum, size_t done, size_t total);
  void Clear();

 private:
  void ReadWidth();

  size_t columns_ = 80;
  std::string drawn_;
};

// For the signal handlers: SIGWINCH's (the width is read again at the next draw), and the one
// that ends the process, which erases a line that is shown. Both only touch atomic flags and
// write(2).
void NoteTerminalResized();
void EraseProgressLineForSignal();

}  // namespace zdx::cli
