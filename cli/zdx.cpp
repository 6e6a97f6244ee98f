// zdx: the command-line face of the Zendrix engine. Each FILE is one request, handled by the same
// job driver as the desktop app: a ".zdx" file is expanded, any other file compressed beside it.
// It behaves as the usual Unix compressors do: standard input and output, -c, -d, -k, -o, -r.
#include <dirent.h>
#include <fcntl.h>
#include <getopt.h>
#include <langinfo.h>
#include <malloc.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "cli/listing.h"
#include "support/terminal_text.h"
#include "codec/chunkio.h"
#include "codec/codec.h"
#include "jobs/container.h"
#include "jobs/errors.h"
#include "jobs/mailbox.h"
#include "jobs/output.h"
#include "jobs/process.h"
#include "jobs/ratio.h"
#include "jobs/requests.h"
#include "jobs/tempfiles.h"

#ifndef ZDX_VERSION
#define ZDX_VERSION "0.0.0"
#endif

namespace {

using zdx::Escaped;

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

// How standard input and output are named in messages and in the request.
constexpr char kStdinName[] = "(stdin)";
constexpr char kStdoutName[] = "(stdout)";

// Options without a short form.
enum : int { kOptRemove = 0x100, kOptFast, kOptBest };

// Every option, declared once: getopt_long's table, the short-option string and --help are all
// made from this one.
struct OptionSpec {
  int nShort;  // the short option's letter, or one of the values above for a long one only
  const char* szLong;
  const char* szArg;  // the argument's name, or null for none
  const char* szHelp;
};

constexpr OptionSpec kOptions[] = {
    {'c', "stdout", nullptr, "write to standard output; keep every file"},
    {'d', "decompress", nullptr, "expand, whatever the file's name; with -c -f, a file that is\n"
                                 "not a .zdx file is copied through as it is"},
    {'z', "compress", nullptr, "compress, whatever the file's name"},
    {'k', "keep", nullptr, "keep the input files (the default)"},
    {kOptRemove, "rm", nullptr, "remove each input file once its output is complete"},
    {'o', "output", "FILE", "write the output of the single input to FILE"},
    {'r', "recursive", nullptr, "handle the files in folders and their subfolders"},
    {'f', "force", nullptr, "replace existing output files; write compressed data to a terminal"},
    {'t', "test", nullptr, "check .zdx files completely (every checksum and the recorded size)\n"
                           "without writing anything"},
    {'l', "list", nullptr, "show each .zdx file's sizes, ratio, filter and stored extension;\n"
                           "with -v, a line for each container of a file that holds several"},
    {'q', "quiet", nullptr, "print nothing but error messages"},
    {'v', "verbose", nullptr, "say what each file became, with its time and speed, and what\n"
                              "-r skips"},
    {'T', "threads", "N", "use N threads (default 0: one per core; 1: single-threaded);\n"
                          "the output is the same for any N"},
    {kOptFast, "fast", nullptr, "accepted, as -1 ... -9 and --best are, for scripts written for\n"
                                "other compressors: the format has one block size, so they\n"
                                "change nothing"},
    {kOptBest, "best", nullptr, nullptr},
    {'h', "help", nullptr, "show this help and exit"},
    {'V', "version", nullptr, "show the version and exit"},
};

void PrintHelp() {
  std::fputs(
      "Usage: zdx [OPTION]... [FILE]...\n"
      "Compress each FILE into FILE's name with the extension .zdx, or expand each .zdx FILE\n"
      "back to the name it was compressed from. Input files are never changed; files are\n"
      "taken in order, and the outputs take the inputs' permissions and modification times.\n"
      "With no FILE, or when FILE is -, read standard input and write standard output.\n"
      "\n",
      stdout);
  for (const OptionSpec& o : kOptions) {
    if (!o.szHelp) continue;  // told with the option before it
    std::string left = o.nShort < 0x100 ? std::string("  -") + char(o.nShort) + ", --" : std::string("      --");
    left += o.szLong;
    if (o.szArg) left += std::string("=") + o.szArg;
    if (o.nShort == kOptFast) left = "  -1...-9, --fast, --best";
    const std::string_view help = o.szHelp;
    size_t start = 0;
    for (bool first = true; start <= help.size(); first = false) {
      const size_t end = std::min(help.find('\n', start), help.size());
      if (first && left.size() > 22) {
        std::printf("%s\n", left.c_str());
        first = false;
      }
      std::printf("%-22s %.*s\n", first ? left.c_str() : "", int(end - start), help.data() + start);
      start = end + 1;
    }
  }
  std::printf("%-22s %s\n", "  --", "treat every following argument as a file name");
  std::fputs(
      "\n"
      "Nothing is printed on success unless -v is given, or a summary on standard error\n"
      "when it is a terminal (and data is not written to one); a progress line is drawn\n"
      "there too. An interrupted run leaves no partial output behind. A file may hold\n"
      "several containers one after another (as -c with several files writes): it is\n"
      "expanded into one output.\n"
      "Exit status: 0 if every file succeeded, 1 if any failed, 2 for a usage error,\n"
      "128 + the signal's number when interrupted.\n",
      stdout);
}

struct Options {
  bool toStdout = false;
  bool force = false;
  bool test = false;
  bool list = false;
  bool quiet = false;
  bool verbose = false;
  bool recursive = false;
  bool remove = false;
  JobDirection direction = JobDirection::ByName;
  const char* output = nullptr;
  int outputFd = -1;  // -o named a descriptor of this process other than standard output's
  unsigned threads = 0;
};

int Usage(const char* message, const char* arg) {
  std::fprintf(stderr, "zdx: %s%s%s\n", message, arg ? " -- " : "", arg ? Escaped(arg).c_str() : "");
  std::fputs("Try 'zdx --help' for more information.\n", stderr);
  return kExitUsage;
}

// "zdx: WHO: WHAT", both escaped: a name or a reason may hold any byte.
void Message(std::string_view who, std::string_view what) {
  std::fprintf(stderr, "zdx: %s: %s\n", Escaped(who).c_str(), Escaped(what).c_str());
}

// A failure that the system explains: "zdx: PATH: what failed: system reason".
void SystemError(const char* path, const char* what, int err) {
  Message(path, std::string(what) + ": " + std::strerror(err));
}

// Reads the N of -T N / --threads N: 0 (one per core) up to 1024.
bool ParseThreads(std::string_view text, unsigned& n) {
  if (text.empty() || text.size() > 4) return false;
  unsigned v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + static_cast<unsigned>(c - '0');
  }
  if (v > 1024) return false;
  n = v;
  return true;
}

// True when `path` is a link that leads to standard output's own file (/dev/stdout, /dev/fd/1 when
// standard output is a file): it means standard output, not a name to put a new file at, which
// would replace the system's link.
bool LeadsToStdout(const char* path) {
  struct stat link {}, target {}, out {};
  return ::lstat(path, &link) == 0 && S_ISLNK(link.st_mode) && ::stat(path, &target) == 0 &&
         ::fstat(STDOUT_FILENO, &out) == 0 && target.st_dev == out.st_dev && target.st_ino == out.st_ino;
}

// The descriptor that `path` names, when it is one of this process's open for writing
// (/dev/stderr, /dev/fd/N, /proc/self/fd/N), or -1. Such a name is a way to say "write to that
// descriptor", as a shell's redirection to it does; a new file put at it would replace the
// system's link instead.
int DescriptorNamed(std::string_view path) {
  int fd = -1;
  if (path == "/dev/stdout") {
    fd = STDOUT_FILENO;
  } else if (path == "/dev/stderr") {
    fd = STDERR_FILENO;
  } else {
    for (std::string_view prefix : {"/dev/fd/", "/proc/self/fd/"}) {
      if (!path.starts_with(prefix)) continue;
      const std::string_view digits = path.substr(prefix.size());
      if (digits.empty() || digits.size() > 6 || digits.find_first_not_of("0123456789") != std::string_view::npos) {
        return -1;
      }
      fd = std::stoi(std::string(digits));
    }
  }
  if (fd < 0) return -1;
  const int flags = ::fcntl(fd, F_GETFL);
  return flags >= 0 && (flags & O_ACCMODE) != O_RDONLY ? fd : -1;
}

// Parses the command line into `options` and `files`; returns -1 to go on, or an exit status.
int ParseArgs(int argc, char** argv, Options& options, std::vector<const char*>& files) {
  // ':' first: a missing argument is told apart from an unknown option. The digits are the
  // level options of other compressors.
  std::string shortOpts = ":123456789";
  std::vector<option> longOpts;
  for (const OptionSpec& o : kOptions) {
    if (o.nShort < 0x100) {
      shortOpts += char(o.nShort);
      if (o.szArg) shortOpts += ':';
    }
    longOpts.push_back({o.szLong, o.szArg ? required_argument : no_argument, nullptr, o.nShort});
  }
  longOpts.push_back({nullptr, 0, nullptr, 0});
  opterr = 0;
  bool forward = false, backward = false;
  for (;;) {
    const int c = getopt_long(argc, argv, shortOpts.c_str(), longOpts.data(), nullptr);
    if (c == -1) break;
    switch (c) {
      case 'c': options.toStdout = true; break;
      case 'd': backward = true; options.direction = JobDirection::Expand; break;
      case 'z': forward = true; options.direction = JobDirection::Compress; break;
      case 'k': options.remove = false; break;
      case kOptRemove: options.remove = true; break;
      case 'o': options.output = optarg; break;
      case 'r': options.recursive = true; break;
      case 'f': options.force = true; break;
      case 't': options.test = true; break;
      case 'l': options.list = true; break;
      case 'q': options.quiet = true; break;
      case 'v': options.verbose = true; break;
      case 'T':
        if (!ParseThreads(optarg, options.threads)) return Usage("invalid thread count", optarg);
        break;
      case '1': case '2': case '3': case '4': case '5': case '6': case '7': case '8': case '9':
      case kOptFast: case kOptBest:
        break;  // one block size: there is nothing to choose
      case 'h': PrintHelp(); return kExitOk;
      case 'V': std::printf("zdx (Zendrix) %s\n", ZDX_VERSION); return kExitOk;
      case ':': {
        const char opt[3] = {'-', char(optopt), '\0'};
        const bool isLong = std::strncmp(argv[optind - 1], "--", 2) == 0;
        return Usage("option requires an argument", isLong ? argv[optind - 1] : opt);
      }
      default: {
        if (optopt == 0) return Usage("unknown option", argv[optind - 1]);
        // One of ours: a long option given a value it does not take (--keep=1, --fast=3).
        if (optopt >= 0x100 || std::strchr(shortOpts.c_str() + 1, optopt)) {
          return Usage("option takes no argument", argv[optind - 1]);
        }
        const char opt[3] = {'-', char(optopt), '\0'};
        return Usage("unknown option", opt);
      }
    }
  }
  for (int i = optind; i < argc; ++i) files.push_back(argv[i]);
  if (files.empty()) files.push_back("-");

  if (options.test && options.list) return Usage("--test and --list cannot be combined", nullptr);
  if (forward && backward) return Usage("--compress and --decompress cannot be combined", nullptr);
  if (forward && (options.test || options.list)) return Usage("--compress cannot be combined with --test or --list", nullptr);
  if (options.output) {
    const int named = DescriptorNamed(options.output);
    if (std::strcmp(options.output, "-") == 0 || LeadsToStdout(options.output) || named == STDOUT_FILENO) {
      options.toStdout = true;
      options.output = nullptr;
    } else if (named >= 0 && !options.toStdout) {
      options.outputFd = named;
      options.output = nullptr;
      if (files.size() != 1 || options.recursive) return Usage("--output takes exactly one input file", nullptr);
    } else if (options.toStdout) {
      return Usage("--output and --stdout cannot be combined", nullptr);
    } else if (files.size() != 1 || options.recursive) {
      return Usage("--output takes exactly one input file", nullptr);
    } else if (options.test || options.list) {
      return Usage("--output cannot be combined with --test or --list", nullptr);
    }
  }
  if (options.remove && (options.toStdout || options.test || options.list)) {
    return Usage("--rm cannot be combined with --stdout, --test or --list", nullptr);
  }
  if (options.test || options.list) options.direction = JobDirection::Expand;
  return -1;
}

// ---- Interrupts -------------------------------------------------------------------------------

// Set while a progress line is on the terminal, so that an interrupt can erase it.
std::atomic<bool> g_barShown{false};
// Set by SIGWINCH: the terminal's width is to be read again.
std::atomic<bool> g_resized{false};

constexpr int kFatalSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};

// Removes every temporary file, erases the progress line, then ends the process by the same
// signal, so that the caller sees how it ended (a shell reports 128 + the signal's number).
void OnFatalSignal(int sig) {
  RemoveListedTempFiles();
  if (g_barShown.load()) {
    const ssize_t ignored = ::write(STDERR_FILENO, "\r\033[K", 4);
    (void)ignored;
  }
  ::signal(sig, SIG_DFL);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, sig);
  pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
  ::raise(sig);
  ::_exit(128 + sig);
}

void OnResize(int) { g_resized.store(true); }

void InstallSignalHandlers() {
  static_assert(std::atomic<bool>::is_always_lock_free, "read from a signal handler");
  struct sigaction sa {};
  sa.sa_handler = OnFatalSignal;
  sigemptyset(&sa.sa_mask);
  for (int sig : kFatalSignals) sigaddset(&sa.sa_mask, sig);  // one cleanup at a time
  for (int sig : kFatalSignals) {
    struct sigaction old {};
    // A signal that the caller ignores (nohup, a background job) stays ignored.
    if (::sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
    ::sigaction(sig, &sa, nullptr);
  }
  struct sigaction winch {};
  winch.sa_handler = OnResize;
  winch.sa_flags = SA_RESTART;
  sigemptyset(&winch.sa_mask);
  ::sigaction(SIGWINCH, &winch, nullptr);
}

// ---- Progress ---------------------------------------------------------------------------------

// Draws "[#####     ]  42 %  path" on standard error (a terminal) from the mailbox posts, on one
// line that never reaches the terminal's last column, so that it never wraps. A stream of unknown
// length shows the bytes read so far instead of a share.
class ProgressBar {
 public:
  explicit ProgressBar(const char* name) : name_(Escaped(name)) { ReadWidth(); }
  ~ProgressBar() { Clear(); }

  void Take() {
    bool changed = false;
    ProcStatus::Post post;
    while (g_stat.Take(post)) {
      if (post.nFlags & kStatRow) value_ = 0;
      if (post.nFlags & kStatMax) {
        max_ = post.nMax;
        maxKnown_ = true;
      }
      if (post.nFlags & kStatValue) value_ = post.nValue;
      changed = true;
    }
    if (g_resized.exchange(false)) {
      ReadWidth();
      changed = true;
    }
    if (changed && maxKnown_) Draw();
  }

  void Clear() {
    if (!g_barShown.load()) return;
    std::fputs("\r\033[K", stderr);
    std::fflush(stderr);
    g_barShown.store(false);
  }

 private:
  void ReadWidth() {
    struct winsize ws {};
    columns_ = ::ioctl(STDERR_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0 ? ws.ws_col : 80;
  }

  void Draw() {
    const size_t room = columns_ - 1;  // writing the last column wraps on some terminals
    std::string head;
    char part[48];
    if (max_ > 0) {
      const long value = std::clamp<long>(value_, 0, max_);
      const int barWidth = room >= 60 ? 30 : room >= 40 ? 10 : 0;
      if (barWidth > 0) {
        const int filled = static_cast<int>(value * barWidth / max_);
        head = '[' + std::string(filled, '#') + std::string(barWidth - filled, ' ') + "] ";
      }
      std::snprintf(part, sizeof part, "%3ld %%  ", value * 100 / max_);
    } else {  // a stream of unknown length: each step is a chunk read
      const double bytes = static_cast<double>(value_) * zdx::kChunkSize;
      if (bytes < 1e9) {
        std::snprintf(part, sizeof part, "%7.1f MB  ", bytes / 1e6);
      } else {
        std::snprintf(part, sizeof part, "%7.2f GB  ", bytes / 1e9);
      }
    }
    head += part;
    if (head.size() + 8 <= room) head += zdx::ShortenMiddle(name_, room - head.size());
    else head.resize(std::min(head.size(), room));
    std::fprintf(stderr, "\r\033[K%s", head.c_str());
    std::fflush(stderr);
    g_barShown.store(true);
  }

  std::string name_;
  size_t columns_ = 80;
  long max_ = 0;
  bool maxKnown_ = false;  // until then a maximum of 0 would look like a stream
  long value_ = 0;
};

// ---- Jobs -------------------------------------------------------------------------------------

// What the whole run shares: the outputs it made, which no later job of the run replaces, and
// whether a failed write to standard output has been told already.
struct Run {
  RunOutputs outputs;
  bool bStdoutFailureTold = false;
  bool bDataOnTerminal = false;  // data goes to a terminal: no summary is mixed into it
};

const Request& RequestAt(long index) { return *g_requests.At<Request>(index); }

// Prints the outcome of one finished request; true when it succeeded. A failure is always told;
// a success only with -v, or as a summary when standard error is a terminal.
bool Report(long index, const Options& options, double seconds, bool toStdout, Run& run) {
  Request r;
  {
    CXLock guard(&g_lock);  // the worker's last writes happen under the lock
    r = RequestAt(index);
  }
  const int32_t state = r.State();
  if (state == kStateError || state == kStateExists) {
    const auto why = static_cast<JobError>(r.Reason());
    // A failure to make or write the output is the output's: it is named instead of the input.
    const bool outputs = why == JobError::CreateOutput || why == JobError::WriteOutput || why == JobError::DiskFull;
    std::string who = r.szPath.c_str();
    if (outputs) who = toStdout ? kStdoutName : r.szTarget.empty() ? who : r.szTarget.c_str();
    if (outputs && toStdout) run.bStdoutFailureTold = true;
    std::string what = RequestReasonText(r);
    if (why == JobError::OutputExists) what += " (use -f to replace it)";
    Message(who, what);
    return false;
  }
  const bool summary = !options.quiet && (options.verbose || (::isatty(STDERR_FILENO) && !run.bDataOnTerminal));
  if (!summary) return true;
  const uint64_t src = r.SrcSize();
  const uint64_t dst = r.DstSize();
  std::string line = Escaped(r.szPath.c_str());
  if (options.test) {
    line += ": OK";
  } else {
    char sizes[96];
    std::snprintf(sizes, sizeof sizes, ": %s %llu -> %llu (%s)", cfStatusString[state],
                  static_cast<unsigned long long>(src), static_cast<unsigned long long>(dst), RatioText(dst, src).c_str());
    line += sizes;
  }
  if (options.verbose && seconds > 0) {
    const uint64_t plain = state == kStateExpanded ? dst : src;
    char speed[64];
    std::snprintf(speed, sizeof speed, " in %.2f s, %.1f MB/s", seconds, static_cast<double>(plain) / seconds / 1e6);
    line += speed;
  }
  std::fprintf(stderr, "%s\n", line.c_str());
  return true;
}

// Runs one request, on a second thread while this one draws the progress line.
void RunJob(long index, const JobOptions& jobOptions, bool showProgress) {
  if (!showProgress) {
    Process(&g_requests, index, &g_lock, &g_stat, jobOptions, pbuff1, pbuff2);
    return;
  }
  ProgressBar bar(RequestAt(index).szPath.c_str());
  std::atomic<bool> done{false};
  std::thread worker([&] {
    Process(&g_requests, index, &g_lock, &g_stat, jobOptions, pbuff1, pbuff2);
    done.store(true);
  });
  while (!done.load()) {
    bar.Take();
    SleepCurrentThread(10);
  }
  worker.join();
  bar.Clear();
}

// True when `path` names a terminal device (opened only to ask).
bool IsTerminalPath(const char* path) {
  struct stat st {};
  if (::stat(path, &st) != 0 || !S_ISCHR(st.st_mode)) return false;
  const int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool tty = ::isatty(fd) != 0;
  ::close(fd);
  return tty;
}

// One input: checks, request, job and report; true when it succeeded.
bool HandleFile(const char* path, const Options& options, bool showProgress, Run& run) {
  const bool fromStdin = std::strcmp(path, "-") == 0;
  const char* name = fromStdin ? kStdinName : path;
  const bool expand = options.direction == JobDirection::Expand ||
                      (options.direction == JobDirection::ByName && !fromStdin && IsContainerPath(path));
  const bool toStdout = options.toStdout || (fromStdin && !options.output && options.outputFd < 0);
  const bool toTerminal = toStdout                ? ::isatty(STDOUT_FILENO) != 0
                          : options.outputFd >= 0 ? ::isatty(options.outputFd) != 0
                                                  : options.output && IsTerminalPath(options.output);
  if (!expand && !options.force && toTerminal) {
    Message(name, "compressed data not written to a terminal (use -f to force)");
    return false;
  }
  const bool fromTerminal = fromStdin ? ::isatty(STDIN_FILENO) != 0 : IsTerminalPath(path);
  if (expand && !options.force && fromTerminal) {
    Message(name, "compressed data not read from a terminal (use -f to force)");
    return false;
  }

  if (options.remove && !fromStdin) {
    // The input goes only where its output is a file of its own, and only with its last name.
    struct stat out {};
    if (options.outputFd >= 0 || (options.output && ::stat(options.output, &out) == 0 && !S_ISREG(out.st_mode))) {
      Message(name, "--rm needs an output file of its own, not a device or pipe");
      return false;
    }
    struct stat in {};
    if (!options.force && ::lstat(path, &in) == 0 && S_ISREG(in.st_mode) && in.st_nlink > 1) {
      Message(name, "has " + std::to_string(in.st_nlink - 1) + " other link" + (in.st_nlink > 2 ? "s" : "") +
                        ": --rm would remove this name only (use -f to remove it anyway)");
      return false;
    }
  }

  JobOptions jobOptions;
  jobOptions.bReplace = options.force;
  jobOptions.bVerifyOnly = options.test;
  jobOptions.nDirection = expand ? JobDirection::Expand : JobDirection::Compress;
  jobOptions.pszOutput = options.output;
  jobOptions.pRunOutputs = &run.outputs;
  // A pipe or device is read as a stream where the output is not named after it.
  jobOptions.bStreamInputs = true;
  if (toStdout && !options.test) jobOptions.pOutput = stdout;
  // -o /dev/stderr, /dev/fd/N: that descriptor, as a stream of its own.
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> named(nullptr, &std::fclose);
  if (options.outputFd >= 0 && !options.test) {
    const int copy = ::fcntl(options.outputFd, F_DUPFD_CLOEXEC, 3);
    named.reset(copy >= 0 ? ::fdopen(copy, "wb") : nullptr);
    if (!named) {
      if (copy >= 0) ::close(copy);
      SystemError(options.output ? options.output : name, "cannot write output", errno);
      return false;
    }
    jobOptions.pOutput = named.get();
  }
  jobOptions.bPassThrough = expand && toStdout && options.force && !options.test;
  jobOptions.bRemoveInput = options.remove && !fromStdin;
  if (fromStdin) jobOptions.nInputFd = STDIN_FILENO;
  if (toStdout) std::fflush(stdout);

  Request req;
  g_lock.Lock();
  const long index = g_requests.nCount;
  const bool queued = req.szPath.Assign(name) && g_requests.Insert(index, 1, &req) != 0;
  g_lock.Unlock();
  if (!queued) {
    std::fputs("zdx: out of memory\n", stderr);
    return false;
  }
  const auto start = std::chrono::steady_clock::now();
  RunJob(index, jobOptions, showProgress);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return Report(index, options, seconds, toStdout, run);
}

// ---- Folders ----------------------------------------------------------------------------------

// True when -r takes this regular file: -d and -t take only containers, -z only other files.
bool WantedByWalk(const char* path, const Options& options) {
  if (options.test || options.list || options.direction == JobDirection::Expand) return IsContainerPath(path);
  if (options.direction == JobDirection::Compress) return !IsContainerPath(path);
  return true;
}

// Adds the regular files under `dir` to `out`, in name order, without following symbolic links.
// False when a folder could not be read (after its message).
bool Walk(const std::string& dir, const Options& options, std::vector<std::string>& out) {
  DIR* d = ::opendir(dir.c_str());
  if (!d) {
    SystemError(dir.c_str(), "cannot open folder", errno);
    return false;
  }
  std::vector<std::string> names;
  errno = 0;
  while (const dirent* e = ::readdir(d)) {
    if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) names.emplace_back(e->d_name);
  }
  const int readErr = errno;
  ::closedir(d);
  if (readErr != 0) {
    SystemError(dir.c_str(), "cannot read folder", readErr);
    return false;
  }
  std::sort(names.begin(), names.end());
  bool ok = true;
  const std::string prefix = dir.ends_with('/') ? dir : dir + '/';
  for (const std::string& n : names) {
    const std::string path = prefix + n;
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
      SystemError(path.c_str(), "cannot read", errno);
      ok = false;
    } else if (S_ISDIR(st.st_mode)) {
      ok &= Walk(path, options, out);
    } else if (!S_ISREG(st.st_mode)) {
      if (options.verbose) Message(path, std::string("skipped: ") + (S_ISLNK(st.st_mode) ? "symbolic link" : "not a regular file"));
    } else if (!WantedByWalk(path.c_str(), options)) {
      if (options.verbose) {
        Message(path, std::string("skipped: ") + (IsContainerPath(path.c_str()) ? "already a .zdx file" : "not a .zdx file"));
      }
    } else {
      out.push_back(path);
    }
  }
  return ok;
}

// ---- Listing ----------------------------------------------------------------------------------

struct ListTotals {
  bool bTitle = false;
  unsigned nFiles = 0;
  uint64_t nCompressed = 0;
  uint64_t nOriginal = 0;
};

// `zdx -l`: the containers of one file, without expanding them.
bool ListOne(const char* path, ListTotals& totals, const Options& options) {
  if (std::strcmp(path, "-") == 0) {
    Message(kStdinName, "--list needs a file, not standard input");
    return false;
  }
  // With -v, a file of several containers gets a line for each as it is found (the first's once
  // the second shows there are several), after the titles; the file's own line follows once all
  // are known.
  auto title = [&] {
    if (totals.bTitle || options.quiet) return;
    std::fputs(zdx::cli::ListLine("compressed", "original", "ratio", "filter", "extension", "name").c_str(), stdout);
    totals.bTitle = true;
  };
  ContainerEntry first;
  const ContainerList file = zdx::cli::ReadListing(path, [&](const ContainerEntry& entry, uint64_t number) {
    if (!options.verbose || options.quiet) return;
    if (number == 1) {
      first = entry;
      return;
    }
    title();
    if (number == 2) std::fputs(zdx::cli::ListContainerLine(first, 1, path).c_str(), stdout);
    std::fputs(zdx::cli::ListContainerLine(entry, number, path).c_str(), stdout);
  });
  if (file.failure.e != JobError::None) {
    Request r;  // the same wording as a job's failure
    r.SetReason(static_cast<int32_t>(file.failure.e));
    r.SetSysError(file.failure.err);
    r.SetFinalState(kStateError);
    Message(path, RequestReasonText(r));
    return false;
  }
  ++totals.nFiles;
  totals.nCompressed += file.nFileSize;
  totals.nOriginal += file.nTotalSize;
  if (options.quiet) return true;
  title();
  std::fputs(zdx::cli::ListFileLine(file, path).c_str(), stdout);
  return true;
}

// The exit status, once standard output is known to have taken everything printed to it. A
// failure that a job has told already is not told again.
int Finish(bool allOk, const Run& run) {
  errno = 0;
  const bool flushed = std::fflush(stdout) == 0;
  const int err = errno;
  if (!flushed || std::ferror(stdout)) {
    if (!run.bStdoutFailureTold) {
      std::fprintf(stderr, "zdx: cannot write to standard output%s%s\n", err ? ": " : "", err ? std::strerror(err) : "");
    }
    return kExitFailed;
  }
  return allOk ? kExitOk : kExitFailed;
}

}  // namespace

int main(int argc, char** argv) {
  // Names are measured in terminal columns: wcwidth needs a UTF-8 character type, which the
  // user's locale gives, or, in a plain C locale, the C library's own UTF-8 one.
  if (!std::setlocale(LC_CTYPE, "") || std::strcmp(nl_langinfo(CODESET), "UTF-8") != 0) {
    std::setlocale(LC_CTYPE, "C.UTF-8");
  }
  Options options;
  std::vector<const char*> args;
  if (const int status = ParseArgs(argc, argv, options, args); status >= 0) return status;

  InstallSignalHandlers();
  SetEngineThreads(options.threads);
  // The codec's work areas (up to 3.6 MB each) are obtained and released per file, some on
  // worker threads. With a fixed threshold each goes straight back to the system when released,
  // instead of the allocator raising its threshold and keeping the memory in a thread's arena.
  mallopt(M_MMAP_THRESHOLD, 256 * 1024);

  // The inputs, with -r's folders replaced by the files in them.
  bool allOk = true;
  std::vector<std::string> files;
  for (const char* a : args) {
    struct stat st {};
    if (options.recursive && std::strcmp(a, "-") != 0 && ::lstat(a, &st) == 0 && S_ISDIR(st.st_mode)) {
      allOk &= Walk(a, options, files);
    } else {
      files.emplace_back(a);
    }
  }

  Run run;
  if (options.list) {
    ListTotals totals;
    for (const std::string& f : files) allOk &= ListOne(f.c_str(), totals, options);
    if (totals.nFiles > 1 && !options.quiet) {
      char label[40];
      std::snprintf(label, sizeof label, "total of %u files", totals.nFiles);
      std::fputs(zdx::cli::ListLine(zdx::cli::FormatSize(totals.nCompressed), zdx::cli::FormatSize(totals.nOriginal),
                                    RatioText(totals.nCompressed, totals.nOriginal), "", "", label)
                     .c_str(),
                 stdout);
    }
    return Finish(allOk, run);
  }

  std::unique_ptr<unsigned char[]> buff1(new (std::nothrow) unsigned char[zdx::kChunkSize]);
  std::unique_ptr<unsigned char[]> buff2(new (std::nothrow) unsigned char[zdx::kChunkSize]);
  if (!buff1 || !buff2 || !g_lock.Create()) {
    std::fputs("zdx: out of memory\n", stderr);
    return kExitFailed;
  }
  pbuff1 = buff1.get();
  pbuff2 = buff2.get();

  // Data written to a terminal is not drawn over: no progress line or summary shares it.
  const bool stdinToStdout = !options.output && std::find(files.begin(), files.end(), "-") != files.end();
  run.bDataOnTerminal = !options.test && (options.toStdout || stdinToStdout) && ::isatty(STDOUT_FILENO);
  const bool showProgress = !options.quiet && ::isatty(STDERR_FILENO) && !run.bDataOnTerminal;
  if (!showProgress) g_stat.bQuit = true;  // nobody reads the mailbox: posts must not wait
  // The line is redrawn every few milliseconds, so a post that finds the slot taken need not
  // wait as long as it does for the window's 0.1 s timer.
  g_stat.pfnSleep = [](long) { SleepCurrentThread(1); };

  // One request per file, one at a time, so that each outcome is printed as soon as it is known.
  for (const std::string& f : files) allOk &= HandleFile(f.c_str(), options, showProgress, run);
  return Finish(allOk, run);
}
