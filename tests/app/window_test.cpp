// The window's calm details: a status line that never widens the window, commands enabled only
// when they can act.
#include <QAction>
#include <QApplication>
#include <QFile>
#include <QFocusEvent>
#include <QLabel>
#include <QLayout>
#include <QScreen>
#include <QTest>

#include "app/elided_label.h"
#include "app_test_support.h"
#include "jobs/requests.h"

namespace {

using WindowChromeTest = WindowTest;

// A 149-character path once set the window's minimum width to 2,044 pixels: the status line now
// elides, keeps the whole text in its tip and for a screen reader, and the window stays narrow.
TEST_F(WindowChromeTest, ALongStatusNeverWidensTheWindow) {
  window->show();
  window->resize(640, 400);
  const int before = window->minimumSizeHint().width();
  const QString path = QStringLiteral("/home/alex/") + QString(138, QLatin1Char('d'));
  ASSERT_EQ(path.size(), 149);
  AppendRow(MakeRequest(QFile::encodeName(path).constData(), kStateError, 100, 0, JobError::Damaged));
  list->setCurrentIndex(model->index(0, 0));
  ElidedLabel* line = window->Form().statusLine;
  EXPECT_TRUE(window->StatusText().startsWith(path));
  EXPECT_EQ(line->toolTip(), window->StatusText());
  EXPECT_EQ(line->accessibleDescription(), window->StatusText());
  QApplication::processEvents();
  EXPECT_EQ(window->minimumSizeHint().width(), before);
  EXPECT_LT(window->minimumSizeHint().width(), 640);
  EXPECT_EQ(window->width(), 640) << "the window keeps its size";
  EXPECT_NE(line->text(), line->FullText()) << "shown elided";
  EXPECT_TRUE(line->text().contains(QChar(0x2026)));
  EXPECT_LE(line->fontMetrics().horizontalAdvance(line->text()), line->width());
}

// Cancel acts on waiting and working rows only, Clear Finished on finished rows and notices,
// the result commands on rows that have a result.
TEST_F(WindowChromeTest, CommandsAreEnabledOnlyWhenTheyCanAct) {
  Ui::MainWindow& form = window->Form();
  EXPECT_FALSE(form.actionCancel->isEnabled());
  EXPECT_FALSE(form.actionClear->isEnabled());
  EXPECT_FALSE(form.clearButton->isEnabled()) << "the button follows its command";
  AppendRow(MakeRequest("/w/waiting", kStateWait));
  AppendRow(MakeRequest("/w/done", kStateCompressed, 100, 40, JobError::None, "/w/done.zdx"));
  EXPECT_TRUE(form.actionClear->isEnabled());
  EXPECT_TRUE(form.clearButton->isEnabled());
  struct Case {
    int row;
    bool cancel, open;
  };
  for (const Case& c : {Case{0, true, false}, Case{1, false, true}}) {
    SCOPED_TRACE(c.row);
    list->setCurrentIndex(model->index(c.row, 0));
    EXPECT_EQ(form.actionCancel->isEnabled(), c.cancel);
    EXPECT_EQ(form.actionOpen->isEnabled(), c.open);
    EXPECT_EQ(form.actionOpenFolder->isEnabled(), c.open);
    EXPECT_EQ(form.actionCopyPath->isEnabled(), c.open);
  }
  window->ClearFinished();
  EXPECT_FALSE(form.actionClear->isEnabled());
}

// Tab into a list with nothing selected, or a key that moves in it: the row the style frames is
// selected, so the commands act on it (they would act on nothing, with the frame on the first row).
// A click, which makes its own selection, and a list with a selection keep theirs.
TEST_F(WindowChromeTest, TheKeyboardEntersTheListOnASelectedRow) {
  AppendRow(MakeRequest("/w/done", kStateCompressed, 100, 40, JobError::None, "/w/done.zdx"));
  AppendRow(MakeRequest("/w/other", kStateCompressed, 100, 40, JobError::None, "/w/other.zdx"));
  auto focusIn = [&](Qt::FocusReason reason) {
    QFocusEvent event(QEvent::FocusIn, reason);
    QApplication::sendEvent(list, &event);
  };
  focusIn(Qt::MouseFocusReason);
  EXPECT_TRUE(window->SelectedRows().empty());
  focusIn(Qt::TabFocusReason);
  EXPECT_EQ(window->SelectedRows(), std::vector<int>{0});
  EXPECT_TRUE(window->Form().actionOpen->isEnabled());
  list->selectionModel()->select(model->index(1, 0), QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  focusIn(Qt::TabFocusReason);
  EXPECT_EQ(window->SelectedRows(), std::vector<int>{1});
  // The list had the focus before its rows came, with the frame on the first: Home selects it.
  list->clearSelection();
  list->selectionModel()->setCurrentIndex(model->index(0, 0), QItemSelectionModel::NoUpdate);
  QTest::keyClick(list, Qt::Key_Home);
  EXPECT_EQ(window->SelectedRows(), std::vector<int>{0});
}

}  // namespace
