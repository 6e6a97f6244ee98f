// The real application, stopped by a real signal in the middle of a big job: it ends soon,
// says how it ended, and leaves no temporary or partial file anywhere.
#include <dirent.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "app/app.h"
#include "app_test_support.h"
#include "jobs/errors.h"
#include "jobs/requests.h"

extern char** environ;

namespace {

// A text of `bytes` bytes that compresses slowly enough to be caught in the middle.
QString BigText(const TempFolder& folder, qint64 bytes) {
  const QString path = folder.Path(QStringLiteral("big.txt"));
  FILE* f = std::fopen(QFile::encodeName(path).constData(), "wb");
  EXPECT_NE(f, nullptr);
  if (!f) return path;
  std::mt19937 rng(7);  // result_type is unsigned long here
  auto next = [&rng] { return static_cast<unsigned>(rng()); };
  qint64 written = 0;
  while (written < bytes) {
    written += std::fprintf(f, "%u the quick brown fox %u jumps over the lazy dog %u\n", next(),
                            next() % 1000, next() % 97);
  }
  std::fclose(f);
  return path;
}

// Whether process `pid` holds open a file of `folder` that has no name yet: a job's output in
// work, whose /proc link reads "FOLDER/#INODE (deleted)".
bool WritingIn(pid_t pid, const QString& folder) {
  const std::string prefix = QFile::encodeName(QDir(folder).canonicalPath()).toStdString() + "/#";
  const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
  DIR* d = ::opendir(fds.c_str());
  if (!d) return false;
  bool found = false;
  while (const dirent* e = ::readdir(d)) {
    char link[4096];
    const ssize_t n = ::readlink((fds + "/" + e->d_name).c_str(), link, sizeof link - 1);
    if (n <= 0) continue;
    const std::string target(link, static_cast<size_t>(n));
    const std::string deleted = " (deleted)";
    if (target.rfind(prefix, 0) == 0 && target.size() > deleted.size() &&
        target.compare(target.size() - deleted.size(), deleted.size(), deleted) == 0) {
      found = true;
      break;
    }
  }
  ::closedir(d);
  return found;
}

// Polls `done` every 10 ms for at most `ms` milliseconds.
template <class Pred>
bool PollFor(Pred done, int ms) {
  QElapsedTimer clock;
  clock.start();
  while (!done()) {
    if (clock.elapsed() > ms) return done();
    QThread::msleep(10);
  }
  return true;
}

TEST(Signals, StopTheRealApplicationMidJobAndLeaveNothingBehind) {
  for (const int sig : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(sig);
    TempFolder folder;
    const QString input = BigText(folder, 40 * 1000 * 1000);
    const QDir dir(folder.Path(QString()));
    const QByteArray program = ZDX_APP_BINARY;
    const QByteArray file = QFile::encodeName(input);
    char* argv[] = {const_cast<char*>(program.constData()), const_cast<char*>(file.constData()),
                    nullptr};
    // A runtime folder of its own: an open window of another test must not take the file.
    QTemporaryDir runtime;
    const char* saved = std::getenv("XDG_RUNTIME_DIR");
    const std::string before = saved ? saved : "";
    ::setenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime.path()).constData(), 1);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, program.constData(), nullptr, nullptr, argv, environ);
    if (saved) {
      ::setenv("XDG_RUNTIME_DIR", before.c_str(), 1);
    } else {
      ::unsetenv("XDG_RUNTIME_DIR");
    }
    ASSERT_EQ(spawned, 0);

    // The job is under way once it writes its output.
    const bool started = PollFor([&] { return WritingIn(pid, dir.path()); }, 120000);
    EXPECT_TRUE(started) << "the job never wrote its output";
    ASSERT_EQ(::kill(pid, sig), 0);

    int status = 0;
    const bool ended = PollFor([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, 60000);
    if (!ended) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
    }
    EXPECT_TRUE(ended) << "the application did not end";
    EXPECT_TRUE(WIFEXITED(status)) << "it ended by itself, after cleaning up";
    if (WIFEXITED(status)) {
      EXPECT_EQ(WEXITSTATUS(status), 128 + sig);
    }
    EXPECT_EQ(dir.entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList{QStringLiteral("big.txt")})
        << "no temporary or partial file";
  }
}

// SIGTERM while 100,000 files are handed in: files that do not exist, each refused with a notice,
// or the same small file again and again, each queued (a job that ends "Exists" in a moment).
// The signal ends the application between two batches of the intake, and the requests still
// waiting are only marked, not shown one by one, instead of after all of them.
TEST(Signals, StopTheRealApplicationInTheMiddleOfALongIntake) {
  struct Case {
    const char* name;
    bool bMissing;  // else the same file each time
  };
  for (const Case& c : {Case{"missing files", true}, Case{"one file again and again", false}}) {
    SCOPED_TRACE(c.name);
    TempFolder folder;
    QTemporaryDir runtime;
    constexpr int kFiles = 100000;
    // Short names in the folder the application starts in: 100,000 of them fit a command line.
    std::vector<std::string> names;
    for (int i = 0; i < kFiles; ++i) names.push_back(c.bMissing ? "m" + std::to_string(i) : "a");
    folder.Write(QStringLiteral("a"), "a small file");
    const QByteArray program = ZDX_APP_BINARY;
    std::vector<char*> argv = {const_cast<char*>(program.constData())};
    for (std::string& name : names) argv.push_back(name.data());
    argv.push_back(nullptr);
    const std::string runtimeVariable =
        "XDG_RUNTIME_DIR=" + QFile::encodeName(runtime.path()).toStdString();
    std::vector<char*> env;
    for (char** e = environ; *e; ++e) {
      if (std::strncmp(*e, "XDG_RUNTIME_DIR=", 16) != 0) env.push_back(*e);
    }
    env.push_back(const_cast<char*>(runtimeVariable.c_str()));
    env.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addchdir_np(&actions, QFile::encodeName(folder.Path(QString())).constData());
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, program.constData(), &actions, nullptr, argv.data(), env.data());
    posix_spawn_file_actions_destroy(&actions);
    ASSERT_EQ(spawned, 0);

    // The window listens once it runs, right before it takes the files in; the one file's first
    // job is done once its output is there.
    const QString socket = runtime.filePath(QStringLiteral("io.zendrix.Zendrix"));
    const QString output = folder.Path(QStringLiteral("a.zdx"));
    EXPECT_TRUE(PollFor([&] { return QFile::exists(c.bMissing ? socket : output); }, 120000))
        << "the intake never began";
    ASSERT_EQ(::kill(pid, SIGTERM), 0);
    int status = 0;
    // Generous for sanitizer builds: a signal that waits for the intake waits minutes.
    const bool ended = PollFor([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, 30000);
    if (!ended) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
    }
    EXPECT_TRUE(ended) << "SIGTERM waited for the intake";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 128 + SIGTERM);
  }
}

// SIGTERM with thousands of requests waiting: each is marked stopped without a row post that waits
// for the display to take it, one turn of the event loop each (100,000 waiting requests held the
// application for a minute); the list is drawn again from the requests instead.
TEST(Signals, StopMarksTheWaitingRequestsWithoutWaitingForTheDisplay) {
  TempFolder folder;
  const QByteArray a = QFile::encodeName(folder.Write(QStringLiteral("a"), "a small file"));
  const QByteArray big = QFile::encodeName(BigText(folder, 20 * 1000 * 1000));
  constexpr long kFiles = 3000;
  int refreshed = 0;  // row changes the list announced after the signal
  AppOptions options;
  options.onRunning = [&](MainWindow& window) {
    // A large file first keeps the worker busy while the rest are queued; the same small file
    // again and again behind it, each of which would end "Exists" in a moment.
    QList<QByteArray> paths(1, big);
    paths.append(QList<QByteArray>(kFiles, a));
    window.OpenPaths(paths);
    EXPECT_TRUE(WaitUntil([&] { return window.Queue().Count() == kFiles + 1; })) << "every file queued";
    QObject::connect(window.Model(), &QAbstractItemModel::dataChanged, window.Model(), [&] { ++refreshed; });
    ::raise(SIGTERM);
  };
  long stopped = 0;
  long shown = 0;
  options.onFinished = [&](MainWindow& window) {
    for (long i = 0; i < window.Queue().Count(); ++i) {
      const Request r = window.Queue().At(i);
      if (r.State() == kStateError && r.Reason() == static_cast<int32_t>(JobError::Stopped)) ++stopped;
    }
    for (int row = 0; row < window.Model()->rowCount(); ++row) {
      shown += window.Model()->At(row).reasonText == QLatin1String("stopped before it was done");
    }
  };
  EXPECT_EQ(RunApp(options), 0);
  EXPECT_EQ(StopSignal(), SIGTERM) << "the signal that ended it";
  EXPECT_GT(stopped, kFiles / 2) << "most requests were still waiting, and were stopped";
  EXPECT_EQ(shown, stopped) << "and their rows say so";
  EXPECT_LT(refreshed, stopped) << "the window took a post for each stopped request";
}

// A dialog, a message box or a menu runs its own event loop inside the application's: SIGTERM
// while one is open still ends the application (it once waited for the user to close the
// Preferences dialog, however long that took).
TEST(Signals, StopEndsTheApplicationWithADialogOrMenuOpen) {
  struct Case {
    const char* name;
    std::function<void(MainWindow&)> open;
  };
  const Case cases[] = {
      {"Preferences", [](MainWindow& w) { w.Form().actionPreferences->trigger(); }},
      {"About", [](MainWindow& w) { w.Form().actionAbout->trigger(); }},
      {"menu", [](MainWindow& w) { w.Form().menuFile->exec(QPoint(0, 0)); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    bool opened = false;
    bool stuck = false;
    AppOptions options;
    options.onRunning = [&](MainWindow& window) {
      // Once the dialog or menu is up (inside its own loop), the signal.
      auto* poll = new QTimer(&window);
      QObject::connect(poll, &QTimer::timeout, poll, [&opened, &stuck, poll] {
        QWidget* open = QApplication::activePopupWidget();
        if (!open) open = QApplication::activeModalWidget();
        if (!open) return;
        if (opened) {  // still open long after the signal: closed here, so the test ends
          stuck = true;
          open->close();
          return;
        }
        opened = true;
        poll->start(30000);
        ::raise(SIGTERM);
      });
      poll->start(10);
      c.open(window);
    };
    EXPECT_EQ(RunApp(options), 0);
    EXPECT_TRUE(opened);
    EXPECT_FALSE(stuck) << "the application waited for the user to close it";
    EXPECT_EQ(StopSignal(), SIGTERM);
  }
}

// An exit that bypasses the event loop in the middle of a job, as when the toolkit loses the
// display and calls exit: the process ends with that exit's status instead of hanging in the
// worker's join, and the job leaves no temporary or partial file.
TEST(Exit, AnExitInTheMiddleOfAJobEndsWithoutHangingAndLeavesNothingBehind) {
  TempFolder folder;
  const QString input = BigText(folder, 40 * 1000 * 1000);
  const QDir dir(folder.Path(QString()));
  auto caughtInTheMiddle = [dir, input] {
    ::alarm(120);  // a bound instead of a hang: SIGALRM ends the child and fails the test
    AppOptions options;
    options.documents = {input};
    options.onRunning = [dir](MainWindow& window) {
      auto* poll = new QTimer(&window);
      QObject::connect(poll, &QTimer::timeout, poll, [dir] {
        if (WritingIn(::getpid(), dir.path())) std::exit(3);
      });
      poll->start(10);
    };
    RunApp(options);
    std::_Exit(98);  // the job ended before it was caught in the middle
  };
  EXPECT_EXIT(caughtInTheMiddle(), testing::ExitedWithCode(3), "");
  EXPECT_EQ(dir.entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot), QStringList{QStringLiteral("big.txt")})
      << "no temporary or partial file";
}

}  // namespace
