// The request list's rows: each a snapshot of its request, its cells in the words the window
// has always used, what the tips add, and the rows' life (answered, cleared, pointed at the same
// file queued again).
#include <QAbstractItemView>
#include <QAction>
#include <QIcon>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QTableView>

#include <cerrno>
#include <cstring>

#include "app_test_support.h"
#include "jobs/errors.h"
#include "jobs/requests.h"

namespace {

using RequestModelTest = WindowTest;

TEST_F(RequestModelTest, CellsShowEachRequestsFields) {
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
  const Case cases[] = {
      {"453 of 1000 bytes", kStateCompressed, 1000, 453, JobError::None, "Compressed", "1000", "453", "45.3 %"},
      {"three times the source", kStateCompressed, 1000, 3000, JobError::None, "Compressed", "1000", "3000",
       "300.0 %"},
      {"expanded", kStateExpanded, 400, 1000, JobError::None, "Expanded", "400", "1000", "250.0 %"},
      {"waiting", kStateWait, 1000, 0, JobError::None, "Wait", "1000", kNoText, kNoText},
      {"in work", kStateProcess, 1000, 0, JobError::None, "Process", "1000", kNoText, kNoText},
      {"failed", kStateError, 1000, 0, JobError::Damaged, "Error", "1000", kNoText, kNoText},
      {"exists", kStateExists, 1000, 0, JobError::OutputExists, "Exists", "1000", kNoText, kNoText},
      // Ours: the worker's own states have no cancel, and a cancel is no failure.
      {"cancelled", kStateError, 1000, 0, JobError::Cancelled, "Cancelled", "1000", kNoText, kNoText},
      {"sizes past 2^31 stay unsigned", kStateCompressed, 4000000000u, 3000000000u, JobError::None, "Compressed",
       "4000000000", "3000000000", "75.0 %"},
      {"a file of 5 GB", kStateCompressed, 5'000'000'000, 1'234'567'890, JobError::None, "Compressed", "5000000000",
       "1234567890", "24.7 %"},
      {"expanded to 5 GB", kStateExpanded, 1'234'567'890, 5'000'000'000, JobError::None, "Expanded", "1234567890",
       "5000000000", "405.0 %"},
  };
  for (const Case& c : cases) {
    AppendRow(MakeRequest((std::string("/tmp/") + c.name).c_str(), c.state, c.src, c.dst, c.reason));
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
    // A failed or refused request tells why in its state cell's tip; the others have none.
    const bool why = c.state == kStateError || c.state == kStateExists;
    EXPECT_EQ(CellText(model, row, Column::State, Qt::ToolTipRole), why ? JobErrorText(c.reason) : kNoText);
    ++row;
  }
}

// The tips add what a person reads more easily than the cells: the name apart from its folder,
// sizes in kB, MB and GB, and what was saved.
TEST_F(RequestModelTest, TipsSayTheNameItsFolderReadableSizesAndTheSpaceSaved) {
  AppendRow(MakeRequest("/home/u/Documents/report.txt", kStateCompressed, 3'721'000, 1'685'613));
  AppendRow(MakeRequest("/home/u/song.zdx", kStateExpanded, 400, 2'500'000'000));
  AppendRow(MakeRequest("/home/u/photo.jpg", kStateCompressed, 2'000'000, 2'010'000));
  AppendRow(MakeRequest("/home/u/tiny", kStateWait, 999));
  struct Case {
    int row;
    Column column;
    const char* tip;
  };
  const Case cases[] = {
      {0, Column::File, "report.txt\nin /home/u/Documents"},
      {0, Column::Size, "3.7 MB (3,721,000 bytes)"},
      {0, Column::Result, "1.7 MB (1,685,613 bytes)"},
      {0, Column::Ratio, "2.0 MB saved (54.7 % smaller)"},
      {1, Column::Result, "2.5 GB (2,500,000,000 bytes)"},
      {1, Column::Ratio, "2.5 GB restored from 400 bytes"},
      {2, Column::Ratio, "10.0 kB larger than the file: it was compressed already"},
      {3, Column::Size, "999 bytes"},
      {3, Column::Result, kNoText},
      {3, Column::Ratio, kNoText},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tip);
    EXPECT_EQ(CellText(model, c.row, c.column, Qt::ToolTipRole), c.tip);
  }
  // The path cell elides its middle, so that the file's own name stays in sight.
  EXPECT_EQ(list->textElideMode(), Qt::ElideMiddle);
}

TEST_F(RequestModelTest, EveryCellIsReadOnly) {
  AppendRow(MakeRequest("/tmp/a.txt", kStateCompressed, 1000, 453));
  for (int column = 0; column < kColumnCount; ++column) {
    SCOPED_TRACE(column);
    const QModelIndex cell = model->index(0, column);
    const QVariant before = model->data(cell, Qt::DisplayRole);
    EXPECT_FALSE(model->flags(cell) & Qt::ItemIsEditable);
    EXPECT_FALSE(model->setData(cell, QStringLiteral("edited"), Qt::EditRole));
    EXPECT_EQ(model->data(cell, Qt::DisplayRole), before);
  }
  list->edit(model->index(0, 0));
  EXPECT_EQ(list->findChild<QLineEdit*>(), nullptr) << "no editor opened";
  EXPECT_FALSE(model->data(model->index(1, 0), Qt::DisplayRole).isValid()) << "no such row";
}

// Each state carries its sign besides its text and colour, each its own, so that they are told
// apart without the colours; a cancelled row looks unlike a failed one.
TEST_F(RequestModelTest, EveryStateHasASignOfItsOwnAndACancelIsNoFailure) {
  const struct {
    int32_t state;
    JobError reason;
  } rows[] = {{kStateWait, JobError::None},          {kStateProcess, JobError::None},
              {kStateCompressed, JobError::None},    {kStateExists, JobError::OutputExists},
              {kStateError, JobError::Damaged},      {kStateError, JobError::Cancelled}};
  for (const auto& r : rows) AppendRow(MakeRequest("/home/u/file", r.state, 100, 0, r.reason));
  auto sign = [this](int row) {
    const QModelIndex cell = model->index(row, static_cast<int>(Column::State));
    return model->data(cell, Qt::DecorationRole).value<QIcon>().pixmap(16, 16).toImage();
  };
  for (int a = 0; a < model->rowCount(); ++a) {
    EXPECT_FALSE(sign(a).isNull()) << a;
    for (int b = a + 1; b < model->rowCount(); ++b) EXPECT_NE(sign(a), sign(b)) << a << " and " << b;
  }
  const QModelIndex failed = model->index(4, static_cast<int>(Column::State));
  const QModelIndex cancelled = model->index(5, static_cast<int>(Column::State));
  EXPECT_NE(model->data(failed, Qt::ForegroundRole), model->data(cancelled, Qt::ForegroundRole));
  EXPECT_EQ(CellText(model, 5, Column::State), "Cancelled");
  // A screen reader hears the reason with the state.
  EXPECT_EQ(model->data(cancelled, Qt::AccessibleDescriptionRole).toString().toStdString(), "cancelled");
  EXPECT_FALSE(model->data(model->index(2, 1), Qt::AccessibleDescriptionRole).isValid());
}

// The selected row's name, state and reason show in the status line, which the keyboard
// reaches; an "Exists" row offers Replace, Keep Both and Skip in the context menu and the menus.
TEST_F(RequestModelTest, StatusLineShowsTheSelectedRowsReasonAndExistsOffersItsAnswers) {
  AppendRow(MakeRequest("/m/locked.txt", kStateError, 100, 0, JobError::OpenInput));
  Request exists = MakeRequest("/m/notes.zdx", kStateExists, 100, 0, JobError::OutputExists, "/m/notes.txt");
  AppendRow(exists);
  AppendRow(MakeRequest("/m/done.txt", kStateCompressed, 100, 40, JobError::None, "/m/done.zdx"));
  Ui::MainWindow& form = window->Form();
  for (QAction* action : {form.actionReplace, form.actionKeepBoth, form.actionSkip}) {
    EXPECT_TRUE(list->actions().contains(action)) << action->text().toStdString() << " in the context menu";
  }
  EXPECT_EQ(list->contextMenuPolicy(), Qt::ActionsContextMenu);
  EXPECT_FALSE(form.actionReplace->shortcut().isEmpty()) << "and on a key";
  EXPECT_NE(form.statusLine->focusPolicy(), Qt::NoFocus);

  struct Case {
    int row;
    const char* status;
    bool bAnswers;
  };
  const Case cases[] = {
      {0, "/m/locked.txt: Error: cannot open input", false},
      {1, "/m/notes.zdx: Exists: output exists: /m/notes.txt", true},
      {2, "/m/done.txt: Compressed", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.row);
    list->setCurrentIndex(model->index(c.row, 0));  // as the arrow keys do
    EXPECT_EQ(window->StatusText().toStdString(), c.status);
    EXPECT_EQ(form.actionReplace->isEnabled(), c.bAnswers);
    EXPECT_EQ(form.actionKeepBoth->isEnabled(), c.bAnswers);
    EXPECT_EQ(form.actionSkip->isEnabled(), c.bAnswers);
  }
}

// Clearing removes the finished rows only; every other row goes on showing its request, so news
// after the clear lands on the row of the request it names.
TEST_F(RequestModelTest, ClearingFinishedRowsKeepsLaterNewsOnTheirRows) {
  const int32_t states[] = {kStateCompressed, kStateWait, kStateError, kStateProcess, kStateExists};
  for (const int32_t state : states) AppendRow(MakeRequest("/tmp/file", state));
  const long waiting = model->At(1).index;
  const long inWork = model->At(3).index;
  list->selectionModel()->select(model->index(0, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
  EXPECT_EQ(window->ClearFinished(), 3);
  ASSERT_EQ(model->rowCount(), 2);
  EXPECT_EQ(model->RowOf(waiting), 0);
  EXPECT_EQ(model->RowOf(inWork), 1);
  EXPECT_FALSE(list->selectionModel()->hasSelection()) << "a cleared row is not selected";

  window->Events().RowChanged(inWork, MakeRequest("/tmp/file", kStateCompressed, 100, 40));
  EXPECT_EQ(CellText(model, 1, Column::State), "Compressed");
  EXPECT_EQ(CellText(model, 0, Column::State), "Wait");
  EXPECT_EQ(window->ClearFinished(), 1) << "only the row finished since";
  EXPECT_EQ(model->rowCount(), 1);
}

// The empty list shows how to fill it; a list with a row does not; clearing every row brings the
// hint back. The title counts the rows while work remains.
TEST_F(RequestModelTest, HintShowsOnlyWhileTheListIsEmptyAndTheTitleCounts) {
  auto* hint = list->viewport()->findChild<QLabel*>(QStringLiteral("listHint"));
  ASSERT_NE(hint, nullptr);
  EXPECT_FALSE(hint->isHidden()) << "empty at start";
  EXPECT_EQ(window->windowTitle().toStdString(), "Zendrix");
  auto change = [this](int row, int32_t state) {
    window->Events().RowChanged(model->At(row).index, MakeRequest("/tmp/file", state));
  };
  struct Step {
    const char* name;
    std::function<void()> act;
    bool bHint;
    const char* title;
  };
  const Step steps[] = {
      {"one waiting", [&] { AppendRow(MakeRequest("/tmp/file", kStateWait)); }, false, "Zendrix \u2014 0 of 1"},
      {"in work", [&] { change(0, kStateProcess); }, false, "Zendrix \u2014 1 of 1"},
      {"another waiting", [&] { AppendRow(MakeRequest("/tmp/file", kStateWait)); }, false, "Zendrix \u2014 1 of 2"},
      {"first done", [&] { change(0, kStateCompressed); }, false, "Zendrix \u2014 1 of 2"},
      {"cleared: the done row no longer counts", [&] { window->ClearFinished(); }, false, "Zendrix \u2014 0 of 1"},
      {"no work left", [&] { change(0, kStateError); }, false, "Zendrix"},
      {"every row cleared", [&] { window->ClearFinished(); }, true, "Zendrix"},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    step.act();
    EXPECT_EQ(hint->isHidden(), !step.bHint);
    EXPECT_EQ(window->windowTitle().toStdString(), step.title);
  }
}

// The thin bar counts the finished rows, and is never a busy indicator.
TEST_F(RequestModelTest, TheQueueBarCountsTheFinishedRows) {
  QProgressBar* queueBar = window->QueueBar();
  EXPECT_NE(queueBar->maximum(), 0) << "an empty list does not make the bar busy";
  EXPECT_EQ(queueBar->value(), 0);
  for (const int32_t state : {kStateCompressed, kStateError, kStateProcess, kStateWait}) {
    AppendRow(MakeRequest("/tmp/file", state));
  }
  window->Events().RowChanged(model->At(3).index, MakeRequest("/tmp/file", kStateWait));
  EXPECT_EQ(queueBar->maximum(), 4);
  EXPECT_EQ(queueBar->value(), 2);
  EXPECT_EQ(queueBar->toolTip().toStdString(), "2 of 4 done");
  EXPECT_EQ(queueBar->accessibleDescription(), queueBar->toolTip());
  window->ClearFinished();
  EXPECT_EQ(queueBar->toolTip().toStdString(), "0 of 2 done");
}

}  // namespace
