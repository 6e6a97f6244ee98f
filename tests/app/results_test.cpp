// What a finished row offers: its output's folder (double-click, Enter), the output itself and
// its path. Nothing is launched: the desktop's opener is replaced by one that records the URLs.
#include <QAbstractItemView>
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QFile>
#include <QFileInfo>
#include <QMainWindow>
#include <QTest>
#include <QUrl>

#include <cerrno>
#include <cstring>
#include <vector>

#include <QMessageBox>

#include "app_test_support.h"
#include "jobs/errors.h"
#include "jobs/requests.h"

namespace {

class ResultsTest : public WindowTest {
 protected:
  void SetUp() override {
    WindowTest::SetUp();
    window->SetUrlOpener([this](const QUrl& url) {
      opened.push_back(url);
      return bOpenerTakes;
    });
  }

  // Queues `path` and lets the window's worker run its job.
  void RunJob(const QString& path) {
    const long index = window->Queue().Count();
    ASSERT_TRUE(window->AddFile(QFile::encodeName(path)));
    ASSERT_TRUE(Ended(index));
    ASSERT_TRUE(WaitUntil([&] { return model->At(static_cast<int>(index)).Finished(); }));
  }

  // A request as the job driver leaves it, with a target named whatever its state.
  void Append(const char* path, int32_t state, JobError reason, const QString& target) {
    AppendRow(MakeRequest(path, state, 100, 0, reason, QFile::encodeName(target).constData()));
  }

  QByteArray RowOutputPath(int row) { return row < model->rowCount() ? model->At(row).Output() : QByteArray(); }

  std::vector<QUrl> opened;
  bool bOpenerTakes = true;
};

// The path of a finished row is the file its job wrote: beside the input for a compressed file,
// and named by the extension stored in the container for an expanded one, whatever the
// container's own name.
TEST_F(ResultsTest, AFinishedRowsOutputIsTheFileItsJobWrote) {
  TempFolder folder;
  const QByteArray text = "notes in a format of their own\n";
  const QString input = folder.Write(QStringLiteral("notes.md"), text);
  StartQueue();
  RunJob(input);
  ASSERT_EQ(StateOf(0), kStateCompressed);
  const QString packed = folder.Path(QStringLiteral("notes.zdx"));
  EXPECT_EQ(QFile::decodeName(RowOutputPath(0)), packed);
  EXPECT_TRUE(QFileInfo::exists(packed));

  const QString renamed = folder.Path(QStringLiteral("sent by mail.zdx"));
  ASSERT_TRUE(QFile::copy(packed, renamed));
  RunJob(renamed);
  ASSERT_EQ(StateOf(1), kStateExpanded);
  const QString expanded = folder.Path(QStringLiteral("sent by mail.md"));
  EXPECT_EQ(QFile::decodeName(RowOutputPath(1)), expanded);
  EXPECT_EQ(ReadAll(expanded), text);
  EXPECT_TRUE(RowOutputPath(2).isEmpty()) << "no such row";
}

// Only a row whose job wrote a file has an output, even where a target is named: an "Exists"
// row names the file that was in its way, a failed job the file it could not write.
TEST_F(ResultsTest, RowsThatWroteNothingHaveNoOutputAndOfferNothing) {
  TempFolder folder;
  const QString target = folder.Write(QStringLiteral("there.zdx"), "a file");
  struct Case {
    const char* name;
    int32_t state;
    JobError reason;
    bool bOutput;
  };
  const Case cases[] = {
      {"waiting", kStateWait, JobError::None, false},
      {"in work", kStateProcess, JobError::None, false},
      {"failed", kStateError, JobError::WriteOutput, false},
      {"cancelled", kStateError, JobError::Cancelled, false},
      {"exists", kStateExists, JobError::OutputExists, false},
      {"compressed", kStateCompressed, JobError::None, true},
      {"expanded", kStateExpanded, JobError::None, true},
  };
  for (const Case& c : cases) Append(c.name, c.state, c.reason, target);
  QAction* folderAction = window->Form().actionOpenFolder;
  QAction* open = window->Form().actionOpen;
  QAction* copy = window->Form().actionCopyPath;
  for (QAction* action : {folderAction, open, copy}) {
    EXPECT_TRUE(list->actions().contains(action)) << "in the context menu";
  }
  int row = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(RowOutputPath(row).isEmpty(), !c.bOutput);
    list->setCurrentIndex(model->index(row, 0));  // as the arrow keys select it
    EXPECT_EQ(folderAction->isEnabled(), c.bOutput);
    EXPECT_EQ(open->isEnabled(), c.bOutput);
    EXPECT_EQ(copy->isEnabled(), c.bOutput);
    // A double-click on any row reaches the same function; it launches nothing without an output.
    opened.clear();
    EXPECT_EQ(window->OpenRowFolder(row), c.bOutput);
    EXPECT_EQ(window->OpenRowOutput(row), c.bOutput);
    EXPECT_EQ(opened.size(), c.bOutput ? 2u : 0u);
    ++row;
  }
}

// Enter and a double-click open the output's folder, "Open" the output, "Copy Path" puts the
// selected rows' outputs on the clipboard; an output that is gone, or an opener that finds no
// application, is said in the status line.
TEST_F(ResultsTest, EnterAndDoubleClickOpenTheFolderAndTheMenuOpensOrCopiesTheOutput) {
  TempFolder folder;
  const QString first = folder.Write(QStringLiteral("first.zdx"), "one");
  const QString second = folder.Write(QStringLiteral("second.txt"), "two");
  Append("/in/first.txt", kStateCompressed, JobError::None, first);
  Append("/in/locked.txt", kStateError, JobError::OpenInput, QString());
  Append("/in/second.zdx", kStateExpanded, JobError::None, second);
  window->show();
  QApplication::setActiveWindow(window.get());
  list->setFocus();
  ASSERT_TRUE(WaitUntil([this] { return list->hasFocus(); }, 5000));
  const QUrl folderUrl = QUrl::fromLocalFile(QFileInfo(first).absolutePath());

  list->setCurrentIndex(model->index(0, 0));
  QTest::keyClick(list, Qt::Key_Return);
  ASSERT_EQ(opened.size(), 1u) << "Enter";
  EXPECT_EQ(opened.back(), folderUrl);

  const QModelIndex third = model->index(2, 0);
  QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(third).center());
  QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(third).center());
  ASSERT_EQ(opened.size(), 2u) << "double-click";
  EXPECT_EQ(opened.back(), folderUrl);

  window->Form().actionOpen->trigger();
  ASSERT_EQ(opened.size(), 3u) << "Open";
  EXPECT_EQ(opened.back(), QUrl::fromLocalFile(second));

  list->selectAll();
  QTest::keyClick(list, Qt::Key_C, Qt::ControlModifier);
  EXPECT_EQ(QGuiApplication::clipboard()->text(), first + QLatin1Char('\n') + second);

  list->setCurrentIndex(model->index(2, 0));
  bOpenerTakes = false;
  EXPECT_FALSE(window->OpenRowOutput(2));
  EXPECT_EQ(window->StatusText(), QStringLiteral("No application could open ") + second);
  // Said in a message box too, once: a desktop without a file manager stays without one.
  auto boxes = [this] { return window->findChildren<QMessageBox*>(QStringLiteral("noOpenerBox")).size(); };
  EXPECT_EQ(boxes(), 1);
  EXPECT_FALSE(window->OpenRowFolder(2));
  EXPECT_EQ(window->StatusText(), QStringLiteral("No file manager could open ") + QFileInfo(second).path());
  EXPECT_EQ(boxes(), 1) << "once";
  QFile::remove(second);
  const size_t before = opened.size();
  EXPECT_FALSE(window->OpenRowOutput(2));
  EXPECT_EQ(window->StatusText(), second + QStringLiteral(" is no longer there"));
  EXPECT_EQ(opened.size(), before) << "nothing is handed over for a file that is gone";
}

}  // namespace
