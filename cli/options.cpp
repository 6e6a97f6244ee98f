/*
 * Turns the command line into Options and a list of files. One table of option specs feeds both
 * the getopt_long arrays that ParseArgs builds and the help that PrintHelp prints. ParseArgs maps
 * each option onto a field, then checks the combinations once all options are read. It also
 * resolves -o into standard output, another open descriptor, or a path. Every usage error goes
 * through Usage, which prints the escaped argument and returns the usage exit status.
 */
#include "cli/options.h"

#include <getopt.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "cli/streams.h"
#include "support/terminal_text.h"

#ifndef ZDX_VERSION
// Used by --version when the build defines no version of its own.
#define ZDX_VERSION "0.0.0"
#endif

namespace zdx::cli {

namespace {

// Options without a short form.
enum : int { kOptRemove = 0x100, kOptFast, kOptBest };

// Every option, declared once: getopt_long's table, the short-option string and --help are all
// made from this one.
struct OptionSpec {
  // ParseArgs and PrintHelp both test shortOption < 0x100 to tell a letter from a long-only value.
  int shortOption;  // the short option's letter, or one of the values above for a long one only
  const char* longName;
  // With argName set, the short option gets a ':' in the short-option string, the long one gets
  // required_argument, and the help shows --name=ARG.
  const char* argName;  // the argument's name, or null for none
  // Null leaves the entry out of --help, where it is told with the option before it; '\n' splits
  // the text into lines of the right column.
  const char* help;
};

// The order here is the order of --help; --best has no help of its own because the --fast line
// names it.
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

// Each option is a left column padded to 22 characters followed by its help; each further help
// line repeats an empty left column.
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
    if (!o.help) continue;  // told with the option before it
    // A short form gives "  -c, --stdout"; a long-only option gives six spaces and then "--rm", so
    // the long names line up.
    std::string left = o.shortOption < 0x100 ? std::string("  -") + char(o.shortOption) + ", --" : std::string("      --");
    left += o.longName;
    if (o.argName) left += std::string("=") + o.argName;
    // --fast's entry stands for all the level options, so its left column is replaced, making it
    // 25 characters wide.
    if (o.shortOption == kOptFast) left = "  -1...-9, --fast, --best";
    const std::string_view help = o.help;
    size_t start = 0;
    // start passes help.size() after the last line, which ends the loop; for "abc\ndef" it goes 0,
    // 4, 8, printing "abc" and then "def", whose end is npos clamped to 7.
    for (bool first = true; start <= help.size(); first = false) {
      const size_t end = std::min(help.find('\n', start), help.size());
      // A left column wider than 22 gets a line of its own, with the help starting below it; in
      // this table only the --fast line is that wide.
      if (first && left.size() > 22) {
        std::printf("%s\n", left.c_str());
        first = false;
      }
      // %-22s pads the left column and one space follows, so every help line starts in the same
      // column.
      std::printf("%-22s %.*s\n", first ? left.c_str() : "", int(end - start), help.data() + start);
      start = end + 1;
    }
  }
  // "--" ends getopt's option scanning itself, so it has no entry in the table.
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

// The argument is escaped because it comes from the command line and may hold any bytes; returning
// kExitUsage lets callers return Usage's result directly.
int Usage(const char* message, const char* arg) {
  std::fprintf(stderr, "zdx: %s%s%s\n", message, arg ? " -- " : "", arg ? zdx::Escaped(arg).c_str() : "");
  std::fputs("Try 'zdx --help' for more information.\n", stderr);
  return kExitUsage;
}

// Reads the N of -T N / --threads N: 0 (one per core) up to 1024.
bool ParseThreads(std::string_view text, unsigned& n) {
  // Four characters at most keeps v from overflowing. A five-character form such as "01024" is
  // refused, as is an empty string.
  if (text.empty() || text.size() > 4) return false;
  unsigned v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + static_cast<unsigned>(c - '0');
  }
  // For example, "2000" passes the digit checks but is above 1024 and is refused; n is left
  // unchanged on every failure.
  if (v > 1024) return false;
  n = v;
  return true;
}

}  // namespace

// Parses the command line into `options` and `files`; returns -1 to go on, or an exit status.
int ParseArgs(int argc, char** argv, Options& options, std::vector<const char*>& files) {
  // ':' first: a missing argument is told apart from an unknown option. The digits are the
  // level options of other compressors.
  std::string shortOpts = ":123456789";
  std::vector<option> longOpts;
  for (const OptionSpec& o : kOptions) {
    if (o.shortOption < 0x100) {
      shortOpts += char(o.shortOption);
      if (o.argName) shortOpts += ':';
    }
    // Every entry gets a long option whose value is its shortOption, so a long option reaches the
    // switch as its letter or its kOpt value.
    longOpts.push_back({o.longName, o.argName ? required_argument : no_argument, nullptr, o.shortOption});
  }
  // getopt_long needs an all-zero entry to mark the end of the array.
  longOpts.push_back({nullptr, 0, nullptr, 0});
  // getopt prints nothing itself; the ':' and '?' cases below report through Usage.
  opterr = 0;
  // direction keeps only the last of -z and -d, so these flags record whether each was given, for
  // the conflict check below.
  bool forward = false, backward = false;
  for (;;) {
    const int c = getopt_long(argc, argv, shortOpts.c_str(), longOpts.data(), nullptr);
    if (c == -1) break;
    switch (c) {
      case 'c': options.toStdout = true; break;
      case 'd': backward = true; options.direction = JobDirection::Expand; break;
      case 'z': forward = true; options.direction = JobDirection::Compress; break;
      // -k and --rm override each other, and the last one given wins.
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
        // An invalid count ends parsing at once with the usage status.
        if (!ParseThreads(optarg, options.threads)) return Usage("invalid thread count", optarg);
        break;
      case '1': case '2': case '3': case '4': case '5': case '6': case '7': case '8': case '9':
      case kOptFast: case kOptBest:
        break;  // one block size: there is nothing to choose
      // --help and --version print and end with status 0 at once, before later arguments are even
      // read.
      case 'h': PrintHelp(); return kExitOk;
      case 'V': std::printf("zdx (Zendrix) %s\n", ZDX_VERSION); return kExitOk;
      case ':': {
        // getopt returns ':' for a missing argument only because shortOpts begins with ':'; optopt
        // holds the option's letter.
        const char opt[3] = {'-', char(optopt), '\0'};
        // A long option is named as typed; for a short one "-X" is built, since the word may
        // bundle several letters, as in -vT.
        const bool isLong = std::strncmp(argv[optind - 1], "--", 2) == 0;
        return Usage("option requires an argument", isLong ? argv[optind - 1] : opt);
      }
      default: {
        // optopt 0 means getopt_long recognised no long option, so the whole word is named.
        if (optopt == 0) return Usage("unknown option", argv[optind - 1]);
        // One of ours: a long option given a value it does not take (--keep=1, --fast=3).
        if (optopt >= 0x100 || std::strchr(shortOpts.c_str() + 1, optopt)) {
          // The search above starts past shortOpts' leading ':', so "-:" reaches the
          // unknown-option case below.
          return Usage("option takes no argument", argv[optind - 1]);
        }
        // Any other letter is an unknown short option, named by optopt alone.
        const char opt[3] = {'-', char(optopt), '\0'};
        return Usage("unknown option", opt);
      }
    }
  }
  // Everything from optind on is a file name, including the words after "--".
  for (int i = optind; i < argc; ++i) files.push_back(argv[i]);
  // With no file given, standard input is used, written as "-".
  if (files.empty()) files.push_back("-");

  // These conflicts are checked only after every option is read, so the order on the command line
  // does not matter.
  if (options.test && options.list) return Usage("--test and --list cannot be combined", nullptr);
  if (forward && backward) return Usage("--compress and --decompress cannot be combined", nullptr);
  if (forward && (options.test || options.list)) return Usage("--compress cannot be combined with --test or --list", nullptr);
  if (options.output) {
    // DescriptorNamed returns -1 unless the path names a descriptor of this process that is open
    // for writing.
    const int named = DescriptorNamed(options.output);
    // "-", a symlink to the file standard output already is, and a name for descriptor 1 all turn
    // into -c; output is cleared so the later checks see no -o.
    if (std::strcmp(options.output, "-") == 0 || LeadsToStdout(options.output) || named == STDOUT_FILENO) {
      options.toStdout = true;
      options.output = nullptr;
    } else if (named >= 0 && !options.toStdout) {
      // The descriptor is written through outputFd from here on, and output is cleared.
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
  // --rm removes an input once its output is complete; -c, -t and -l make no output file of that
  // input's own.
  if (options.remove && (options.toStdout || options.test || options.list)) {
    return Usage("--rm cannot be combined with --stdout, --test or --list", nullptr);
  }
  // -t and -l read containers, so the direction is Expand whatever the file names are.
  if (options.test || options.list) options.direction = JobDirection::Expand;
  // -1 tells the caller to go on and run the files.
  return -1;
}

}  // namespace zdx::cli
