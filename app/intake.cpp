#include "app/intake.h"

#include <QAbstractItemView>
#include <QCoreApplication>
#include <QDir>
#include <QDragEnterEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QMainWindow>
#include <QMimeData>
#include <QTimer>
#include <QUrl>

#include <sys/stat.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <deque>

#include "app/list_model.h"
#include "app/notices.h"
#include "app/shell.h"
#include "support/paths.h"
#include "jobs/input.h"
#include "jobs/requests.h"

namespace {

// Set once when the application starts shutting down; main thread only.
bool bIntakeClosed = false;

// The folder the last "Add Files…" dialog ended in, for the next one (this session only).
QString sLastFolder;

// The file system's bytes for `file`.
QByteArray PathBytes(const QString& file) { return QFile::encodeName(file); }

// The bytes of a local file's URL, exactly as the file system has them: a name that is not
// valid UTF-8 travels percent-encoded, and decoding it as text would lose its bytes.
bool UrlPath(const QUrl& url, QByteArray* path) {
  if (!url.isLocalFile()) return false;
  *path = QByteArray::fromPercentEncoding(url.path(QUrl::FullyEncoded).toLatin1());
  return !path->isEmpty();
}

bool IsFolder(const QByteArray& path) {
  struct stat st;
  return ::stat(path.constData(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Why a job could not take the file at `path`, in words; empty when it can, with its length.
QString MeasureFile(const char* path, uint64_t* size) {
  InputFile in;
  const JobError e = in.Open(path);
  if (e != JobError::None) {
    QString text = QString::fromUtf8(JobErrorText(e));
    if (e == JobError::OpenInput && in.error() != 0) {
      text += QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(in.error()));
    } else if (e == JobError::NotRegularFile && S_ISDIR(in.stat().st_mode)) {
      text = QLabel::tr("a folder");
    }
    return text;
  }
  *size = in.size();
  if (*size == 0) return QLabel::tr("empty file");
  return {};
}

// The files are only read, so a drop is taken only as a copy: a source told "moved" might
// delete its file.
bool OffersCopy(const QDropEvent* event) { return event->possibleActions() & Qt::CopyAction; }

// Copies the drag's verdict into the event.
void Answer(QDropEvent* event, bool accept) {
  if (accept && OffersCopy(event)) {
    event->setDropAction(Qt::CopyAction);
    event->accept();
  } else {
    event->ignore();
  }
}

class ListDragFilter : public QObject {
 public:
  using QObject::QObject;

  bool eventFilter(QObject* /*watched*/, QEvent* event) override {
    switch (event->type()) {
      case QEvent::DragEnter:
      case QEvent::DragMove: {
        auto* drag = static_cast<QDropEvent*>(event);
        const bool files = ListAcceptDragCallback(drag->mimeData());
        // Said while the drag hovers: a refused drag never gets to drop.
        if (files && !OffersCopy(drag) && event->type() == QEvent::DragEnter) {
          ShowStatusLine(QLabel::tr("Drop refused: the files can only be moved, and Zendrix "
                                    "only reads them"));
        }
        Answer(drag, files);
        return true;
      }
      case QEvent::Drop: {
        auto* drop = static_cast<QDropEvent*>(event);
        Answer(drop, OffersCopy(drop) && ListReceiveDragCallback(drop->mimeData()));
        return true;
      }
      default:
        return false;
    }
  }
};

}  // namespace

int AddNewFile(const char* path, bool bReplace) {
  if (!path || path[0] == '\0') return 0;
  const QByteArray bytes(path);
  if (bIntakeClosed) {
    NoteRefusedFile(bytes, QLabel::tr("Zendrix is closing"));
    return 0;
  }
  // Longer than the system takes: opening it would say so too.
  if (static_cast<size_t>(bytes.size()) >= zdx::kPathMax) {
    NoteRefusedFile(bytes, QString::fromUtf8(JobErrorText(JobError::NameTooLong)));
    return 0;
  }
  uint64_t size = 0;
  const QString why = MeasureFile(path, &size);
  if (!why.isEmpty()) {
    NoteRefusedFile(bytes, why);
    return 0;
  }

  Request request;
  if (!request.szPath.Assign(std::string_view(bytes.constData(), static_cast<size_t>(bytes.size())))) {
    NoteRefusedFile(bytes, QString::fromUtf8(JobErrorText(JobError::NoMemory)));
    return 0;
  }
  request.nState = kStateWait;
  request.nSrcSize = size;
  request.nDstSize = 0;
  request.bReplace = bReplace ? 1 : 0;

  CXLock guard(&g_lock);
  if (!g_requests.Insert(g_requests.nCount, 1, &request)) {
    NoteRefusedFile(bytes, QString::fromUtf8(JobErrorText(JobError::NoMemory)));
    return 0;
  }
  const ItemID itemID = static_cast<ItemID>(g_requests.nCount);
  QAbstractItemView* list = nullptr;
  ProcListModel* model = nullptr;
  if (GetProcList(&list, &model) != kNoErr || model->AddItem(itemID) != kNoErr) {
    g_requests.Delete(static_cast<long>(itemID) - 1, 1);
    NoteRefusedFile(bytes, QLabel::tr("the list cannot take another row"));
    return 0;
  }
  g_thrd.Signal(1);
  return 1;
}

namespace {

// Files handed over and not yet queued. A handover of many files (a drop or a command line of
// 100,000) is queued a batch at a time, one batch per pass of the event loop, so that the window
// goes on drawing and answering meanwhile (another hand-over, a signal). A batch ends after
// kIntakeBatch files or kIntakeSliceMs, whichever comes first, so that even a file system that
// takes long to answer never holds the window for longer. A handover while some are waiting
// queues behind them: files are queued in the order they were given, whatever way they came.
std::deque<QByteArray> sBacklog;
bool bBacklogScheduled = false;
constexpr size_t kIntakeBatch = 1000;
constexpr qint64 kIntakeSliceMs = 50;

void TakeBacklog() {
  bBacklogScheduled = false;
  QElapsedTimer slice;
  slice.start();
  for (size_t n = 0; n < kIntakeBatch && !sBacklog.empty(); ++n) {
    if (n > 0 && slice.elapsed() >= kIntakeSliceMs) break;
    const QByteArray path = std::move(sBacklog.front());
    sBacklog.pop_front();
    AddNewFile(path.constData());
  }
  if (!sBacklog.empty()) {
    bBacklogScheduled = true;
    QTimer::singleShot(0, QCoreApplication::instance(), TakeBacklog);
  }
}

// Queues `paths` through AddNewFile: the first batch at once when nothing is waiting, so that a
// handover of a few files is queued before this returns.
void HandOver(QList<QByteArray> paths) {
  for (QByteArray& path : paths) {
    if (!path.contains('\0')) sBacklog.push_back(std::move(path));
  }
  if (!bBacklogScheduled) TakeBacklog();
}

}  // namespace

Status OpenDocumentsAE(const QStringList& paths) {
  QList<QByteArray> bytes;
  bytes.reserve(paths.size());
  for (const QString& file : paths) bytes << PathBytes(file);
  HandOver(std::move(bytes));
  return kNoErr;
}

Status OpenDocumentPaths(const QList<QByteArray>& paths) {
  HandOver(paths);
  return kNoErr;
}

bool ListAcceptDragCallback(const QMimeData* drag) {
  if (!drag || !drag->hasUrls()) return false;
  for (const QUrl& url : drag->urls()) {
    QByteArray path;
    if (UrlPath(url, &path) && !IsFolder(path)) return true;
  }
  return false;
}

bool ListReceiveDragCallback(const QMimeData* drag) {
  if (!drag || !drag->hasUrls()) return false;
  // The drop is taken when it holds a file; the file system is asked only until one is found.
  // A folder among the files is named by intake ("a folder"), in its place.
  bool bFile = false;
  QList<QByteArray> paths;
  for (const QUrl& url : drag->urls()) {
    QByteArray path;
    if (!UrlPath(url, &path)) {
      NoteRefusedFile(url.toString().toUtf8(), QLabel::tr("not a local file"));
      continue;
    }
    if (!bFile) bFile = !IsFolder(path);
    paths << path;
  }
  if (!bFile) {
    for (const QByteArray& path : paths) NoteRefusedFile(path, QLabel::tr("a folder"));
    return false;
  }
  HandOver(std::move(paths));
  return true;
}

void ChoiseFile() {
  QFileDialog dialog(wndMain, QFileDialog::tr("Add Files"), sLastFolder);
  dialog.setWindowModality(Qt::WindowModal);
  dialog.setAcceptMode(QFileDialog::AcceptOpen);
  dialog.setFileMode(QFileDialog::ExistingFiles);
  const int result = dialog.exec();
  sLastFolder = dialog.directory().absolutePath();
  if (result != QDialog::Accepted) return;
  // In the order the dialog gives them, which is the order the user sees in its name field.
  OpenDocumentsAE(dialog.selectedFiles());
}

void InstallDragCallbacks(QAbstractItemView* list) {
  list->viewport()->installEventFilter(new ListDragFilter(list));
}

Status EnableListDrops(bool enable) {
  QAbstractItemView* list = nullptr;
  ProcListModel* model = nullptr;
  const Status status = GetProcList(&list, &model);
  if (status != kNoErr) return status;
  list->viewport()->setAcceptDrops(enable);
  return kNoErr;
}

int ReplaceSelectedRows() {
  int queued = 0;
  // AddNewFile takes g_lock: the paths are copies.
  for (const QByteArray& path : SelectedExistsPaths()) queued += AddNewFile(path.constData(), /*bReplace=*/true);
  return queued;
}

void CloseIntake() {
  bIntakeClosed = true;
  // Files handed over and not yet queued are not queued now; one notice names how many.
  if (!sBacklog.empty()) {
    const auto n = static_cast<int>(std::min<size_t>(sBacklog.size(), INT_MAX));
    sBacklog.clear();
    NoteRefusedFiles(n, QLabel::tr("Zendrix is closing"));
  }
  EnableListDrops(false);
  EnableCommand(wndMain, kCommandProc, false);
}
