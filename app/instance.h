// One window per user session. The window that holds the session's lock, a file beside the socket
// in the user's runtime folder (which only the user may enter) locked for as long as the window
// takes files, is the one that takes them: a later `zendrix FILE...` of this user hands its files
// to it over the socket and exits, and a later `zendrix` without files asks it to show itself.
// The system releases a lock when its process ends, however it ends, so a socket is taken over
// only when the window that made it is gone, never from a window that is still open.
//
// The message and its checks: app/handover.h.
#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>

#include <string>

class QLocalServer;
class QLocalSocket;

// The socket's path, "io.zendrix.Zendrix" in the user's runtime folder, and the lock's path beside
// it; empty texts when there is no such folder.
QString InstanceSocketPath();
QString InstanceLockPath();

enum class Ownership {
  Owner,  // this process holds the lock: its window takes the session's files
  Taken,  // another process, alive, holds it
  Alone,  // no runtime folder, or no usable lock file: this window runs alone, taking no files
};
// The session's lock as this process holds it, or not.
class WindowLock {
 public:
  WindowLock() = default;
  ~WindowLock() { Release(); }
  WindowLock(const WindowLock&) = delete;
  WindowLock& operator=(const WindowLock&) = delete;

  // Takes the lock if it is free; the answer for this process either way. The lock file is made
  // with mode 0600 and is never inherited by programs this process starts.
  Ownership Claim();
  // Gives the lock up (if held), for the next window to take.
  void Release();

 private:
  int fd_ = -1;
};

enum class HandOverResult {
  Taken,     // the open window has taken the files (or was asked to show itself)
  NoWindow,  // no window holds the session any more: this process opens the window (it now
             // holds the lock where there is one)
  Failed,    // nothing was handed over; the reason says why
};
// Hands `paths` to the window that holds the lock, in order; no paths: asks it to show itself.
// Every path must fit a message (FitsHandOver). A window that holds the lock but does not listen
// yet is starting, or going: it is waited for, up to ten seconds, and if its lock comes free this
// process takes it instead (NoWindow). A window that stops reading or answering for ten seconds
// has failed. Main thread, before the QApplication exists or after; it runs no event loop.
// `lock` is this process's, which it takes when the window has gone.
HandOverResult HandOverToOpenWindow(WindowLock& lock, const QList<QByteArray>& paths, std::string* reason);

// The window's side: makes this window the one that takes the session's files, until Stop.
class InstanceServer : public QObject {
  Q_OBJECT

 public:
  explicit InstanceServer(WindowLock& lock, QObject* parent = nullptr) : QObject(parent), lock_(lock) {}
  ~InstanceServer() override { Stop(); }

  // Claims the lock (unless this process holds it already), removes a socket left behind by a
  // window that is gone, and listens. False, listening to nobody, when another window holds the
  // lock or there is none to hold.
  bool Start();
  // Stops listening (the socket goes) and then gives the lock up, in that order, so that the
  // next window never finds a socket of this one to remove.
  void Stop();

 Q_SIGNALS:
  // A sound message's paths, in order (none: the sender only asked to see the window).
  void filesArrived(const QList<QByteArray>& paths);
  // A sender asks for the window, with or without files.
  void showRequested();

 private:
  void Serve(QLocalSocket* socket);

  WindowLock& lock_;
  QLocalServer* server_ = nullptr;
};
