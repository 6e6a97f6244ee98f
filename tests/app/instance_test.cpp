// One queue per session: a second `zendrix FILE...` hands its files to the open window over the
// user's local socket, in order, and exits 0; malformed and oversized messages are dropped, and a
// socket left behind by an application that crashed is taken over.
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <QByteArray>
#include <QFile>
#include <QLocalSocket>
#include <QMainWindow>
#include <QTemporaryDir>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "app/instance.h"
#include "app/shell.h"
#include "app_test_support.h"
#include "jobs/requests.h"

extern char** environ;

namespace {

std::vector<std::string> QueuedPaths() {
  std::vector<std::string> paths;
  for (long i = 0; i < g_requests.nCount; ++i) paths.push_back(g_requests.At<Request>(i)->szPath.c_str());
  return paths;
}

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

// Sends raw bytes to the window's socket and waits until the window has closed the connection.
bool SendRaw(const QByteArray& bytes) {
  QLocalSocket socket;
  socket.connectToServer(InstanceSocketPath());
  if (!socket.waitForConnected(5000)) return false;
  socket.write(bytes);
  socket.flush();
  return WaitUntil([&] { return socket.state() == QLocalSocket::UnconnectedState; }, 30000);
}

QByteArray Message(quint32 size, const QByteArray& body) {
  QByteArray m(kHandOverMagic);
  for (int i = 0; i < 4; ++i) m += static_cast<char>(size >> (8 * i));
  return m + body;
}

Report HandOver() {
  Report report;
  TempFolder folder;
  QTemporaryDir runtime;  // the user's runtime folder, private to this test (mode 0700)
  ::setenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime.path()).constData(), 1);
  report.Expect(LeaveStaleSocket(InstanceSocketPath()), "a stale socket to take over");
  const QByteArray a = QFile::encodeName(folder.Copy("text/grammar.lsp"));
  const QByteArray b = QFile::encodeName(folder.Copy("text/xargs.1"));
  const QByteArray latin1 = QFile::encodeName(folder.Path(QString())) + "/caf\xe9.html";
  {
    FILE* f = std::fopen(latin1.constData(), "wb");
    if (f) {
      std::fputs("<p>caf\xe9</p>", f);
      std::fclose(f);
    }
  }

  AppOptions options;
  options.onRunning = [&] {
    report.Expect(SendRaw("garbage that is no message at all"), "a malformed message is dropped");
    report.Expect(SendRaw(Message(kMaxHandOverBytes + 1, QByteArray(64, 'x'))),
                  "an oversized message is dropped");
    report.Expect(SendRaw(Message(3, QByteArray("a\0b", 3))), "a path without its end is dropped");
    report.ExpectEq(g_requests.nCount, 0, "nothing queued from them");

    // A second start of the real application with three files.
    const QByteArray program = ZDX_APP_BINARY;
    char* argv[] = {const_cast<char*>(program.constData()), const_cast<char*>(a.constData()),
                    const_cast<char*>(b.constData()), const_cast<char*>(latin1.constData()), nullptr};
    pid_t pid = 0;
    report.ExpectEq(posix_spawn(&pid, program.constData(), nullptr, nullptr, argv, environ), 0,
                    "start the second instance");
    int status = -1;
    const bool ended = WaitUntil([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, 60000);
    if (!ended) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
    }
    report.Expect(ended && WIFEXITED(status) && WEXITSTATUS(status) == 0,
                  "the second instance handed over and ended with 0");
    report.Expect(QueuedPaths() == std::vector<std::string>{a.toStdString(), b.toStdString(),
                                                            latin1.toStdString()},
                  "its files queued here, in order, bytes kept");
    wndMain->close();
  };
  report.ExpectEq(RunApp(options), kNoErr, "RunApp's status");
  report.Expect(!QFile::exists(InstanceSocketPath()), "the socket is gone with the window");
  return report;
}

TEST(SingleInstance, SecondStartHandsItsFilesToTheOpenWindow) { EXPECT_CLEAN_IN_CHILD(HandOver()); }

}  // namespace
