#include "app/instance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QStandardPaths>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "app/handover.h"

namespace {

using Clock = std::chrono::steady_clock;

// How long a sender waits for a window that holds the lock but has no socket yet (it is starting:
// it listens once its window is built) before it gives up.
constexpr auto kStartWait = std::chrono::seconds(10);
// How long a sender waits for a window that closed the connection without answering to release
// its lock: a window that is going does that right after it stops listening.
constexpr auto kGoneWait = std::chrono::seconds(1);
constexpr auto kRetryEvery = std::chrono::milliseconds(20);
// How long a window may leave a sender without progress, reading or answering. A window answers
// between two slices of its intake, within a small part of this.
constexpr int kAnswerMs = 10000;

// Only a process of this user may hand files over, whatever the socket's permissions say.
bool SameUser(int fd) {
  struct ucred cred {};
  socklen_t len = sizeof cred;
  return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && cred.uid == ::getuid();
}

// One connection's message, read as its bytes arrive.
class Reception final : public QObject {
 public:
  using QObject::QObject;
  HandOverReader reader;
  std::vector<std::string> paths;
};

enum class Attempt { Taken, NotListening, Closed, Failed };

std::string Why(int error) { return std::strerror(error); }

std::string Seconds(long long n) { return std::to_string(n) + " seconds"; }

// Waits until `fd` is ready for `events`, at most kAnswerMs; false on a timeout or an error.
bool WaitFor(int fd, short events) {
  pollfd p{fd, events, 0};
  int n;
  do {
    n = ::poll(&p, 1, kAnswerMs);
  } while (n < 0 && errno == EINTR);
  return n > 0;
}

// One try at handing `message` over on the socket at `name`.
Attempt SendOnce(const QByteArray& name, const std::string& message, std::string* reason) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (name.size() >= static_cast<qsizetype>(sizeof addr.sun_path)) {
    *reason = "its socket's path is too long";
    return Attempt::Failed;
  }
  std::memcpy(addr.sun_path, name.constData(), static_cast<size_t>(name.size()));
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) {
    *reason = "cannot make a socket: " + Why(errno);
    return Attempt::Failed;
  }
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    // No socket yet, or nobody listening on it any more, or a backlog that is full.
    if (errno == ENOENT || errno == ECONNREFUSED || errno == EAGAIN) return Attempt::NotListening;
    *reason = "cannot connect to its socket: " + Why(errno);
    return Attempt::Failed;
  }
  // The runtime folder is the user's own, but the answer must come from the user's window too.
  if (!SameUser(fd)) {
    *reason = "its socket belongs to another user";
    return Attempt::Failed;
  }
  const char* data = message.data();
  size_t left = message.size();
  while (left > 0) {
    const ssize_t n = ::send(fd, data, left, MSG_NOSIGNAL);
    if (n > 0) {
      data += n;
      left -= static_cast<size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (!WaitFor(fd, POLLOUT)) {
        *reason = "it has read nothing for " + Seconds(kAnswerMs / 1000);
        return Attempt::Failed;
      }
    } else if (n < 0 && (errno == EPIPE || errno == ECONNRESET)) {
      return Attempt::Closed;
    } else {
      *reason = "cannot send: " + Why(errno);
      return Attempt::Failed;
    }
  }
  for (;;) {
    if (!WaitFor(fd, POLLIN)) {
      *reason = "it has not answered for " + Seconds(kAnswerMs / 1000);
      return Attempt::Failed;
    }
    char answer = 0;
    const ssize_t n = ::recv(fd, &answer, 1, 0);
    if (n == 1 && answer == kHandOverTaken) return Attempt::Taken;
    if (n == 1) {
      *reason = "it refused the request";
      return Attempt::Failed;
    }
    if (n == 0 || errno == ECONNRESET) return Attempt::Closed;
    if (errno != EINTR && errno != EAGAIN) {
      *reason = "cannot read its answer: " + Why(errno);
      return Attempt::Failed;
    }
  }
}

}  // namespace

QString InstanceSocketPath() {
  const QString folder = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
  return folder.isEmpty() ? QString() : folder + QStringLiteral("/io.zendrix.Zendrix");
}

QString InstanceLockPath() {
  const QString socket = InstanceSocketPath();
  return socket.isEmpty() ? QString() : socket + QStringLiteral(".lock");
}

Ownership WindowLock::Claim() {
  if (fd_ >= 0) return Ownership::Owner;
  const QString path = InstanceLockPath();
  if (path.isEmpty()) return Ownership::Alone;
  // Not inherited: a program started from the window (a file manager, say) must not keep the
  // session's lock after the window has ended.
  const int fd = ::open(QFile::encodeName(path).constData(),
                        O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return Ownership::Alone;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid() ||
      ((st.st_mode & 07777) != 0600 && ::fchmod(fd, 0600) != 0)) {
    ::close(fd);
    return Ownership::Alone;
  }
  int locked;
  do {
    locked = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (locked != 0 && errno == EINTR);
  if (locked == 0) {
    fd_ = fd;
    return Ownership::Owner;
  }
  const bool taken = errno == EWOULDBLOCK;
  ::close(fd);
  return taken ? Ownership::Taken : Ownership::Alone;
}

void WindowLock::Release() {
  // The file stays: removing it would let a window that opened it just before lock a file that
  // no longer has a name, while the next one locks a new one.
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

HandOverResult HandOverToOpenWindow(WindowLock& lock, const QList<QByteArray>& paths, std::string* reason) {
  std::vector<std::string> list;
  list.reserve(static_cast<size_t>(paths.size()));
  for (const QByteArray& path : paths) list.emplace_back(path.constData(), static_cast<size_t>(path.size()));
  const std::string message = HandOverMessageFor(list);
  const QByteArray name = QFile::encodeName(InstanceSocketPath());
  if (name.isEmpty()) return HandOverResult::NoWindow;
  const Clock::time_point start = Clock::now();
  Clock::time_point closedAt{};
  for (;;) {
    const Attempt attempt = SendOnce(name, message, reason);
    if (attempt == Attempt::Taken) return HandOverResult::Taken;
    if (attempt == Attempt::Failed) return HandOverResult::Failed;
    // The window is starting (no socket yet) or going (its socket gone, or the connection closed
    // unanswered, and its lock about to come free).
    if (lock.Claim() != Ownership::Taken) return HandOverResult::NoWindow;
    const Clock::time_point now = Clock::now();
    if (attempt == Attempt::Closed && closedAt == Clock::time_point{}) closedAt = now;
    if (closedAt != Clock::time_point{} && now - closedAt > kGoneWait) {
      *reason = "it closed the connection without an answer";
      return HandOverResult::Failed;
    }
    if (now - start > kStartWait) {
      *reason = "it has not listened on its socket for " + Seconds(kStartWait.count());
      return HandOverResult::Failed;
    }
    std::this_thread::sleep_for(kRetryEvery);
  }
}

// Reads one message; once it is whole, answers and queues its paths at once, before intake has
// looked at any of them, and closes. A message that breaks a rule is dropped whole, unanswered.
void InstanceServer::Serve(QLocalSocket* socket) {
  auto drop = [socket] {
    socket->disconnect();
    socket->abort();
    socket->deleteLater();
  };
  if (!SameUser(static_cast<int>(socket->socketDescriptor()))) return drop();
  // The socket holds at most a part's worth of bytes that were not read: the sender waits.
  socket->setReadBufferSize(kHandOverPartMax);
  auto* reception = new Reception(socket);
  QObject::connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
  QObject::connect(socket, &QLocalSocket::readyRead, socket, [this, socket, reception, drop] {
    char buffer[16384];
    for (;;) {
      const qint64 n = socket->read(buffer, sizeof buffer);
      if (n <= 0) return;
      switch (reception->reader.Feed(buffer, static_cast<size_t>(n), &reception->paths)) {
        case HandOverReader::Step::More:
          continue;
        case HandOverReader::Step::Refused:
          return drop();
        case HandOverReader::Step::Done: {
          // The answer goes first, and the paths are queued only when it could be sent: a sender
          // that gave up waiting (a window stopped for a while) has said that its files were not
          // added, and has closed its end; they are not queued behind its back.
          const int fd = static_cast<int>(socket->socketDescriptor());
          if (fd < 0 || ::send(fd, &kHandOverTaken, 1, MSG_NOSIGNAL | MSG_DONTWAIT) != 1) return drop();
          QList<QByteArray> paths;
          paths.reserve(static_cast<qsizetype>(reception->paths.size()));
          for (const std::string& path : reception->paths) {
            paths << QByteArray(path.data(), static_cast<qsizetype>(path.size()));
          }
          reception->paths = {};
          if (!paths.isEmpty()) Q_EMIT filesArrived(paths);
          Q_EMIT showRequested();
          socket->disconnectFromServer();
          return;
        }
      }
    }
  });
}

bool InstanceServer::Start() {
  if (server_) return true;
  if (lock_.Claim() != Ownership::Owner) return false;
  const QString name = InstanceSocketPath();
  // Whatever socket is there was left by a window that is gone: no other one holds the lock.
  QLocalServer::removeServer(name);
  server_ = new QLocalServer(this);
  server_->setSocketOptions(QLocalServer::UserAccessOption);
  if (!server_->listen(name)) {
    delete server_;
    server_ = nullptr;
    lock_.Release();
    return false;
  }
  connect(server_, &QLocalServer::newConnection, this, [this] {
    while (QLocalSocket* socket = server_->nextPendingConnection()) Serve(socket);
  });
  return true;
}

void InstanceServer::Stop() {
  if (server_) {
    server_->close();  // removes the socket file
    delete server_;
    server_ = nullptr;
  }
  lock_.Release();
}
