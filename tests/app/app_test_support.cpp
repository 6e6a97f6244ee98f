#include "app_test_support.h"

#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QTableView>
#include <QTest>
#include <QTimer>

QString CorpusFile(const char* name) { return QStringLiteral(ZDX_CORPUS_DIR "/") + QString::fromUtf8(name); }

QByteArray ReadAll(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

TempFolder::TempFolder() { EXPECT_TRUE(dir.isValid()); }

QString TempFolder::Path(const QString& name) const { return dir.filePath(name); }

QString TempFolder::Copy(const char* corpusName) const {
  const QString source = CorpusFile(corpusName);
  const QString copy = Path(QFileInfo(source).fileName());
  EXPECT_TRUE(QFile::copy(source, copy)) << corpusName;
  // The corpus is read-only; the copies must be writable like any user file.
  QFile::setPermissions(copy, QFile::ReadOwner | QFile::WriteOwner);
  return copy;
}

QString TempFolder::Write(const QString& name, const QByteArray& bytes) const {
  const QString path = Path(name);
  QFile file(path);
  EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
  EXPECT_EQ(file.write(bytes), bytes.size());
  return path;
}

std::string TempFolder::Listing() const {
  return QDir(dir.path()).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name)
      .join(QLatin1Char(' '))
      .toStdString();
}

bool WaitUntil(const std::function<bool()>& done, int timeoutMs) {
  QElapsedTimer clock;
  clock.start();
  while (!done()) {
    if (clock.elapsed() > timeoutMs) return done();
    // Lets timers and posted events run while waiting; returns after at most 10 ms.
    QEventLoop loop;
    QTimer::singleShot(10, &loop, &QEventLoop::quit);
    loop.exec();
  }
  return true;
}

std::string CellText(const QAbstractItemModel* model, int row, Column column, int role) {
  const QVariant value = model->data(model->index(row, static_cast<int>(column)), role);
  return value.isValid() ? value.toString().toStdString() : std::string(kNoText);
}

Request MakeRequest(const char* path, int32_t state, uint64_t srcSize, uint64_t dstSize, JobError reason,
                    const char* target) {
  Request request;
  request.szPath.Assign(path);
  request.szTarget.Assign(target);
  request.SetSrcSize(srcSize);
  request.SetDstSize(dstSize);
  request.SetReason(static_cast<int32_t>(reason));
  request.SetFinalState(state);
  return request;
}

std::vector<std::string> QueuedPaths(JobQueue& queue) {
  std::vector<std::string> paths;
  for (long i = 0; i < queue.Count(); ++i) paths.emplace_back(queue.At(i).szPath.c_str());
  return paths;
}

void WindowTest::SetUp() {
  QSettings().clear();
  window = std::make_unique<MainWindow>();
  // A key click with Ctrl leaves the application believing Ctrl is held, and a later click would
  // then add to the selection instead of replacing it: start every test with no key held.
  QTest::keyRelease(window.get(), Qt::Key_Control, Qt::NoModifier);
  model = window->Model();
  list = window->List();
  bar = window->FileBar();
}

void WindowTest::TearDown() {
  window.reset();
  QSettings().clear();
}

int WindowTest::AppendRow(const Request& request) {
  return model->AddRow(SnapshotOf(nextIndex_++, request));
}
