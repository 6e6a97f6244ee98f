// The request list's cells: computed from g_requests on demand, read-only.
#include <QAbstractItemView>
#include <QAction>
#include <QFile>
#include <QLineEdit>
#include <QMainWindow>

#include <cerrno>
#include <cstring>

#include "app/notices.h"
#include "app/shell.h"
#include "app_test_support.h"
#include "jobs/errors.h"
#include "jobs/requests.h"

namespace {

// Appends a request and its row as intake does, without the file system.
void AppendRequest(ProcListModel* model, const char* path, int32_t state, uint64_t srcSize,
                   uint64_t dstSize, JobError reason) {
  // Fills the request's fields through its setters, then appends it at the end of g_requests and
  // hands the model the new count as its item ID. The first request is therefore ID 1. A failed
  // ASSERT here only leaves this helper, and the test goes on.
  Request request;
  request.szPath.Assign(path);
  request.SetState(state);
  request.nSrcSize = srcSize;
  request.SetDstSize(dstSize);
  request.SetReason(static_cast<int32_t>(reason));
  ASSERT_TRUE(g_requests.Insert(g_requests.nCount, 1, &request));
  // AddItem is called only after Insert, so the ID it gets equals the number of requests now held.
  ASSERT_EQ(model->AddItem(static_cast<ItemID>(g_requests.nCount)), kNoErr);
}

using CellListTest = WindowTest;

TEST_F(CellListTest, CellsShowEachRequestsFields) {
  struct Case {
    const char* name;
    int32_t state;
    uint64_t src, dst;
    JobError reason;
    const char* proc;
    const char* srcl;
    const char* dstl;  // kNoText: no text set
    const char* rtio;
  };
  // The ratio is result size over source size, as a percent with one decimal. For example, 453 of
  // 1000 gives 45.3 %, 1234567890 of 5000000000 gives 24.7 %, and 5000000000 of 1234567890 gives
  // 405.0 %. Rows that are waiting, in work or failed show a source size and nothing else.
  const Case cases[] = {
      {"453 of 1000 bytes", kStateCompressed, 1000, 453, JobError::None, "Compressed", "1000",
       "453", "45.3 %"},
      {"three times the source", kStateCompressed, 1000, 3000, JobError::None, "Compressed",
       "1000", "3000", "300.0 %"},
      {"expanded", kStateExpanded, 400, 1000, JobError::None, "Expanded", "400", "1000",
       "250.0 %"},
      {"waiting", kStateWait, 1000, 0, JobError::None, "Wait", "1000", kNoText, kNoText},
      {"in work", kStateProcess, 1000, 0, JobError::None, "Process", "1000", kNoText, kNoText},
      {"failed", kStateError, 1000, 0, JobError::Damaged, "Error", "1000", kNoText, kNoText},
      {"sizes past 2^31 stay unsigned", kStateCompressed, 4000000000u, 3000000000u,
       JobError::None, "Compressed", "4000000000", "3000000000", "75.0 %"},
      {"a file of 5 GB", kStateCompressed, 5'000'000'000, 1'234'567'890, JobError::None, "Compressed",
       "5000000000", "1234567890", "24.7 %"},
      {"expanded to 5 GB", kStateExpanded, 1'234'567'890, 5'000'000'000, JobError::None, "Expanded",
       "1234567890", "5000000000", "405.0 %"},
  };
  // The rows are appended in the order of the cases, so row n holds case n and the second loop can
  // count rows alongside.
  for (const Case& c : cases) {
    AppendRequest(model, (std::string("/tmp/") + c.name).c_str(), c.state, c.src, c.dst, c.reason);
  }
  ASSERT_EQ(model->rowCount(), static_cast<int>(std::size(cases)));
  int row = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(CellText(model, row, Column::File), std::string("/tmp/") + c.name);
    EXPECT_EQ(CellText(model, row, Column::State), c.proc);
    EXPECT_EQ(CellText(model, row, Column::Size), c.srcl);
    EXPECT_EQ(CellText(model, row, Column::Result), c.dstl);
    EXPECT_EQ(CellText(model, row, Column::Ratio), c.rtio);
    // A failed request tells why in its state cell's tip; the others have none.
    const std::string tip = c.state == kStateError ? JobErrorText(c.reason) : kNoText;
    EXPECT_EQ(CellText(model, row, Column::State, Qt::ToolTipRole), tip);
    ++row;
  }
}

// A write through the model fails and leaves the text unchanged. A write through the callback,
// with its last argument true, answers kStatusReadOnly for each column's property and sets no
// text. ID 1 is the only row.
TEST_F(CellListTest, EveryCellIsReadOnly) {
  AppendRequest(model, "/tmp/a.txt", kStateCompressed, 1000, 453, JobError::None);
  for (int column = 0; column < kColumnCount; ++column) {
    SCOPED_TRACE(column);
    const QModelIndex cell = model->index(0, column);
    const QVariant before = model->data(cell, Qt::DisplayRole);
    EXPECT_FALSE(model->flags(cell) & Qt::ItemIsEditable);
    EXPECT_FALSE(model->setData(cell, QStringLiteral("edited"), Qt::EditRole));
    EXPECT_EQ(model->data(cell, Qt::DisplayRole), before);
    ItemData data;
    EXPECT_EQ(ListItemDataCallback(model, 1, ColumnProperty(static_cast<Column>(column)), &data,
                                   true),
              kStatusReadOnly);
    EXPECT_FALSE(data.bHasText);
  }
  // Asking the view to edit a read-only cell must not open a line editor.
  list->edit(model->index(0, 0));
  EXPECT_EQ(list->findChild<QLineEdit*>(), nullptr) << "no editor opened";
}

// The IDs run from 1 to the request count. With no requests, ID 1 has no record. After one append,
// IDs 0 and 2 still have none. A property that no column uses returns kNoErr but sets no text.
TEST_F(CellListTest, RowsWithoutARequestSetNoText) {
  ItemData data;
  EXPECT_EQ(ListItemDataCallback(model, 1, kPropFile, &data, false), kStatusNoRecord);
  AppendRequest(model, "/tmp/a.txt", kStateWait, 10, 0, JobError::None);
  EXPECT_EQ(ListItemDataCallback(model, 2, kPropFile, &data, false), kStatusNoRecord);
  EXPECT_EQ(ListItemDataCallback(model, 0, kPropFile, &data, false), kStatusNoRecord);
  EXPECT_EQ(ListItemDataCallback(model, 1, FourCC("XXXX"), &data, false), kNoErr);
  EXPECT_FALSE(data.bHasText);
}

// AddItem accepts only the next ID in line. With no rows, ID 2 is refused and ID 1 is taken.
// Repeating ID 1 is refused, and then ID 2 is taken, leaving two rows.
TEST_F(CellListTest, ItemIDsContinueTheNumbering) {
  EXPECT_EQ(model->AddItem(2), kStatusItemNotAdded);
  EXPECT_EQ(model->AddItem(1), kNoErr);
  EXPECT_EQ(model->AddItem(1), kStatusItemNotAdded);
  EXPECT_EQ(model->AddItem(2), kNoErr);
  EXPECT_EQ(model->rowCount(), 2);
}

}  // namespace

namespace {

// Appends a finished request as the job driver leaves it.
void AppendOutcome(ProcListModel* model, const char* path, int32_t state, JobError reason, int err,
                   const char* target) {
  // The source size is fixed at 100 because these tests only read the state, the reason and the
  // target. The final state is set last, after the reason and the system error.
  Request request;
  request.szPath.Assign(path);
  request.szTarget.Assign(target);
  request.nSrcSize = 100;
  request.SetReason(static_cast<int32_t>(reason));
  request.SetSysError(err);
  request.SetFinalState(state);
  ASSERT_TRUE(g_requests.Insert(g_requests.nCount, 1, &request));
  ASSERT_EQ(model->AddItem(static_cast<ItemID>(g_requests.nCount)), kNoErr);
}

// Finds the Replace action by its "command" property among the main window's children, and returns
// null when no action carries "repl".
QAction* ReplaceAction() {
  for (QAction* action : wndMain->findChildren<QAction*>()) {
    if (action->property("command").toString() == QLatin1String("repl")) return action;
  }
  return nullptr;
}

// The selected row's name, state and reason show in the status line, which the keyboard
// reaches; an "Exists" row offers Replace in the context menu and with a key.
TEST_F(CellListTest, StatusLineShowsTheSelectedRowsReasonAndExistsOffersReplace) {
  // These three rows cover the three shapes of status text. A failed row gives path, state and
  // reason, with the system error written out. An Exists row adds its target. A compressed row
  // gives only path and state.
  AppendOutcome(model, "/m/locked.txt", kStateError, JobError::OpenInput, EACCES, "");
  AppendOutcome(model, "/m/notes.zdx", kStateExists, JobError::OutputExists, EEXIST, "/m/notes.txt");
  AppendOutcome(model, "/m/done.txt", kStateCompressed, JobError::None, 0, "/m/done.zdx");
  QAction* replace = ReplaceAction();
  ASSERT_NE(replace, nullptr);
  EXPECT_TRUE(list->actions().contains(replace)) << "in the list's context menu";
  EXPECT_EQ(list->contextMenuPolicy(), Qt::ActionsContextMenu);
  EXPECT_FALSE(replace->shortcut().isEmpty()) << "and on a key";
  auto* line = wndMain->findChild<QWidget*>(QLatin1String(kStatusLineName));
  ASSERT_NE(line, nullptr);
  EXPECT_NE(line->focusPolicy(), Qt::NoFocus);

  struct Case {
    int row;
    const char* status;
    const char* tip;
    bool bReplace;
  };
  const Case cases[] = {
      {0, "/m/locked.txt: Error: cannot open input: Permission denied",
       "cannot open input: Permission denied", false},
      {1, "/m/notes.zdx: Exists: output exists: /m/notes.txt", "output exists: /m/notes.txt", true},
      {2, "/m/done.txt: Compressed", kNoText, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.row);
    // The status line, the state tip and whether Replace is enabled all follow the current row.
    // Setting the current row is enough; no click is needed.
    list->setCurrentIndex(model->index(c.row, 0));  // as the arrow keys do
    EXPECT_EQ(StatusLineText().toStdString(), c.status);
    EXPECT_EQ(CellText(model, c.row, Column::State, Qt::ToolTipRole), c.tip);
    EXPECT_EQ(replace->isEnabled(), c.bReplace);
  }
}

// Replace queues the same input again as a new request that may replace its target; other rows
// of the selection are left alone.
TEST_F(CellListTest, ReplaceAppendsANewRequestForEachSelectedExistsRow) {
  TempFolder folder;
  // The Exists row's input is a real file on disk, so it can be queued again.
  const QString input = folder.Write(QStringLiteral("notes.txt"), "new notes");
  const QByteArray path = QFile::encodeName(input);
  AppendOutcome(model, path.constData(), kStateExists, JobError::OutputExists, EEXIST, "x");
  AppendOutcome(model, "/m/done.txt", kStateCompressed, JobError::None, 0, "/m/done.zdx");
  // Without the handler installed, triggering the action would reach no command handler and queue
  // nothing.
  ASSERT_EQ(InstallCommandHandler(wndMain, AppCommandHandler), kNoErr);
  // Both rows are selected, but only the Exists row adds a request. The count goes from 2 to 3.
  list->selectAll();
  ReplaceAction()->trigger();
  ASSERT_EQ(g_requests.nCount, 3);
  // At() counts from 0, so index 2 is the third request, the one Replace just appended, whose item
  // ID is 3.
  const Request& again = *g_requests.At<Request>(2);
  EXPECT_EQ(QByteArray(again.szPath.c_str()), path);
  EXPECT_EQ(again.State(), kStateWait);
  EXPECT_EQ(again.bReplace, 1);
  EXPECT_EQ(g_requests.At<Request>(0)->State(), kStateExists) << "the old row stays as it was";
  EXPECT_EQ(model->rowCount(), 3);
  // The new request leaves exactly one worker run pending.
  EXPECT_EQ(PendingWorkerRuns(), 1);
}

}  // namespace
