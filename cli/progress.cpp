/*
 * Draws and erases a one-line progress display on standard error. Two atomic flags are shared with
 * signal handlers: g_barShown tells EraseProgressLineForSignal whether a line needs wiping, and
 * g_resized makes the next Show read the width again. Show builds the whole line and redraws only
 * when the text differs from drawn_ or the width changed. Clear wipes the line with a carriage
 * return and an erase to the end of the line.
 */
#include "cli/progress.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>

#include "codec/codec.h"
#include "support/terminal_text.h"

namespace zdx::cli {

namespace {

// What the signal handlers reach: a line is on the terminal; the terminal's width changed.
std::atomic<bool> g_barShown{false};
std::atomic<bool> g_resized{false};
// A handler may only touch lock-free atomics, so the build stops if atomic<bool> needs a lock.
static_assert(std::atomic<bool>::is_always_lock_free, "read from a signal handler");

}  // namespace

void NoteTerminalResized() { g_resized.store(true); }

void EraseProgressLineForSignal() {
  if (!g_barShown.load()) return;
  // The handler uses write(2) rather than stdio, which it may not call there; the result is
  // dropped because nothing could be done with it.
  const ssize_t ignored = ::write(STDERR_FILENO, "\r\033[K", 4);
  (void)ignored;
}

ProgressLine::ProgressLine() { ReadWidth(); }

ProgressLine::~ProgressLine() { Clear(); }

void ProgressLine::ReadWidth() {
  struct winsize ws {};
  // Falls back to 80 columns when standard error reports no window size, as a pipe does, or
  // reports 0.
  columns_ = ::ioctl(STDERR_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0 ? ws.ws_col : 80;
}

void ProgressLine::Clear() {
  if (!g_barShown.load()) return;
  std::fputs("\r\033[K", stderr);
  std::fflush(stderr);
  g_barShown.store(false);
  drawn_.clear();
}

void ProgressLine::Show(std::string_view name, long value, bool maximumKnown, long maximum, size_t done,
                        size_t total) {
  if (!maximumKnown) return;  // until then a maximum of 0 would look like a stream
  // exchange clears the flag as it reads it, so one SIGWINCH causes one re-read and one forced
  // redraw.
  const bool resized = g_resized.exchange(false);
  if (resized) ReadWidth();
  const size_t room = columns_ - 1;  // writing the last column wraps on some terminals
  std::string head;
  char part[48];
  if (total > 1) {
    std::snprintf(part, sizeof part, "%zu/%zu  ", done, total);
    head += part;
  }
  if (maximum > 0) {
    const long at = std::clamp<long>(value, 0, maximum);
    const int barWidth = room >= 60 ? 30 : room >= 40 ? 10 : 0;
    if (barWidth > 0) {
      // For example, 42 of 100 on a 30-wide bar fills 1260 / 100 = 12 cells, rounded down.
      const int filled = static_cast<int>(at * barWidth / maximum);
      head += '[' + std::string(filled, '#') + std::string(barWidth - filled, ' ') + "] ";
    }
    std::snprintf(part, sizeof part, "%3ld %%  ", at * 100 / maximum);
  } else {  // a stream of unknown length: each step is a chunk read
    const double bytes = static_cast<double>(value) * zdx::kChunkSize;
    if (bytes < 1e9) {
      std::snprintf(part, sizeof part, "%7.1f MB  ", bytes / 1e6);
    } else {
      std::snprintf(part, sizeof part, "%7.2f GB  ", bytes / 1e9);
    }
  }
  head += part;
  // The name is shown only when at least 8 columns remain for it; otherwise the head alone is cut
  // to fit.
  if (head.size() + 8 <= room) {
    head += zdx::ShortenMiddle(zdx::Escaped(name), room - head.size());
  } else {
    head.resize(std::min(head.size(), room));
  }
  if (head == drawn_ && !resized) return;
  std::fprintf(stderr, "\r\033[K%s", head.c_str());
  std::fflush(stderr);
  drawn_ = std::move(head);
  g_barShown.store(true);
}

}  // namespace zdx::cli
