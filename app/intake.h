// File intake: how a file handed to the window becomes a request, whatever way it came (the
// command line, the desktop's open-documents, a drop on the list, "Add Files…", a later start's
// hand-over). The checks a file passes before it is queued, and the backlog that queues many
// files a batch at a time so that the window keeps answering meanwhile.
#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>

#include <cstdint>
#include <deque>
#include <functional>

class QMimeData;
class QUrl;

// Why a job could not take the file at `path`, in words ("cannot open input: Permission denied",
// "a folder", "empty file", "not a regular file", "name too long"); empty when it can, with its
// size in `size`.
QString RefusalOf(const QByteArray& path, uint64_t* size);

// The bytes of a local file's URL, exactly as the file system has them (a name that is not
// valid UTF-8 travels percent-encoded); false for a URL that is not a local file.
bool UrlPath(const QUrl& url, QByteArray* path);
// Whether the file system says `path` is a folder (not the URL's spelling).
bool IsFolder(const QByteArray& path);
// Whether a drag holds a local file that is not a folder.
bool DragHoldsFiles(const QMimeData* drag);

// Files handed over and not yet queued, taken a batch per pass of the event loop: a batch ends
// after kBatch files or kSliceMs, whichever comes first, so that even a file system that is slow
// to answer never holds the window longer. Files handed over while some wait queue behind them,
// so files are queued in the order they were given, whatever way they came.
class Intake : public QObject {
  Q_OBJECT

 public:
  static constexpr size_t kBatch = 1000;
  static constexpr qint64 kSliceMs = 50;

  // `take` queues one file (or names why not).
  explicit Intake(std::function<void(const QByteArray&)> take, QObject* parent = nullptr)
      : QObject(parent), take_(std::move(take)) {}

  // Queues `paths`: the first batch before this returns when nothing waits, so that a hand-over
  // of a few files is queued at once. Paths holding a NUL are dropped.
  void HandOver(QList<QByteArray> paths);
  // Stops for good: returns how many files were handed over and never queued.
  size_t Close();
  bool Closed() const { return closed_; }
  size_t Waiting() const { return backlog_.size(); }

 private:
  void TakeBatch();

  std::function<void(const QByteArray&)> take_;
  std::deque<QByteArray> backlog_;
  bool scheduled_ = false;
  bool closed_ = false;
};
