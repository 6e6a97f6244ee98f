// The display timer: one post per tick, shown in the list and the progress bar.
#include <QAbstractItemView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QMainWindow>
#include <QProgressBar>
#include <QTableView>

#include <cstdio>
#include <cstring>
#include <set>
#include <utility>

#include "app/display.h"
#include "app/list_model.h"
#include "app/shell.h"
#include "app_test_support.h"
#include "jobs/mailbox.h"
#include "jobs/requests.h"

namespace {

using Cell = std::pair<int, Column>;

class DisplayTest : public WindowTest {
 protected:
  void Append(int32_t state, uint32_t dstSize) {
    Request request;
    request.szPath.Assign("/tmp/file" + std::to_string(g_requests.nCount));
    request.SetState(state);
    request.nSrcSize = 1000;
    request.SetDstSize(dstSize);
    ASSERT_TRUE(g_requests.Insert(g_requests.nCount, 1, &request));
    ASSERT_EQ(model->AddItem(static_cast<ItemID>(g_requests.nCount)), kNoErr);
  }

  // The cells the model announced as changed from now on.
  void RecordChanges() {
    QObject::connect(model, &QAbstractItemModel::dataChanged, model,
                     [this](const QModelIndex& first, const QModelIndex& last) {
                       EXPECT_EQ(first, last) << "one cell at a time";
                       changed.insert({first.row(), static_cast<Column>(first.column())});
                     });
  }

  std::set<Cell> changed;
};

TEST_F(DisplayTest, EachTickShowsOnePostInItsOrder) {
  Append(kStateCompressed, 453);
  Append(kStateError, 0);
  Append(kStateProcess, 0);
  Append(kStateExpanded, 2000);
  RecordChanges();

  constexpr uint32_t kAll = kStatRow | kStatMax | kStatValue;
  struct Case {
    const char* name;
    uint32_t flags;  // 0: nothing posted
    int32_t index, value, max;
    bool bQuit;
    std::set<Cell> cells;
    int barValue, barMax;
  };
  const Case cases[] = {
      {"empty mailbox", 0, 0, 0, 0, false, {}, 50, 100},
      {"value only", kStatValue, 0, 70, -1, false, {}, 70, 100},
      {"maximum only", kStatMax, 0, -1, 80, false, {}, 50, 80},
      // The job measured the input again, so its size is shown again too.
      {"compressed row", kStatRow, 0, -1, -1, false,
       {{0, Column::State}, {0, Column::Size}, {0, Column::Result}, {0, Column::Ratio}}, 0, 100},
      {"expanded row", kStatRow, 3, -1, -1, false,
       {{3, Column::State}, {3, Column::Size}, {3, Column::Result}, {3, Column::Ratio}}, 0, 100},
      {"failed row: its result cells stay as they are", kStatRow, 1, -1, -1, false,
       {{1, Column::State}}, 0, 100},
      {"row in work", kStatRow, 2, -1, -1, false, {{2, Column::State}}, 0, 100},
      // The bar is reset, then takes the new maximum, then the value beyond the old maximum.
      {"all three", kAll, 2, 150, 200, false, {{2, Column::State}}, 150, 200},
      {"index of no request", kStatRow, 99, -1, -1, false, {}, 0, 100},
      {"after quit nothing changes", kAll, 0, 150, 200, true, {}, 50, 100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    bar->setRange(0, 100);
    bar->setValue(50);
    changed.clear();
    g_stat.bQuit.store(false);
    if (c.flags) g_stat.Change(c.index, static_cast<int>(c.flags), c.value, c.max);
    g_stat.bQuit.store(c.bQuit);

    TimerCallback();

    EXPECT_EQ(changed, c.cells);
    EXPECT_EQ(bar->value(), c.barValue);
    EXPECT_EQ(bar->maximum(), c.barMax);
    // A post is taken unless the mailbox is dead.
    EXPECT_EQ(g_stat.nFlags.load(), c.bQuit ? c.flags : 0u);
    g_stat.nFlags.store(0);
  }
}

TEST_F(DisplayTest, RowInWorkIsCentredWithoutTouchingTheSelection) {
  for (int i = 0; i < 200; ++i) Append(kStateWait, 0);
  wndMain->resize(600, 300);
  wndMain->show();
  const QModelIndex chosen = model->index(3, 0);
  list->selectionModel()->select(chosen, QItemSelectionModel::ClearAndSelect |
                                             QItemSelectionModel::Rows);
  list->selectionModel()->setCurrentIndex(chosen, QItemSelectionModel::NoUpdate);

  g_requests.At<Request>(150)->SetState(kStateProcess);
  g_stat.Change(150, kStatRow, -1, -1);
  TimerCallback();

  const QRect row = list->visualRect(model->index(150, 0));
  const int middle = list->viewport()->height() / 2;
  EXPECT_LE(std::abs(row.center().y() - middle), row.height()) << "centred";
  EXPECT_EQ(list->selectionModel()->selectedRows(), QModelIndexList{chosen});
  EXPECT_EQ(list->selectionModel()->currentIndex(), chosen);
}

// Clearing hides the finished rows only; every row keeps naming its request, so a post after
// the clear changes the row of the request it names, and a row added later is shown.
TEST_F(DisplayTest, ClearingFinishedRowsKeepsLaterPostsOnTheirRows) {
  Append(kStateCompressed, 453);
  Append(kStateWait, 0);
  Append(kStateError, 0);
  Append(kStateProcess, 0);
  Append(kStateExists, 0);
  auto* table = qobject_cast<QTableView*>(list);
  ASSERT_NE(table, nullptr);
  list->selectionModel()->select(model->index(0, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
  EXPECT_EQ(ClearFinishedRows(), 3);
  const bool hidden[] = {true, false, true, false, true};
  for (int row = 0; row < 5; ++row) EXPECT_EQ(table->isRowHidden(row), hidden[row]) << row;
  EXPECT_FALSE(list->selectionModel()->hasSelection()) << "a hidden row is not selected";
  EXPECT_EQ(g_requests.nCount, 5) << "the requests stay";

  RecordChanges();
  g_requests.At<Request>(3)->SetState(kStateCompressed);
  g_stat.Change(3, kStatRow, -1, -1);
  TimerCallback();
  EXPECT_TRUE(changed.count({3, Column::State}));
  EXPECT_EQ(CellText(model, 3, Column::State), "Compressed");
  EXPECT_EQ(CellText(model, 1, Column::State), "Wait");
  Append(kStateWait, 0);
  EXPECT_FALSE(table->isRowHidden(5)) << "a row added later is shown";
  EXPECT_EQ(CellText(model, 5, Column::File), "/tmp/file5");

  EXPECT_EQ(ClearFinishedRows(), 1) << "only the row finished since";
  EXPECT_TRUE(table->isRowHidden(3));
  EXPECT_FALSE(ListShowsNoRow());
}

// The empty list shows how to fill it; a list with a row shown does not; clearing every row
// brings the hint back. The title counts the shown rows while work remains.
TEST_F(DisplayTest, HintShowsOnlyWhileTheListIsEmptyAndTheTitleCounts) {
  auto* hint = list->viewport()->findChild<QLabel*>(QLatin1String(kListHintName));
  ASSERT_NE(hint, nullptr);
  EXPECT_FALSE(hint->isHidden()) << "empty at start";
  EXPECT_EQ(QueueTitle().toStdString(), "Zendrix");
  struct Step {
    const char* name;
    int32_t append;  // the state of a row appended, or -1
    int32_t setFirst;  // the first row's new state, or -1
    bool bClear;
    bool bHint;
    const char* title;
  };
  const Step steps[] = {
      {"one waiting", kStateWait, -1, false, false, "Zendrix \u2014 0 of 1"},
      {"in work", -1, kStateProcess, false, false, "Zendrix \u2014 1 of 1"},
      {"another waiting", kStateWait, -1, false, false, "Zendrix \u2014 1 of 2"},
      {"first done", -1, kStateCompressed, false, false, "Zendrix \u2014 1 of 2"},
      {"cleared: the done row no longer counts", -1, -1, true, false, "Zendrix \u2014 0 of 1"},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    if (step.append >= 0) Append(step.append, 0);
    if (step.setFirst >= 0) g_requests.At<Request>(0)->SetState(step.setFirst);
    if (step.bClear) ClearFinishedRows();
    EXPECT_EQ(hint->isHidden(), !step.bHint);
    EXPECT_EQ(QueueTitle().toStdString(), step.title);
  }
  g_requests.At<Request>(1)->SetState(kStateError);
  EXPECT_EQ(QueueTitle().toStdString(), "Zendrix") << "no work left";
  EXPECT_EQ(ClearFinishedRows(), 1);
  EXPECT_FALSE(hint->isHidden()) << "every row cleared";
  EXPECT_EQ(QueueTitle().toStdString(), "Zendrix");
}

}  // namespace
