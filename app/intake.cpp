/*
 * Checks files handed to the window and queues them a batch at a time. RefusalOf opens a path
 * through InputFile and turns its JobError into words, adding the system's error to an open
 * failure and naming a folder as such. UrlPath and IsFolder let a drag count only local files that
 * are not folders. HandOver appends paths to a backlog, and TakeBatch feeds them to take_ in
 * order, rescheduling itself through a zero timer until the backlog is empty or Close stops it.
 */
#include "app/intake.h"

#include <sys/stat.h>

#include <QElapsedTimer>
#include <QMimeData>
#include <QTimer>
#include <QUrl>

#include <cstring>

#include "jobs/errors.h"
#include "jobs/input.h"
#include "support/paths.h"

QString RefusalOf(const QByteArray& path, uint64_t* size) {
  // Longer than the system takes: opening it would say so too.
  if (static_cast<size_t>(path.size()) >= zdx::kPathMax) return QString::fromUtf8(JobErrorText(JobError::NameTooLong));
  InputFile in;
  const JobError e = in.Open(path.constData());
  if (e != JobError::None) {
    QString text = QString::fromUtf8(JobErrorText(e));
    if (e == JobError::OpenInput && in.error() != 0) {
      text += QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(in.error()));
    } else if (e == JobError::NotRegularFile && S_ISDIR(in.stat().st_mode)) {
      text = Intake::tr("a folder");
    }
    return text;
  }
  *size = in.size();
  // The size is stored before this check, so an empty file still reports its size of 0.
  if (*size == 0) return Intake::tr("empty file");
  return {};
}

bool UrlPath(const QUrl& url, QByteArray* path) {
  if (!url.isLocalFile()) return false;
  *path = QByteArray::fromPercentEncoding(url.path(QUrl::FullyEncoded).toLatin1());
  return !path->isEmpty();
}

bool IsFolder(const QByteArray& path) {
  struct stat st;
  return ::stat(path.constData(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool DragHoldsFiles(const QMimeData* drag) {
  if (!drag || !drag->hasUrls()) return false;
  for (const QUrl& url : drag->urls()) {
    QByteArray path;
    if (UrlPath(url, &path) && !IsFolder(path)) return true;
  }
  return false;
}

void Intake::HandOver(QList<QByteArray> paths) {
  if (closed_) return;
  for (QByteArray& path : paths) {
    if (!path.contains('\0')) backlog_.push_back(std::move(path));
  }
  // A pending pass takes these paths in turn; running one now would leave two timers scheduled.
  if (!scheduled_) TakeBatch();
}

void Intake::TakeBatch() {
  scheduled_ = false;
  QElapsedTimer slice;
  slice.start();
  for (size_t n = 0; n < kBatch && !backlog_.empty() && !closed_; ++n) {
    // The first file is always taken, so each pass makes progress even when one slow file alone
    // outlasts kSliceMs.
    if (n > 0 && slice.elapsed() >= kSliceMs) break;
    const QByteArray path = std::move(backlog_.front());
    backlog_.pop_front();
    take_(path);
  }
  if (!backlog_.empty() && !closed_) {
    scheduled_ = true;
    QTimer::singleShot(0, this, &Intake::TakeBatch);
  }
}

size_t Intake::Close() {
  // A pass already scheduled checks closed_ first and takes nothing.
  closed_ = true;
  const size_t left = backlog_.size();
  backlog_.clear();
  return left;
}
