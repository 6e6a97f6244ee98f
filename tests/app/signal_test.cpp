// The real application, stopped by a real signal in the middle of a big job: it ends soon,
// says how it ended, and leaves no temporary or partial file anywhere.
#include <dirent.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

#include "app/shell.h"
#include "app_test_support.h"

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
    options.onRunning = [dir] {
      auto* poll = new QTimer(wndMain);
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
