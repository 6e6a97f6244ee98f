// Shared pieces of the application tests: real files in a temporary folder, a window of its own
// (with its own queue) for each test, waiting on a condition, and reading cells.
#pragma once

#include <gtest/gtest.h>

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/main_window.h"
#include "app/request_model.h"

// A file of the shared corpus, e.g. "text/alice29.txt".
QString CorpusFile(const char* name);
QByteArray ReadAll(const QString& path);

// A temporary folder that is removed with everything in it.
class TempFolder {
 public:
  TempFolder();
  QString Path(const QString& name) const;
  // Copies a corpus file into the folder under its own name; returns the copy's path.
  QString Copy(const char* corpusName) const;
  QString Write(const QString& name, const QByteArray& bytes) const;
  // The names of the files in the folder, hidden ones too, sorted and joined by spaces.
  std::string Listing() const;

 private:
  QTemporaryDir dir;
};

// Processes events until `done` holds or `timeoutMs` has passed; returns `done()`'s last answer.
bool WaitUntil(const std::function<bool()>& done, int timeoutMs = 120000);

// What a cell shows: its text, or "<none>" when no text is set.
std::string CellText(const QAbstractItemModel* model, int row, Column column, int role = Qt::DisplayRole);
inline constexpr char kNoText[] = "<none>";

// A request as the queue hands one over, for rows made without the file system.
Request MakeRequest(const char* path, int32_t state, uint64_t srcSize = 100, uint64_t dstSize = 0,
                    JobError reason = JobError::None, const char* target = "");

// The paths of every request of `queue`, in order.
std::vector<std::string> QueuedPaths(JobQueue& queue);

// A window of the test's own, as start-up builds it, with its queue not started (nothing is
// processed: rows stay as they are made) unless the test calls Start. Settings are the test
// run's own (tests/app/main.cpp), emptied before each test.
class WindowTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Appends a row as the queue would show request `index` (a made-up one, with no request).
  int AppendRow(const Request& request);
  // Starts the queue: the window's jobs then run on its worker.
  void StartQueue() { ASSERT_TRUE(window->Start()); }
  // The request's state as the queue has it now.
  int32_t StateOf(long index) { return window->Queue().At(index).FinalState(); }
  // Waits until request `index` has ended.
  bool Ended(long index) {
    return WaitUntil([&] { return window->Queue().Count() > index && StateOf(index) > kStateProcess; });
  }
  // Queues the file (the queue started) and waits until row `row` shows `state`.
  bool AddAndWait(const QString& path, int row, const char* state) {
    return window->AddFile(QFile::encodeName(path)) &&
           WaitUntil([=, this] { return model->rowCount() > row && CellText(model, row, Column::State) == state; });
  }

  std::unique_ptr<MainWindow> window;
  RequestModel* model = nullptr;
  QTableView* list = nullptr;
  QProgressBar* bar = nullptr;

 private:
  long nextIndex_ = 1000000;
};
