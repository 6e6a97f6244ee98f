#include "app/instance.h"

#include <sys/socket.h>
#include <unistd.h>

#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QStandardPaths>

#include <cstring>

#include "app/intake.h"
#include "support/paths.h"

namespace {

constexpr int kConnectMs = 1000;
constexpr int kAnswerMs = 10000;
constexpr qint64 kHeaderBytes = sizeof kHandOverMagic - 1 + 4;

QLocalServer* pServer = nullptr;

// Only a process of this user may hand files over, whatever the socket's permissions say.
bool SameUser(const QLocalSocket* socket) {
  struct ucred cred {};
  socklen_t len = sizeof cred;
  return ::getsockopt(static_cast<int>(socket->socketDescriptor()), SOL_SOCKET, SO_PEERCRED, &cred,
                      &len) == 0 &&
         cred.uid == ::getuid();
}

// The paths of a whole message, or false when it is malformed.
bool ParsePaths(const QByteArray& body, QList<QByteArray>* paths) {
  if (body.isEmpty() || !body.endsWith('\0')) return false;
  qsizetype start = 0;
  while (start < body.size()) {
    const qsizetype end = body.indexOf('\0', start);
    const qsizetype length = end - start;
    if (length <= 0 || length >= static_cast<qsizetype>(zdx::kPathMax)) return false;
    paths->append(body.mid(start, length));
    start = end + 1;
  }
  return true;
}

// Reads one message as its bytes arrive; answers and closes once it is whole, or drops it.
void Serve(QLocalSocket* socket) {
  auto drop = [socket] {
    socket->disconnect();
    socket->abort();
    socket->deleteLater();
  };
  if (!SameUser(socket)) {
    drop();
    return;
  }
  QObject::connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
  QObject::connect(socket, &QLocalSocket::readyRead, socket, [socket, drop] {
    if (socket->bytesAvailable() < kHeaderBytes) return;
    const QByteArray header = socket->peek(kHeaderBytes);
    if (!header.startsWith(kHandOverMagic)) return drop();
    const auto* n = reinterpret_cast<const unsigned char*>(header.constData()) + kHeaderBytes - 4;
    const qint64 size = qint64{n[0]} | qint64{n[1]} << 8 | qint64{n[2]} << 16 | qint64{n[3]} << 24;
    if (size <= 0 || size > kMaxHandOverBytes) return drop();
    if (socket->bytesAvailable() < kHeaderBytes + size) return;
    socket->read(kHeaderBytes);
    QList<QByteArray> paths;
    if (!ParsePaths(socket->read(size), &paths)) return drop();
    OpenDocumentPaths(paths);
    socket->write("\1", 1);
    socket->flush();
    socket->disconnectFromServer();
  });
}

}  // namespace

QString InstanceSocketPath() {
  const QString folder = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
  return folder.isEmpty() ? QString() : folder + QStringLiteral("/io.zendrix.Zendrix");
}

bool HandOverToRunningInstance(const QList<QByteArray>& paths) {
  const QString name = InstanceSocketPath();
  if (name.isEmpty() || paths.isEmpty()) return false;
  QByteArray body;
  for (const QByteArray& path : paths) body += path + '\0';
  if (body.size() > kMaxHandOverBytes) return false;
  QLocalSocket socket;
  socket.connectToServer(name);
  if (!socket.waitForConnected(kConnectMs)) return false;
  QByteArray message(kHandOverMagic);
  const auto size = static_cast<uint32_t>(body.size());
  for (int i = 0; i < 4; ++i) message += static_cast<char>(size >> (8 * i));
  message += body;
  socket.write(message);
  if (!socket.waitForBytesWritten(kAnswerMs)) return false;
  while (socket.bytesAvailable() < 1) {
    if (!socket.waitForReadyRead(kAnswerMs)) return false;
  }
  char answer = 0;
  return socket.read(&answer, 1) == 1 && answer == 1;
}

Status StartInstanceServer() {
  StopInstanceServer();
  const QString name = InstanceSocketPath();
  if (name.isEmpty()) return kStatusStartFailed;
  pServer = new QLocalServer;
  pServer->setSocketOptions(QLocalServer::UserAccessOption);
  if (!pServer->listen(name)) {
    // A socket left by a process that ended without removing it: nobody answers on it.
    QLocalSocket probe;
    probe.connectToServer(name);
    const bool answered = probe.waitForConnected(kConnectMs);
    probe.abort();
    if (answered || !QLocalServer::removeServer(name) || !pServer->listen(name)) {
      delete pServer;
      pServer = nullptr;
      return kStatusStartFailed;
    }
  }
  QObject::connect(pServer, &QLocalServer::newConnection, pServer, [] {
    while (QLocalSocket* socket = pServer->nextPendingConnection()) Serve(socket);
  });
  return kNoErr;
}

void StopInstanceServer() {
  if (!pServer) return;
  pServer->close();  // removes the socket file
  delete pServer;
  pServer = nullptr;
}
