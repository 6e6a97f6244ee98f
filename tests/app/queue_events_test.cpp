// The queue's news as the window takes it: each row change and each step of progress shown in
// the list and the file's bar, the row in work brought into sight, and news that comes from the
// worker taken on the window's thread at the worker's pace.
#include <QAbstractItemView>
#include <QItemSelectionModel>
#include <QProgressBar>
#include <QTableView>
#include <QThread>

#include <atomic>
#include <set>
#include <thread>
#include <utility>

#include "app/queue_events.h"
#include "app_test_support.h"
#include "jobs/mailbox.h"
#include "jobs/requests.h"

namespace {

using Cell = std::pair<int, Column>;

class QueueEventsTest : public WindowTest {
 protected:
  // The cells the model announced as changed from now on.
  void RecordChanges() {
    QObject::connect(model, &QAbstractItemModel::dataChanged, model,
                     [this](const QModelIndex& first, const QModelIndex& last) {
                       EXPECT_EQ(first.row(), last.row()) << "one row at a time";
                       for (int c = first.column(); c <= last.column(); ++c) {
                         changed.insert({first.row(), static_cast<Column>(c)});
                       }
                     });
  }

  std::set<Cell> changed;
};

TEST_F(QueueEventsTest, EachChangeShowsInItsRowAndTheBar) {
  for (int i = 0; i < 3; ++i) AppendRow(MakeRequest("/tmp/file", kStateWait, 1000));
  RecordChanges();
  const std::set<Cell> row1 = {{1, Column::File}, {1, Column::State}, {1, Column::Size}, {1, Column::Result},
                               {1, Column::Ratio}};
  struct Case {
    const char* name;
    std::function<void()> news;
    std::set<Cell> cells;
    int barValue, barMax;
    bool bNamed;  // the bar names the file in work
  };
  const long index = model->At(1).index;
  const Case cases[] = {
      {"value only", [&] { window->Events().Progress(index, 70, false, 0); }, {}, 70, 100, false},
      {"maximum only", [&] { window->Events().Progress(index, 50, true, 80); }, {}, 50, 80, false},
      // The bar is reset by a row change, then takes the new maximum, then the value.
      {"in work", [&] { window->Events().RowChanged(index, MakeRequest("/tmp/file", kStateProcess, 1000)); }, row1, 0,
       100, true},
      {"value beyond the old maximum", [&] { window->Events().Progress(index, 150, true, 200); }, {}, 150, 200, true},
      {"compressed: its sizes as the job measured them",
       [&] { window->Events().RowChanged(index, MakeRequest("/tmp/file", kStateCompressed, 1200, 453)); }, row1, 0,
       100, false},
      {"a request with no row", [&] { window->Events().RowChanged(99, MakeRequest("/x", kStateError)); }, {}, 50, 100,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    bar->setRange(0, 100);
    bar->setValue(50);
    changed.clear();
    c.news();
    EXPECT_EQ(changed, c.cells);
    EXPECT_EQ(bar->value(), c.barValue);
    EXPECT_EQ(bar->maximum(), c.barMax);
    EXPECT_EQ(bar->isTextVisible(), c.bNamed);
  }
  EXPECT_EQ(CellText(model, 1, Column::Size), "1200");
  EXPECT_EQ(CellText(model, 1, Column::Ratio), "37.8 %");
}

TEST_F(QueueEventsTest, RowInWorkIsCentredWithoutTouchingTheSelection) {
  for (int i = 0; i < 200; ++i) AppendRow(MakeRequest("/tmp/file", kStateWait));
  window->resize(600, 300);
  window->show();
  const QModelIndex chosen = model->index(3, 0);
  list->selectionModel()->select(chosen, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  list->selectionModel()->setCurrentIndex(chosen, QItemSelectionModel::NoUpdate);

  window->Events().RowChanged(model->At(150).index, MakeRequest("/tmp/file", kStateProcess));

  const QRect row = list->visualRect(model->index(150, 0));
  const int middle = list->viewport()->height() / 2;
  EXPECT_LE(std::abs(row.center().y() - middle), row.height()) << "centred";
  EXPECT_EQ(list->selectionModel()->selectedRows(), QModelIndexList{chosen});
  EXPECT_EQ(list->selectionModel()->currentIndex(), chosen);
}

// A queue of the test's own, whose news comes from another thread: each wake brings one delivery
// to the window's thread, where the news is handed on in order; wakes while one is on its way
// add no other. Nothing waits for a timer.
class Recorder : public QObject {
 public:
  std::vector<long> rows;
  int finished = 0;
};

TEST(QueueEvents, NewsFromAnotherThreadArrivesOnTheWindowsThreadInOrder) {
  QueueEvents events;
  JobOptions options;
  JobQueue queue(events, options);
  events.Attach(&queue);
  Recorder seen;
  const Qt::HANDLE main = QThread::currentThreadId();
  bool offThread = false;
  QObject::connect(&events, &QueueEvents::rowChanged, &seen, [&](long index, const Request&) {
    offThread |= QThread::currentThreadId() != main;
    seen.rows.push_back(index);
  });
  QObject::connect(&events, &QueueEvents::finished, &seen, [&] { ++seen.finished; });
  for (int i = 0; i < 5; ++i) queue.Add("/tmp/missing-" + std::to_string(i), 1, false, {});
  // Row posts wait for a free slot: each is taken by the delivery its wake brought.
  std::thread worker([&queue] {
    for (long i = 0; i < 5; ++i) queue.g_stat.Change(i, kStatRow, -1, -1);
  });
  EXPECT_TRUE(WaitUntil([&] { return seen.rows.size() == 5; }, 60000));
  worker.join();
  EXPECT_EQ(seen.rows, (std::vector<long>{0, 1, 2, 3, 4}));
  EXPECT_FALSE(offThread);
  queue.Quit();
}

}  // namespace
