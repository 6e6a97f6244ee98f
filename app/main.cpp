// Zendrix, the desktop application: reads the command line, then wires the QApplication to the
// window.
#include <QApplication>
#include <QIcon>

#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "app/app.h"
#include "app/handover.h"
#include "app/instance.h"
#include "jobs/errors.h"
#include "support/terminal_text.h"

#ifndef ZDX_VERSION
#define ZDX_VERSION "0.0.0"
#endif

namespace {

constexpr int kExitOk = 0;
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

// Qt's own options, which QApplication and its platform plugins take; each may also be written
// with two dashes. The first list is followed by a value.
constexpr std::string_view kQtOptionsWithValue[] = {
    "platform", "platformpluginpath", "platformtheme", "plugin", "session", "style",
    "stylesheet", "qwindowgeometry", "qwindowtitle", "qwindowicon",
    // the X11 ones
    "display", "geometry", "title", "icon", "name", "visual"};
constexpr std::string_view kQtFlags[] = {"reverse", "testability", "widgetcount", "nograb",
                                         "dograb"};

// The command line, split: Qt's options for QApplication, and the files; both lists begin with
// the program's name and end with a null pointer, as argv does.
struct CommandLine {
  std::vector<char*> qtArgs;
  std::vector<char*> files;
};

void PrintHelp() {
  std::fputs(
      "Usage: zendrix [OPTION]... [FILE]...\n"
      "Compress files, and expand .zdx files, in a desktop window.\n"
      "Each FILE is queued: a .zdx file is expanded to the name it was compressed from, any\n"
      "other file is compressed into a .zdx file beside it. Input files are never changed.\n"
      "While a Zendrix window of this user is open, the files join its queue (without files,\n"
      "that window comes to the front).\n"
      "\n"
      "  -h, --help             show this help and exit\n"
      "  -V, --version          show the version and exit\n"
      "  --                     treat every following argument as a file name\n"
      "\n"
      "The standard Qt options are accepted, such as -platform NAME, -style NAME or -reverse.\n"
      "zdx(1) does the same work from a terminal.\n",
      stdout);
}

int Usage(const char* message, const char* arg) {
  std::fprintf(stderr, "zendrix: %s -- %s\n", message, arg);
  std::fputs("Try 'zendrix --help' for more information.\n", stderr);
  return kExitUsage;
}

// Reads the command line before any display is opened, so that --help, --version and a mistyped
// option are answered on any terminal, with no display at all. Returns -1 to go on, or the exit
// status. The files never pass through QApplication, which would take a file named like one of
// its options for that option.
int ParseCommandLine(int argc, char** argv, CommandLine& line) {
  line.qtArgs.assign(argv, argv + 1);
  line.files.assign(argv, argv + 1);
  bool onlyFiles = false;
  for (int i = 1; i < argc; ++i) {
    char* arg = argv[i];
    if (onlyFiles || arg[0] != '-' || arg[1] == '\0') {
      line.files.push_back(arg);
      continue;
    }
    const std::string_view text = arg;
    if (text == "--") {
      onlyFiles = true;
    } else if (text == "-h" || text == "--help") {
      PrintHelp();
      return kExitOk;
    } else if (text == "-V" || text == "--version") {
      std::printf("zendrix (Zendrix) %s\n", ZDX_VERSION);
      return kExitOk;
    } else {
      const std::string_view name = text.substr(text.starts_with("--") ? 2 : 1);
      auto among = [name](const auto& list) {
        for (std::string_view o : list) {
          if (o == name) return true;
        }
        return false;
      };
      if (among(kQtFlags) || name.starts_with("style=") || name.starts_with("stylesheet=")) {
        line.qtArgs.push_back(arg);
      } else if (among(kQtOptionsWithValue)) {
        if (i + 1 == argc) return Usage("option requires an argument", arg);
        line.qtArgs.push_back(arg);
        line.qtArgs.push_back(argv[++i]);
      } else {
        return Usage("unknown option", arg);
      }
    }
  }
  line.qtArgs.push_back(nullptr);
  line.files.push_back(nullptr);
  return -1;
}

// Hands the files to the window that is open for this user (none: asks it to show itself), and
// says on standard error what was not handed over and why. Returns the exit status, or -1 when
// that window went away meanwhile and this process is to open the window itself.
int HandOver(WindowLock& lock, const QList<QByteArray>& paths) {
  QList<QByteArray> fitting;
  QList<QByteArray> tooLong;
  for (const QByteArray& path : paths) {
    (FitsHandOver(std::string_view(path.constData(), static_cast<size_t>(path.size()))) ? fitting
                                                                                         : tooLong)
        << path;
  }
  std::string reason;
  const HandOverResult result = HandOverToOpenWindow(lock, fitting, &reason);
  if (result == HandOverResult::NoWindow) return -1;  // the window will name every file itself
  for (const QByteArray& path : tooLong) {
    std::fprintf(stderr, "zendrix: %s: %s\n", zdx::Escaped(std::string_view(path.constData(), static_cast<size_t>(path.size()))).c_str(),
                 JobErrorText(JobError::NameTooLong));
  }
  if (result == HandOverResult::Taken) return tooLong.isEmpty() ? kExitOk : kExitFailure;
  if (paths.isEmpty()) {
    std::fprintf(stderr, "zendrix: cannot show the open window: %s\n", reason.c_str());
  } else if (!fitting.isEmpty()) {
    const long long n = fitting.size();
    std::fprintf(stderr, "zendrix: %lld %s not added to the open window: %s\n", n,
                 n == 1 ? "file" : "files", reason.c_str());
  }
  return kExitFailure;
}

}  // namespace

int main(int argc, char** argv) {
  CommandLine line;
  if (const int status = ParseCommandLine(argc, argv, line); status >= 0) return status;

  // The files, kept as bytes (a name need not be valid UTF-8).
  AppOptions options;
  options.documentPaths = DocumentPathsFromArgv(int(line.files.size()) - 1, line.files.data());
  // One window per session: while a window of this user is open, it takes the files (or, without
  // files, shows itself), and this process ends without opening a display.
  WindowLock lock;
  options.lock = &lock;
  if (lock.Claim() == Ownership::Taken) {
    if (const int status = HandOver(lock, options.documentPaths); status >= 0) return status;
  }

  int qtArgc = int(line.qtArgs.size()) - 1;
  QApplication app(qtArgc, line.qtArgs.data());
  // The settings live in ~/.config/Zendrix/Zendrix.conf.
  QApplication::setOrganizationName(QStringLiteral("Zendrix"));
  QApplication::setApplicationName(QStringLiteral("Zendrix"));
  QApplication::setApplicationVersion(QStringLiteral(ZDX_VERSION));
  QGuiApplication::setDesktopFileName(QStringLiteral("io.zendrix.zendrix"));
  const QIcon builtIn(QStringLiteral(":/icons/io.zendrix.zendrix.svg"));
  QApplication::setWindowIcon(QIcon::fromTheme(QStringLiteral("io.zendrix.zendrix"), builtIn));

  const int status = RunApp(options);
  // Ended by a signal, after cleaning up: the shell's usual way to say so.
  return StopSignal() != 0 ? 128 + StopSignal() : status;
}
