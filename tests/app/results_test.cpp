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

#include "app/notices.h"
#include "app/results.h"
#include "app/shell.h"
#include "app_test_support.h"
#include "codec/codec.h"
#include "jobs/errors.h"
#include "jobs/process.h"
#include "jobs/requests.h"

namespace {

class ResultsTest : public WindowTest {
 protected:
  void SetUp() override {
    WindowTest::SetUp();
    SetUrlOpener([this](const QUrl& url) {
      opened.push_back(url);
      return bOpenerTakes;
    });
  }
  void TearDown() override {
    SetUrlOpener({});
    WindowTest::TearDown();
  }

  // Queues `path` as intake does and runs its job here, on this thread, as the worker would.
  void RunJob(const QString& path) {
    Request request;
    const QByteArray bytes = QFile::encodeName(path);
    request.szPath.Assign(bytes.constData());
    ASSERT_TRUE(g_requests.Insert(g_requests.nCount, 1, &request));
    ASSERT_EQ(model->AddItem(static_cast<ItemID>(g_requests.nCount)), kNoErr);
    std::vector<unsigned char> source(zdx::kChunkSize), destination(zdx::kChunkSize);
    Process(&g_requests, g_requests.nCount - 1, &g_lock, nullptr, JobOptions{}, source.data(),
            destination.data());
  }

  // A request as the job driver leaves it, with a target named whatever its state.
  void Append(const char* path, int32_t state, JobError reason, const QString& target) {
    Request request;
    request.szPath.Assign(path);
    const QByteArray bytes = QFile::encodeName(target);
    request.szTarget.Assign(bytes.constData());
    request.nSrcSize = 100;
    request.SetReason(static_cast<int32_t>(reason));
    request.SetFinalState(state);
    ASSERT_TRUE(g_requests.Insert(g_requests.nCount, 1, &request));
    ASSERT_EQ(model->AddItem(static_cast<ItemID>(g_requests.nCount)), kNoErr);
  }

  static QAction* Action(const char* command) {
    for (QAction* action : wndMain->findChildren<QAction*>()) {
      if (action->property("command").toString() == QLatin1String(command)) return action;
    }
    return nullptr;
  }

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
  RunJob(input);
  ASSERT_EQ(g_requests.At<Request>(0)->FinalState(), kStateCompressed);
  const QString packed = folder.Path(QStringLiteral("notes.zdx"));
  EXPECT_EQ(QFile::decodeName(RowOutputPath(1)), packed);
  EXPECT_TRUE(QFileInfo::exists(packed));

  const QString renamed = folder.Path(QStringLiteral("sent by mail.zdx"));
  ASSERT_TRUE(QFile::copy(packed, renamed));
  RunJob(renamed);
  ASSERT_EQ(g_requests.At<Request>(1)->FinalState(), kStateExpanded);
  const QString expanded = folder.Path(QStringLiteral("sent by mail.md"));
  EXPECT_EQ(QFile::decodeName(RowOutputPath(2)), expanded);
  EXPECT_EQ(ReadAll(expanded), text);

  EXPECT_TRUE(RowOutputPath(0).isEmpty());
  EXPECT_TRUE(RowOutputPath(3).isEmpty()) << "no such row";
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
  ASSERT_EQ(InstallCommandHandler(wndMain, AppCommandHandler), kNoErr);
  QAction* folderAction = Action("fold");
  QAction* open = Action("outp");
  QAction* copy = Action("copy");
  ASSERT_TRUE(folderAction && open && copy);
  for (QAction* action : {folderAction, open, copy}) {
    EXPECT_TRUE(list->actions().contains(action)) << "in the context menu";
  }
  int row = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ItemID itemID = static_cast<ItemID>(row) + 1;
    EXPECT_EQ(RowOutputPath(itemID).isEmpty(), !c.bOutput);
    list->setCurrentIndex(model->index(row, 0));  // as the arrow keys select it
    EXPECT_EQ(folderAction->isEnabled(), c.bOutput);
    EXPECT_EQ(open->isEnabled(), c.bOutput);
    EXPECT_EQ(copy->isEnabled(), c.bOutput);
    // A double-click on any row reaches the same function; it launches nothing without an output.
    opened.clear();
    EXPECT_EQ(OpenRowFolder(itemID), c.bOutput);
    EXPECT_EQ(OpenRowOutput(itemID), c.bOutput);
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
  ASSERT_EQ(InstallCommandHandler(wndMain, AppCommandHandler), kNoErr);
  wndMain->show();
  QApplication::setActiveWindow(wndMain);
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

  Action("outp")->trigger();
  ASSERT_EQ(opened.size(), 3u) << "Open";
  EXPECT_EQ(opened.back(), QUrl::fromLocalFile(second));

  list->selectAll();
  QTest::keyClick(list, Qt::Key_C, Qt::ControlModifier);
  EXPECT_EQ(QGuiApplication::clipboard()->text(), first + QLatin1Char('\n') + second);

  list->setCurrentIndex(model->index(2, 0));
  bOpenerTakes = false;
  EXPECT_FALSE(OpenRowOutput(3));
  EXPECT_EQ(StatusLineText(), QStringLiteral("No application could open ") + second);
  QFile::remove(second);
  const size_t before = opened.size();
  EXPECT_FALSE(OpenRowOutput(3));
  EXPECT_EQ(StatusLineText(), second + QStringLiteral(" is no longer there"));
  EXPECT_EQ(opened.size(), before) << "nothing is handed over for a file that is gone";
}

}  // namespace
