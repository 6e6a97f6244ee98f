// The window with its real queue and worker: files compressed, expanded and failing, an
// existing file kept until the user answers, cancel, and the closing that finishes the queue or
// stops it. Each test has its own window and queue.
#include <QAction>
#include <QApplication>
#include <QFile>
#include <QFileInfo>
#include <QFileOpenEvent>
#include <QProgressBar>
#include <QPushButton>
#include <QTableView>
#include <QTimer>

#include <map>
#include <string>
#include <vector>

#include "app/app.h"
#include "app_test_support.h"
#include "jobs/errors.h"
#include "jobs/requests.h"

namespace {

std::string Number(qint64 n) { return std::to_string(n); }

std::string Ratio(qint64 part, qint64 whole) {
  const double percent = static_cast<double>(part) * 100.0 / static_cast<double>(whole);
  return QString::asprintf("%.1f %%", percent).toStdString();
}

QByteArray Bytes(const QString& path) { return QFile::encodeName(path); }

// 30 MB of text that takes long enough to compress for a test to act while its job is in work.
QByteArray SlowText() {
  QByteArray big;
  for (qint64 i = 0; big.size() < 30 * 1000 * 1000; ++i) {
    big += QByteArray::number(i * 7919 % 100003) + " the quick brown fox jumps over the lazy dog\n";
  }
  return big;
}

using ApplicationTest = WindowTest;

// Compresses a file, expands the result and fails on a damaged container, through the real worker:
// each row shows what its job did, as soon as the job says so.
TEST_F(ApplicationTest, ShowsJobsOfTheRealWorker) {
  StartQueue();
  TempFolder folder;
  const QString text = folder.Copy("text/alice29.txt");
  const QString packed = folder.Path(QStringLiteral("alice29.zdx"));
  // A valid header ("txt", filter 1, 16 bytes) followed by bytes that are no stream.
  static constexpr char kDamaged[] = "ZDX1\x03txt\x01\x10\0\0\0\0\0\0\0garbage";
  const QString damaged = folder.Write(QStringLiteral("damaged.zdx"), QByteArray(kDamaged, sizeof kDamaged - 1));
  const qint64 textSize = QFileInfo(text).size();
  int barMaximum = 0;
  QObject::connect(bar, &QProgressBar::valueChanged, bar, [&] { barMaximum = std::max(barMaximum, bar->maximum()); });
  auto shown = [this](int row, const char* state) {
    return WaitUntil([=, this] { return CellText(model, row, Column::State) == state; });
  };

  ASSERT_TRUE(window->AddFile(Bytes(text)));
  ASSERT_TRUE(shown(0, "Compressed"));
  const qint64 packedSize = QFileInfo(packed).size();
  EXPECT_EQ(CellText(model, 0, Column::Result), Number(packedSize));
  EXPECT_EQ(CellText(model, 0, Column::Ratio), Ratio(packedSize, textSize));
  EXPECT_GT(barMaximum, 0) << "the bar had a maximum while it moved";
  EXPECT_EQ(bar->value(), 0) << "the bar is reset by the final row change";

  // The original moves aside: an existing file is never replaced without asking.
  ASSERT_TRUE(QFile::rename(text, folder.Path(QStringLiteral("original.txt"))));
  ASSERT_TRUE(window->AddFile(Bytes(packed)));
  ASSERT_TRUE(shown(1, "Expanded"));
  EXPECT_EQ(CellText(model, 1, Column::Result), Number(textSize));
  EXPECT_EQ(CellText(model, 1, Column::Ratio), Ratio(textSize, packedSize));
  EXPECT_EQ(ReadAll(text), ReadAll(CorpusFile("text/alice29.txt"))) << "round trip exact";

  ASSERT_TRUE(window->AddFile(Bytes(damaged)));
  ASSERT_TRUE(shown(2, "Error"));
  EXPECT_EQ(CellText(model, 2, Column::Result), kNoText);
  EXPECT_EQ(CellText(model, 2, Column::Ratio), kNoText);
  const auto reason = static_cast<JobError>(window->Queue().At(2).Reason());
  EXPECT_NE(reason, JobError::None) << "a failure has a reason";
  EXPECT_EQ(CellText(model, 2, Column::State, Qt::ToolTipRole), JobErrorText(reason)) << "the tip tells why";
  EXPECT_FALSE(list->selectionModel()->hasSelection()) << "news selects nothing";
  EXPECT_TRUE(window->StatusText().endsWith(QString::fromUtf8(JobErrorText(reason)))) << "and says why at once";
}

// Through the real worker: a container opened beside a newer original ends in "Exists" with the
// original untouched, and the window asks what to do. Replace replaces it in the same row.
TEST_F(ApplicationTest, ExistingFileIsKeptUntilReplaceIsAskedAndReplaceUpdatesItsRow) {
  StartQueue();
  TempFolder folder;
  const QString text = folder.Copy("text/alice29.txt");
  const QString packed = folder.Path(QStringLiteral("alice29.zdx"));
  ASSERT_TRUE(window->AddFile(Bytes(text)));
  ASSERT_TRUE(Ended(0));
  const QByteArray edited = "edited after it was compressed";
  QFile::remove(text);
  folder.Write(QStringLiteral("alice29.txt"), edited);

  ASSERT_TRUE(window->AddFile(Bytes(packed)));
  ASSERT_TRUE(Ended(1));
  ASSERT_TRUE(WaitUntil([&] { return CellText(model, 1, Column::State) == "Exists"; }));
  EXPECT_EQ(ReadAll(text), edited) << "the newer file is untouched";
  const std::string why = "output exists: " + Bytes(text).toStdString();
  EXPECT_TRUE(window->StatusText().endsWith(QString::fromStdString(why))) << window->StatusText().toStdString();
  EXPECT_TRUE(window->Form().existsBar->isVisibleTo(window.get())) << "the window asks";
  EXPECT_TRUE(window->Form().existsText->FullText().contains(QStringLiteral("alice29.txt")));

  list->setCurrentIndex(model->index(1, 0));  // as the arrow keys select it
  EXPECT_TRUE(window->StatusText().contains(QStringLiteral("Exists")));
  window->Form().actionReplace->trigger();
  EXPECT_EQ(model->rowCount(), 2) << "Replace updates its row";
  EXPECT_EQ(window->Queue().Count(), 3) << "as a new request";
  EXPECT_EQ(model->At(1).index, 2);
  ASSERT_TRUE(Ended(2));
  ASSERT_TRUE(WaitUntil([&] { return CellText(model, 1, Column::State) == "Expanded"; }));
  EXPECT_EQ(ReadAll(text), ReadAll(CorpusFile("text/alice29.txt"))) << "replaced by the original";
  EXPECT_FALSE(window->Form().existsBar->isVisibleTo(window.get())) << "nothing left to ask";

  // Two files of one output name in one session: the second never replaces the first's output
  // on its own, and names the file it came from; Replace on its row does replace it.
  const QString notes = folder.Write(QStringLiteral("notes.txt"), "first notes");
  const QString other = folder.Write(QStringLiteral("notes.md"), "# other notes");
  ASSERT_TRUE(window->AddFile(Bytes(notes)));
  ASSERT_TRUE(window->AddFile(Bytes(other)));
  ASSERT_TRUE(Ended(4));
  ASSERT_TRUE(WaitUntil([&] { return CellText(model, 3, Column::State) == "Exists"; }));
  EXPECT_EQ(CellText(model, 2, Column::State), "Compressed");
  const std::string from = ", made from " + Bytes(notes).toStdString() + " in this run";
  EXPECT_TRUE(model->At(3).reasonText.toStdString().ends_with(from)) << model->At(3).reasonText.toStdString();
  EXPECT_EQ(window->AnswerRows({3}, MainWindow::Answer::Replace), 1);
  ASSERT_TRUE(Ended(5));
  ASSERT_TRUE(WaitUntil([&] { return CellText(model, 3, Column::State) == "Compressed"; }));
  EXPECT_EQ(model->At(3).Output(), Bytes(folder.Path(QStringLiteral("notes.zdx"))));
}

// Cancel on the selected rows: the waiting request is never started, the one in work ends at its
// next chunk without output or temporary file; both keep their rows, "Cancelled", and the request
// after them still runs. Cancel is offered only while a selected row can be cancelled.
TEST_F(ApplicationTest, CancelEndsAWaitingRequestAndTheOneInWorkAndTheNextStillRuns) {
  StartQueue();
  TempFolder folder;
  const QByteArray big = SlowText();
  QAction* cancel = window->Form().actionCancel;
  EXPECT_EQ(cancel->shortcut(), QKeySequence(QKeySequence::Delete)) << "Delete cancels";
  EXPECT_TRUE(list->actions().contains(cancel)) << "the context menu offers Cancel";
  EXPECT_FALSE(cancel->isEnabled()) << "nothing selected";
  EXPECT_FALSE(window->Form().cancelButton->isEnabled());
  window->OpenDocuments({folder.Write(QStringLiteral("big.txt"), big), folder.Copy("text/alice29.txt"),
                         folder.Copy("text/cp.html")});
  ASSERT_TRUE(WaitUntil([&] { return model->rowCount() == 3 && model->At(0).state == kStateProcess; }));
  EXPECT_TRUE(WaitUntil([this] {
    return bar->isTextVisible() && bar->text().startsWith(QStringLiteral("big.txt \u2014 "));
  })) << "the bar names the file in work";
  list->selectionModel()->select(model->index(0, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
  list->selectionModel()->select(model->index(1, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
  EXPECT_TRUE(cancel->isEnabled());
  EXPECT_TRUE(window->Form().cancelButton->isEnabled()) << "the button follows its command";
  window->Form().cancelButton->click();
  EXPECT_EQ(StateOf(1), kStateError) << "the waiting request at once";
  EXPECT_EQ(CellText(model, 1, Column::State), "Cancelled") << "its row at once";
  EXPECT_TRUE(WaitUntil([this] { return window->windowTitle() == QStringLiteral("Zendrix \u2014 2 of 3"); }))
      << "the title counts the cancelled request as done: " << window->windowTitle().toStdString();
  ASSERT_TRUE(Ended(2));
  EXPECT_TRUE(WaitUntil([this] { return window->windowTitle() == QLatin1String("Zendrix"); }))
      << "the title is plain once the queue is done";
  EXPECT_FALSE(cancel->isEnabled()) << "nothing left to cancel";
  for (long i = 0; i < 2; ++i) {
    EXPECT_EQ(StateOf(i), kStateError) << i;
    EXPECT_EQ(CellText(model, static_cast<int>(i), Column::State), "Cancelled") << i;
    EXPECT_EQ(model->At(static_cast<int>(i)).reasonText.toStdString(), "cancelled") << i;
  }
  EXPECT_EQ(StateOf(2), kStateCompressed) << "the next request still runs";
  EXPECT_EQ(folder.Listing(), "alice29.txt big.txt cp.html cp.zdx") << "no output and no temporary file of the cancelled";
}

// The whole application: files on the command line and one from the desktop, and Quit at once.
// Every request is still processed, the window shows progress until then, and RunApp ends with 0.
TEST(Application, ClosingWithRequestsWaitingProcessesThemAllAndEndsWithZero) {
  TempFolder folder;
  const QStringList documents = {folder.Copy("text/asyoulik.txt"), folder.Copy("audio/Front_Center.wav"),
                                 folder.Copy("text/alice29.txt")};
  const QString opened = folder.Copy("text/cp.html");
  const QStringList all = documents + QStringList{opened};
  int changesWhileFinishing = 0;
  int changesWhileHidden = 0;
  std::vector<std::string> queued;
  AppOptions options;
  options.documents = documents;
  options.onRunning = [&](MainWindow& window) {
    queued = QueuedPaths(window.Queue());
    QFileOpenEvent open(opened);
    QApplication::sendEvent(qApp, &open);
    QObject::connect(window.FileBar(), &QProgressBar::valueChanged, &window, [&] {
      ++(window.isVisible() ? changesWhileFinishing : changesWhileHidden);
      // Closing again while the queue finishes changes nothing.
      if (changesWhileFinishing == 1) window.close();
    });
    window.Form().actionQuit->trigger();
  };
  std::vector<int32_t> states;
  std::vector<std::string> paths;
  options.onFinished = [&](MainWindow& window) {
    for (long i = 0; i < window.Queue().Count(); ++i) states.push_back(window.Queue().At(i).State());
    paths = QueuedPaths(window.Queue());
    EXPECT_FALSE(window.Queue().g_thrd.bRunning) << "worker joined";
  };
  EXPECT_EQ(RunApp(options), 0);
  std::vector<std::string> expected;
  for (const QString& path : documents) expected.push_back(Bytes(path).toStdString());
  EXPECT_EQ(queued, expected) << "command-line files queued in their order";
  EXPECT_GT(changesWhileFinishing, 0) << "progress shown while the queue finished";
  EXPECT_EQ(changesWhileHidden, 0) << "no progress after the window was hidden";
  ASSERT_EQ(states.size(), 4u);
  for (size_t i = 0; i < states.size(); ++i) {
    EXPECT_EQ(states[i], kStateCompressed) << i;
    const QFileInfo input(all[static_cast<qsizetype>(i)]);
    EXPECT_TRUE(QFileInfo::exists(input.path() + QLatin1Char('/') + input.completeBaseName() + QStringLiteral(".zdx")));
  }
}

// Closing with work queued says at once that the window is finishing and offers to stop;
// stopping ends the job in work at its next chunk, removes its temporary file, and leaves the
// waiting requests unprocessed, their rows saying so.
TEST(Application, ClosingOffersToStopAndStoppingLeavesTheRestUnprocessed) {
  TempFolder folder;
  const QByteArray big = SlowText();
  AppOptions options;
  options.documents = {folder.Write(QStringLiteral("big.txt"), big), folder.Copy("text/alice29.txt"),
                       folder.Copy("text/cp.html")};
  bool offered = false;
  options.onRunning = [&](MainWindow& window) {
    // Closed once the first job is in work, and stopped from within the finishing window.
    WaitUntil([&] { return window.Model()->rowCount() == 3 && window.Model()->At(0).state == kStateProcess; });
    QTimer::singleShot(0, &window, [&] {
      EXPECT_EQ(window.windowTitle().toStdString(), "Finishing 3 files\u2026") << "the title says so at once";
      EXPECT_TRUE(window.StatusText().startsWith(QStringLiteral("Finishing 3 files"))) << "and the status line";
      QPushButton* stop = window.Form().stopButton;
      offered = stop->isVisible() && !stop->accessibleName().isEmpty() && stop->hasFocus();
      stop->click();
    });
    window.close();
  };
  std::vector<std::string> states;
  options.onFinished = [&](MainWindow& window) {
    for (int row = 0; row < window.Model()->rowCount(); ++row) {
      states.push_back(CellText(window.Model(), row, Column::State) + ": " +
                       window.Model()->At(row).reasonText.toStdString());
    }
  };
  EXPECT_EQ(RunApp(options), 0);
  EXPECT_TRUE(offered) << "a Stop button, named for a screen reader, with the focus";
  EXPECT_EQ(states, std::vector<std::string>(3, "Error: stopped before it was done"));
  EXPECT_EQ(folder.Listing(), "alice29.txt big.txt cp.html") << "no output and no temporary file";
}

}  // namespace
