#include "cli/run.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

#include "cli/progress.h"
#include "cli/report.h"
#include "cli/streams.h"
#include "jobs/container.h"
#include "jobs/job.h"
#include "jobs/mailbox.h"
#include "jobs/output.h"
#include "jobs/tempfiles.h"
#include "support/engine_threads.h"

namespace zdx::cli {

namespace {

// From this size on a file works alone, with every thread: its blocks are sorted or decoded side
// by side. Below it a file has a block or two, and small files do better side by side.
constexpr int64_t kAloneFrom = 1 << 20;

// A job's progress, as its thread posts it and the progress line reads it.
class TaskProgress final : public ProgressSink {
 public:
  void Post(int flags, long value, long maximum) override {
    if (flags & kStatMax) {
      max_.store(maximum, std::memory_order_relaxed);
      maxKnown_.store(true, std::memory_order_release);
    }
    if (flags & kStatValue) value_.store(value, std::memory_order_relaxed);
  }
  long Value() const { return value_.load(std::memory_order_relaxed); }
  bool MaximumKnown() const { return maxKnown_.load(std::memory_order_acquire); }
  long Maximum() const { return max_.load(std::memory_order_relaxed); }

 private:
  std::atomic<long> value_{0};
  std::atomic<long> max_{0};
  std::atomic<bool> maxKnown_{false};
};

// One file of the run.
struct Task {
  std::string path;  // as given; "-" for standard input
  std::string name;  // as told
  bool prepared = false;
  bool alone = false;
  JobOptions options;
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> namedOutput{nullptr, &std::fclose};
  ReportStyle style;
  TaskProgress progress;
  Report report;  // written by the job's thread before `done`
  std::atomic<bool> done{false};
  std::thread thread;
  int buffer = -1;  // which of the run's chunk buffers the job has
};

// The checks before a job, in order: data to or from a terminal, --rm's conditions, an output
// named by a descriptor. Returns the refusal's text, or empty to go on.
std::string Prepare(Task& t, size_t order, const Options& options, RunOutputs& outputs, TempFileList& tempFiles) {
  const bool fromStdin = t.path == "-";
  t.name = fromStdin ? kStdinName : t.path;
  const bool expand = options.direction == JobDirection::Expand ||
                      (options.direction == JobDirection::ByName && !fromStdin && IsContainerPath(t.path.c_str()));
  const bool toStdout = options.toStdout || (fromStdin && !options.output && options.outputFd < 0);
  const bool toTerminal = toStdout                ? ::isatty(STDOUT_FILENO) != 0
                          : options.outputFd >= 0 ? ::isatty(options.outputFd) != 0
                                                  : options.output && IsTerminalPath(options.output);
  if (!expand && !options.force && toTerminal) {
    return MessageLine(t.name, "compressed data not written to a terminal (use -f to force)");
  }
  const bool fromTerminal = fromStdin ? ::isatty(STDIN_FILENO) != 0 : IsTerminalPath(t.path.c_str());
  if (expand && !options.force && fromTerminal) {
    return MessageLine(t.name, "compressed data not read from a terminal (use -f to force)");
  }
  if (options.remove && !fromStdin) {
    // The input goes only where its output is a file of its own, and only with its last name.
    struct stat out {};
    if (options.outputFd >= 0 || (options.output && ::stat(options.output, &out) == 0 && !S_ISREG(out.st_mode))) {
      return MessageLine(t.name, "--rm needs an output file of its own, not a device or pipe");
    }
    struct stat in {};
    if (!options.force && ::lstat(t.path.c_str(), &in) == 0 && S_ISREG(in.st_mode) && in.st_nlink > 1) {
      return MessageLine(t.name, "has " + std::to_string(in.st_nlink - 1) + " other link" +
                                     (in.st_nlink > 2 ? "s" : "") +
                                     ": --rm would remove this name only (use -f to remove it anyway)");
    }
  }

  JobOptions& o = t.options;
  o.replace = options.force;
  o.verifyOnly = options.test;
  o.direction = expand ? JobDirection::Expand : JobDirection::Compress;
  o.outputPath = options.output;
  o.runOutputs = &outputs;
  o.runOrder = static_cast<int64_t>(order);
  o.tempFiles = &tempFiles;
  // A pipe or device is read as a stream where the output is not named after it.
  o.streamInputs = true;
  if (toStdout && !options.test) o.outputStream = stdout;
  // -o /dev/stderr, /dev/fd/N: that descriptor, as a stream of its own.
  if (options.outputFd >= 0 && !options.test) {
    const int copy = ::fcntl(options.outputFd, F_DUPFD_CLOEXEC, 3);
    t.namedOutput.reset(copy >= 0 ? ::fdopen(copy, "wb") : nullptr);
    if (!t.namedOutput) {
      const int err = errno;
      if (copy >= 0) ::close(copy);
      return MessageLine(t.name, std::string("cannot write output: ") + std::strerror(err));
    }
    o.outputStream = t.namedOutput.get();
  }
  o.passThrough = expand && toStdout && options.force && !options.test;
  o.removeInput = options.remove && !fromStdin;
  if (fromStdin) o.inputFd = STDIN_FILENO;

  // Alone: what reads standard input or writes a stream (whose bytes must follow each other's),
  // and a file large enough to keep every thread busy by itself.
  struct stat st {};
  const bool plainFile = !fromStdin && ::stat(t.path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
  t.alone = fromStdin || o.outputStream || !plainFile || st.st_size >= kAloneFrom;
  t.style.test = options.test;
  t.style.verbose = options.verbose;
  t.style.toStdout = toStdout;
  return {};
}

}  // namespace

RunResult RunFiles(const std::vector<std::string>& files, const Options& options, TempFileList& tempFiles) {
  RunResult result;
  const size_t n = files.size();
  RunOutputs outputs;
  std::vector<std::unique_ptr<Task>> tasks;
  tasks.reserve(n);
  for (const std::string& f : files) {
    tasks.push_back(std::make_unique<Task>());
    tasks.back()->path = f;
  }

  // Data written to a terminal is not drawn over: no progress line or summary shares it.
  const bool stdinToStdout = !options.output && options.outputFd < 0 && std::find(files.begin(), files.end(), "-") != files.end();
  const bool dataOnTerminal = !options.test && (options.toStdout || stdinToStdout) && ::isatty(STDOUT_FILENO);
  const bool showProgress = !options.quiet && ::isatty(STDERR_FILENO) && !dataOnTerminal;
  const bool summary = !options.quiet && (options.verbose || (::isatty(STDERR_FILENO) && !dataOnTerminal));
  const unsigned slots = n > 1 ? ThreadsOf(options.threads) : 1;

  std::mutex mutex;
  std::condition_variable ended;
  std::vector<ChunkBuffers> buffers(slots);
  std::vector<bool> bufferInUse(slots, false);
  size_t next = 0;      // the next task to start
  size_t told = 0;      // the next task whose report is printed
  size_t running = 0;
  bool aloneRunning = false;
  std::unique_ptr<ProgressLine> line;
  if (showProgress) line = std::make_unique<ProgressLine>();

  auto start = [&](Task& t, unsigned threads) {
    int b = 0;
    while (bufferInUse[static_cast<size_t>(b)]) ++b;
    if (!buffers[static_cast<size_t>(b)].Allocated() && !buffers[static_cast<size_t>(b)].Allocate()) {
      t.report.text = MessageLine(t.name, "out of memory");
      if (t.options.runOutputs) outputs.End(static_cast<uint64_t>(t.options.runOrder));
      t.done.store(true);
      return;
    }
    bufferInUse[static_cast<size_t>(b)] = true;
    t.buffer = b;
    t.options.threads = threads;
    ++running;
    t.thread = std::thread([&t, &buffers, &mutex, &ended, b] {
      const auto begun = std::chrono::steady_clock::now();
      const JobOutcome outcome = RunJob(t.name.c_str(), false, t.options, buffers[static_cast<size_t>(b)], &t.progress);
      const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begun).count();
      t.report = TellOutcome(t.name.c_str(), outcome, t.style, seconds);
      {
        std::lock_guard<std::mutex> lock(mutex);
        t.done.store(true);
      }
      ended.notify_all();
    });
  };

  while (told < n) {
    // The finished jobs' threads and buffers are given back first, so that their places are
    // taken at once (a job that ended is otherwise counted as running until the next wake).
    for (size_t i = 0; i < next; ++i) {
      Task& t = *tasks[i];
      if (t.buffer >= 0 && t.done.load()) {
        t.thread.join();
        bufferInUse[static_cast<size_t>(t.buffer)] = false;
        t.buffer = -1;
        --running;
        if (t.alone) aloneRunning = false;
      }
    }

    // Start what may start: in order, small files side by side, a file that works alone by itself.
    while (next < n) {
      Task& t = *tasks[next];
      if (!t.prepared) {
        t.prepared = true;
        const std::string refusal = Prepare(t, next, options, outputs, tempFiles);
        if (!refusal.empty()) {
          t.report.text = refusal;
          outputs.End(next);
          t.done.store(true);
          ++next;
          continue;
        }
        t.style.summary = summary;
      }
      if (aloneRunning) break;
      if (t.alone) {
        if (running > 0) break;
        aloneRunning = true;
        start(t, options.threads);
      } else {
        if (running >= slots) break;
        start(t, n > 1 && slots > 1 ? 1 : options.threads);
      }
      ++next;
    }

    // Reports, whole and in order. A job that ended after the joins above waits for the next
    // turn: its thread is joined first.
    bool printed = false;
    while (told < n && tasks[told]->done.load() && tasks[told]->buffer < 0) {
      Task& t = *tasks[told];
      if (!t.report.text.empty()) {
        if (line && !printed) line->Clear();
        std::fputs(t.report.text.c_str(), stderr);
        printed = true;
      }
      result.allOk &= t.report.ok;
      result.stdoutFailureTold |= t.report.stdoutFailed;
      ++told;
    }
    if (printed) std::fflush(stderr);
    if (told == n) break;
    if (next < n && running == 0 && !aloneRunning) continue;  // more to start at once

    // The line shows the first file still at work; a few times a second is enough to follow it.
    if (line) {
      for (size_t i = told; i < next; ++i) {
        Task& t = *tasks[i];
        if (t.buffer < 0) continue;
        line->Show(t.name, t.progress.Value(), t.progress.MaximumKnown(), t.progress.Maximum(), told, n);
        break;
      }
    }
    std::unique_lock<std::mutex> lock(mutex);
    ended.wait_for(lock, std::chrono::milliseconds(line ? 20 : 200), [&] {
      for (size_t i = told; i < next; ++i) {
        if (tasks[i]->buffer >= 0 && tasks[i]->done.load()) return true;
      }
      return false;
    });
  }
  if (line) line->Clear();
  return result;
}

}  // namespace zdx::cli
