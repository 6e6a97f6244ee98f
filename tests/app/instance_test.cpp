// One window per session: the window holds the session's lock while it takes files; a second
// `zendrix` hands its files to it, in order, whatever their number and length, or without files
// shows it, and exits 0; malformed messages are dropped, a socket is taken over only from a window
// that is gone, and a hand-over that fails says why.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QMainWindow>
#include <QTemporaryDir>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "app/app.h"
#include "app/handover.h"
#include "app/instance.h"
#include "app_test_support.h"
#include "jobs/requests.h"
#include "support/paths.h"

extern char** environ;

namespace {

// The user's runtime folder, private to this test (mode 0700).
class RuntimeFolder {
 public:
  RuntimeFolder() : saved(qgetenv("XDG_RUNTIME_DIR")) {
    ::setenv("XDG_RUNTIME_DIR", QFile::encodeName(dir.path()).constData(), 1);
  }
  ~RuntimeFolder() { ::setenv("XDG_RUNTIME_DIR", saved.constData(), 1); }

 private:
  QByteArray saved;
  QTemporaryDir dir;
};

// Leaves a socket file that nobody listens on, as a crashed application would.
bool LeaveStaleSocket(const QString& path) {
  const QByteArray name = QFile::encodeName(path);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr {};
  addr.sun_family = AF_UNIX;
  if (fd < 0 || name.size() >= static_cast<qsizetype>(sizeof addr.sun_path)) return false;
  std::memcpy(addr.sun_path, name.constData(), static_cast<size_t>(name.size()));
  const bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return bound && QFile::exists(path);
}

// Whether another window could take the session's lock now.
bool LockIsFree() {
  const int fd = ::open(QFile::encodeName(InstanceLockPath()).constData(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return false;
  const bool free = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
  ::close(fd);
  return free;
}

// The flags of this process's descriptor of the lock file, or -1 when it has none open.
int LockDescriptorFlags() {
  const std::string lock = QFile::encodeName(InstanceLockPath()).toStdString();
  DIR* fds = ::opendir("/proc/self/fd");
  if (!fds) return -1;
  int flags = -1;
  while (const dirent* e = ::readdir(fds)) {
    char link[4096];
    const ssize_t n = ::readlinkat(::dirfd(fds), e->d_name, link, sizeof link);
    if (n > 0 && std::string(link, static_cast<size_t>(n)) == lock) flags = ::fcntl(std::atoi(e->d_name), F_GETFD);
  }
  ::closedir(fds);
  return flags;
}

// Sends raw bytes to the window's socket; the window's answer, or -1 when it closed the
// connection without one.
int SendRaw(const QByteArray& bytes) {
  QLocalSocket socket;
  socket.connectToServer(InstanceSocketPath());
  if (!socket.waitForConnected(5000)) return -2;
  socket.write(bytes);
  socket.flush();
  if (!WaitUntil([&] { return socket.state() == QLocalSocket::UnconnectedState; }, 30000)) return -3;
  char answer = 0;
  return socket.read(&answer, 1) == 1 ? answer : -1;
}

// Sends `bytes` and closes at once, as a sender does that has given up waiting for an answer.
bool SendAndGiveUp(const QByteArray& bytes) {
  const QByteArray name = QFile::encodeName(InstanceSocketPath());
  sockaddr_un addr {};
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, name.constData(), static_cast<size_t>(name.size()));
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  const bool sent = fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
                    ::send(fd, bytes.constData(), static_cast<size_t>(bytes.size()), 0) == bytes.size();
  if (fd >= 0) ::close(fd);
  return sent;
}

QByteArray Message(const QList<QByteArray>& paths) {
  std::vector<std::string> list;
  for (const QByteArray& path : paths) list.emplace_back(path.constData(), path.size());
  const std::string bytes = HandOverMessageFor(list);
  return QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

QByteArray Le32(quint32 n) {
  QByteArray bytes;
  for (int i = 0; i < 4; ++i) bytes += static_cast<char>(n >> (8 * i));
  return bytes;
}

// How a start of the real application ended.
struct Started {
  bool bEnded = false;
  int nStatus = -1;    // the exit status, or -1 when it did not exit by itself
  QByteArray stderrText;
};

// Starts the real application with `args`, waits (turning this window's event loop) until it
// ends, and kills it if it has not ended after a minute.
Started RunApplication(const QList<QByteArray>& args) {
  QTemporaryDir dir;
  const QByteArray errors = QFile::encodeName(dir.filePath(QStringLiteral("stderr")));
  const QByteArray program = ZDX_APP_BINARY;
  std::vector<char*> argv = {const_cast<char*>(program.constData())};
  for (const QByteArray& arg : args) argv.push_back(const_cast<char*>(arg.constData()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 2, errors.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid = 0;
  Started run;
  const int spawned = posix_spawn(&pid, program.constData(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return run;
  int status = -1;
  run.bEnded = WaitUntil([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, 60000);
  if (!run.bEnded) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
  }
  if (run.bEnded && WIFEXITED(status)) run.nStatus = WEXITSTATUS(status);
  run.stderrText = ReadAll(QFile::decodeName(errors));
  return run;
}

// Writes a small file at `path`.
bool Put(const QByteArray& path, const char* text) {
  FILE* f = std::fopen(path.constData(), "wb");
  if (!f) return false;
  std::fputs(text, f);
  return std::fclose(f) == 0;
}

TEST(SingleInstance, TheOpenWindowTakesTheFilesOfEveryLaterStart) {
  TempFolder folder;
  RuntimeFolder runtime;
  EXPECT_TRUE(LeaveStaleSocket(InstanceSocketPath())) << "a stale socket to take over";
  const QByteArray a = QFile::encodeName(folder.Copy("text/grammar.lsp"));
  const QByteArray b = QFile::encodeName(folder.Copy("text/xargs.1"));
  const QByteArray latin1 = QFile::encodeName(folder.Path(QString())) + "/caf\xe9.html";
  EXPECT_TRUE(Put(latin1, "<p>caf\xe9</p>")) << "a file named in Latin-1";

  AppOptions options;
  options.onRunning = [&](MainWindow& window) {
    JobQueue& queue = window.Queue();
    struct stat st {};
    EXPECT_TRUE(::stat(QFile::encodeName(InstanceLockPath()).constData(), &st) == 0 && S_ISREG(st.st_mode) &&
                (st.st_mode & 07777) == 0600)
        << "the lock file beside the socket, mode 0600";
    EXPECT_FALSE(LockIsFree()) << "the window holds the lock";
    const int flags = LockDescriptorFlags();
    EXPECT_TRUE(flags >= 0 && (flags & FD_CLOEXEC)) << "the lock is not inherited by programs it starts";

    // Messages that break a rule are dropped whole, unanswered.
    const QByteArray magic(kHandOverMagic);
    const struct {
      const char* name;
      QByteArray bytes;
    } broken[] = {
        {"garbage", "garbage that is no message at all"},
        {"the old message", "ZDXOPEN1" + Le32(3) + QByteArray("/a\0", 3)},
        {"a part longer than allowed", magic + Le32(kHandOverPartMax + 1) + QByteArray(64, 'x')},
        {"a path without its end", magic + Le32(3) + QByteArray("a\0b", 3) + Le32(0)},
        {"a path too long", magic + Le32(zdx::kPathMax + 1) + QByteArray(zdx::kPathMax, 'x') +
                                QByteArray(1, '\0') + Le32(0)},
        {"a good path, then an empty one", magic + Le32(static_cast<quint32>(a.size()) + 2) + a +
                                               QByteArray(2, '\0') + Le32(0)},
    };
    for (const auto& m : broken) EXPECT_EQ(SendRaw(m.bytes), -1) << m.name << " is dropped";
    EXPECT_EQ(queue.Count(), 0) << "nothing queued from them";
    // A sender that gave up has said that its files were not added: they are not queued.
    EXPECT_TRUE(SendAndGiveUp(Message({b}))) << "a message whose sender gave up";
    EXPECT_EQ(SendRaw(Message({a})), int{kHandOverTaken}) << "a sound message is answered";
    EXPECT_TRUE(WaitUntil([&] { return queue.Count() == 1; })) << "and its file queued";

    // A second start without files shows this window and ends; this window keeps the session.
    window.showMinimized();
    const Started raise = RunApplication({});
    EXPECT_TRUE(raise.nStatus == 0 && raise.stderrText.isEmpty())
        << "a start without files ends with 0: " << raise.stderrText.toStdString();
    EXPECT_FALSE(window.isMinimized()) << "and shows the open window";
    EXPECT_TRUE(QFile::exists(InstanceSocketPath()) && !LockIsFree()) << "which keeps the session";

    // A second start with files hands them over.
    const Started second = RunApplication({a, b, latin1});
    EXPECT_TRUE(second.nStatus == 0 && second.stderrText.isEmpty())
        << "the second start handed over and ended with 0: " << second.stderrText.toStdString();
    EXPECT_TRUE(WaitUntil([&] { return queue.Count() == 4; })) << "its files queued";
    EXPECT_EQ(QueuedPaths(queue), (std::vector<std::string>{a.toStdString(), a.toStdString(), b.toStdString(),
                                                           latin1.toStdString()}))
        << "its files queued here, in order, bytes kept";
    window.close();
  };
  EXPECT_EQ(RunApp(options), 0);
  EXPECT_FALSE(QFile::exists(InstanceSocketPath())) << "the socket is gone with the window";
  EXPECT_TRUE(LockIsFree()) << "the lock is free again";
  // Names that are not UTF-8 are beyond the temporary folder's own removal.
  ::unlink(latin1.constData());
  ::unlink((latin1.chopped(5) + ".zdx").constData());
}

TEST(SingleInstance, HandOversOfAnySizeArriveAndTooLongNamesAreSaidOnStandardError) {
  TempFolder folder;
  RuntimeFolder runtime;
  // The longest path there may be, given as many times as makes a message of 1.2 MB, past the
  // 1 MiB that a hand-over once could not exceed.
  QByteArray longest = QFile::encodeName(folder.Path(QStringLiteral("d")));
  ::mkdir(longest.constData(), 0700);
  while (static_cast<qsizetype>(zdx::kPathMax) - 1 - longest.size() > 201) {
    longest += '/' + QByteArray(200, 'd');
    ::mkdir(longest.constData(), 0700);
  }
  longest += '/' + QByteArray(zdx::kPathMax - 2 - longest.size(), 'f');
  EXPECT_EQ(longest.size(), static_cast<qsizetype>(zdx::kPathMax) - 1) << "the longest path's length";
  EXPECT_TRUE(Put(longest, "the longest path")) << "the file at the longest path";
  const QByteArray a = QFile::encodeName(folder.Copy("text/grammar.lsp"));
  const auto count = static_cast<long>(1200 * 1000 / zdx::kPathMax + 1);
  const QList<QByteArray> many(count, longest);

  AppOptions options;
  options.onRunning = [&](MainWindow& window) {
    JobQueue& queue = window.Queue();
    const Started big = RunApplication(many);
    EXPECT_TRUE(big.nStatus == 0 && big.stderrText.isEmpty())
        << "1.2 MB handed over, ended with 0: " << big.stderrText.toStdString();
    EXPECT_TRUE(WaitUntil([&] { return queue.Count() == count; })) << "every file queued";
    EXPECT_EQ(QueuedPaths(queue), std::vector<std::string>(count, longest.toStdString())) << "as given";

    // A path longer than any the system can open is named on standard error; the rest arrive.
    const QByteArray tooLong = '/' + QByteArray(zdx::kPathMax - 1, 'x');
    const Started some = RunApplication({tooLong, a});
    EXPECT_EQ(some.nStatus, 1) << "a start with a file not handed over ends with 1";
    EXPECT_EQ(some.stderrText.toStdString(), "zendrix: " + tooLong.toStdString() + ": name too long\n");
    EXPECT_TRUE(WaitUntil([&] { return queue.Count() == count + 1; }) && QueuedPaths(queue).back() == a.toStdString())
        << "the other file queued";
    ::raise(SIGTERM);  // ends without working through the queue, as a stop does
  };
  EXPECT_EQ(RunApp(options), 0);
  EXPECT_EQ(StopSignal(), SIGTERM);
}

// A window in the middle of a long intake answers a hand-over between two batches, and the files
// handed over wait their turn behind those it is taking in.
TEST(SingleInstance, ABusyWindowTakesAHandOver) {
  TempFolder folder;
  RuntimeFolder runtime;
  const QByteArray a = QFile::encodeName(folder.Copy("text/grammar.lsp"));
  constexpr int kMissing = 50000;
  AppOptions options;
  options.onRunning = [&](MainWindow& window) {
    QList<QByteArray> missing;
    for (int i = 0; i < kMissing; ++i) {
      missing << QFile::encodeName(folder.Path(QStringLiteral("missing-%1").arg(i)));
    }
    window.OpenPaths(missing);
    const Started second = RunApplication({a});
    EXPECT_TRUE(second.nStatus == 0 && second.stderrText.isEmpty())
        << "the busy window took the file: " << second.stderrText.toStdString();
    EXPECT_TRUE(WaitUntil([&] { return window.Queue().Count() == 1; })) << "the file queued";
    EXPECT_EQ(window.Notices().size(), kMissing) << "after every missing file";
    window.close();
  };
  EXPECT_EQ(RunApp(options), 0);
}

// A window that holds the session but closes every connection unanswered: a start hands nothing
// over, says why on standard error and ends with 1, instead of dropping the files in silence or
// opening a second queue.
TEST(SingleInstance, AHandOverThatFailsSaysWhy) {
  TempFolder folder;
  RuntimeFolder runtime;
  const QByteArray a = QFile::encodeName(folder.Copy("text/grammar.lsp"));
  WindowLock lock;
  EXPECT_EQ(lock.Claim(), Ownership::Owner) << "this process holds the session";
  QLocalServer server;
  EXPECT_TRUE(server.listen(InstanceSocketPath())) << "and listens";
  QObject::connect(&server, &QLocalServer::newConnection, &server, [&server] {
    while (QLocalSocket* socket = server.nextPendingConnection()) {
      socket->abort();
      socket->deleteLater();
    }
  });
  const Started files = RunApplication({a});
  EXPECT_EQ(files.nStatus, 1) << "the start with a file";
  EXPECT_EQ(files.stderrText.toStdString(),
            "zendrix: 1 file not added to the open window: it closed the connection without an answer\n");
  const Started raise = RunApplication({});
  EXPECT_EQ(raise.nStatus, 1) << "the start without files";
  EXPECT_EQ(raise.stderrText.toStdString(),
            "zendrix: cannot show the open window: it closed the connection without an answer\n");
  server.close();
  lock.Release();
}

}  // namespace
