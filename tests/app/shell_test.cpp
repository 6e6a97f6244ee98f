// Start-up, the whole application with the real worker and timer, and shutdown. Whatever
// starts the worker thread runs in a child process with fresh process-wide objects.
#include <QAbstractItemView>
#include <QAction>
#include <QApplication>
#include <QFile>
#include <QFileInfo>
#include <QFileOpenEvent>
#include <QDir>
#include <QMainWindow>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>

#include <map>
#include <string>
#include <vector>

#include "app/intake.h"
#include "app/notices.h"
#include "app/shell.h"
#include "app_test_support.h"
#include "jobs/errors.h"
#include "jobs/requests.h"

namespace {

// Looks at every top-level widget rather than only wndMain, because a failed start-up is expected
// to leave wndMain null while some other window could still have been shown.
bool AnyWindowShown() {
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    if (widget->isVisible()) return true;
  }
  return false;
}

TEST(StartUp, FormThatCannotBeLoadedEndsStartUpWithAFailureAndShowsNothing) {
  TempFolder folder;
  // The real form is read once, and each failing case below differs from it by a single edit, so
  // each status can be traced to that one change.
  QByteArray form = ReadAll(QString::fromLatin1(kFormSource));
  ASSERT_FALSE(form.isEmpty());
  // Copies the form before replacing, since QByteArray::replace edits in place; without the copy
  // the first edit would carry into every later case. All occurrences of `from` are replaced, not
  // just the first.
  auto without = [&form](const char* from, const char* to) {
    return QByteArray(form).replace(from, to);
  };
  struct Case {
    const char* name;
    QString source;
    Status status;
  };
  // The "missing" path is never written, so no file exists there. The "broken" form is cut off
  // inside an element.
  const Case cases[] = {
      {"missing", folder.Path(QStringLiteral("missing.ui")), kStatusFormNotFound},
      {"not a form", folder.Write(QStringLiteral("broken.ui"), "<ui version=\"4.0\"><widget"),
       kStatusFormNotFound},
      {"not a main window",
       folder.Write(QStringLiteral("plain.ui"),
                    without("class=\"QMainWindow\" name=\"MainWindow\"",
                            "class=\"QWidget\" name=\"MainWindow\"")),
       kStatusFormWrongType},
      {"window misnamed",
       folder.Write(QStringLiteral("misnamed.ui"),
                    without("name=\"MainWindow\"", "name=\"Other\"")),
       kStatusFormObjectMissing},
      {"no menu bar",
       folder.Write(QStringLiteral("nomenu.ui"), without("name=\"MenuBar\"", "name=\"Bar\"")),
       kStatusFormObjectMissing},
      {"no list", folder.Write(QStringLiteral("nolist.ui"), without("ZDXC_0", "ZDXC_9")),
       kStatusControlNotFound},
  };
  // Each case runs RunApp in this process, one after another, which works only because every
  // failure is expected to leave no window, a null wndMain and no running worker, as the checks
  // below assert.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AppOptions options;
    options.formSource = c.source;
    bool bRan = false;
    // Set only if start-up reached the running stage; a failed start must never call it.
    options.onRunning = [&bRan] { bRan = true; };
    const Status status = RunApp(options);
    EXPECT_EQ(status, c.status);
    // Only the low byte is checked, because only eight bits of an exit code reach a parent
    // process; a status passed through unchanged could read as success there.
    EXPECT_NE(ExitStatus(status) & 0xFF, 0);
    EXPECT_FALSE(bRan);
    EXPECT_FALSE(AnyWindowShown());
    EXPECT_EQ(wndMain, nullptr);
    EXPECT_FALSE(g_thrd.bRunning);
  }
}

TEST(StartUp, EveryFailureLeavesAFailingExitStatus) {
  // 256 and -256 have a zero low byte (256 & 0xFF == 0), so ExitStatus must map them to something
  // else for a failure to stay visible.
  for (const Status status : {-1, -256, 256, -10960, -30584, -9874}) {
    EXPECT_NE(ExitStatus(status) & 0xFF, 0) << status;
  }
  EXPECT_EQ(ExitStatus(kNoErr), 0);
}

// The state cell of row `row` as the model shows it.
std::string State(int row) {
  QAbstractItemView* list = nullptr;
  ProcListModel* model = nullptr;
  // Returns a marker instead of failing, so a comparison against "Compressed" or "Error" reports a
  // mismatch with a readable value. The list is looked up on each call.
  if (GetProcList(&list, &model) != kNoErr) return "<no list>";
  return CellText(model, row, Column::State);
}

// Counts the timer's refreshes of one cell.
struct RefreshCounter {
  // The model is the connection's context object, so the connection is dropped when the model is
  // destroyed.
  explicit RefreshCounter(ProcListModel* model) {
    QObject::connect(model, &QAbstractItemModel::dataChanged, model,
                     [this](const QModelIndex& cell) {
                       // Only the signal's first argument, the top-left cell, is taken, so a
                       // change spanning several cells is counted once, under its first cell.
                       ++counts[{cell.row(), static_cast<Column>(cell.column())}];
                     });
  }
  std::map<std::pair<int, Column>, int> counts;
};

// Formats a byte count as the result column is expected to show it.
std::string Number(qint64 n) { return std::to_string(n); }

// Percent with one decimal and a spaced sign; part 50 of whole 200 gives "25.0 %". It must match
// the model's text exactly, since cells are compared as strings.
std::string Ratio(qint64 part, qint64 whole) {
  const double percent = static_cast<double>(part) * 100.0 / static_cast<double>(whole);
  return QString::asprintf("%.1f %%", percent).toStdString();
}

// Compresses a file, expands the result and fails on a damaged container, through the real
// worker and display timer, then closes the window.
Report RoundTripThroughTheWindow() {
  Report report;
  TempFolder folder;
  const QString text = folder.Copy("text/alice29.txt");
  const QString packed = folder.Path(QStringLiteral("alice29.zdx"));
  // A valid header ("txt", filter 1, 16 bytes) followed by bytes that are no stream.
  static constexpr char kDamaged[] = "ZDX1\x03txt\x01\x10\0\0\0\0\0\0\0garbage";
  // sizeof counts the literal's terminating zero, hence the - 1; giving QByteArray an explicit
  // length also keeps the embedded zero bytes that a C string constructor would stop at.
  const QString damaged = folder.Write(QStringLiteral("damaged.zdx"),
                                       QByteArray(kDamaged, sizeof kDamaged - 1));
  const qint64 textSize = QFileInfo(text).size();

  AppOptions options;
  options.onRunning = [&] {
    QAbstractItemView* list = nullptr;
    ProcListModel* model = nullptr;
    QProgressBar* bar = nullptr;
    if (GetProcList(&list, &model) != kNoErr ||
        GetControlByID(wndMain, kProgCtrlID, &bar) != kNoErr) {
      report.Expect(false, "window without list or bar");
      wndMain->close();
      return;
    }
    // Built before anything is queued, so no refresh of a row is missed.
    RefreshCounter refreshed(model);
    int barMaximum = 0;
    // The bar ends at zero, so its maximum is recorded on every change while it moves.
    QObject::connect(bar, &QProgressBar::valueChanged, bar,
                     [&] { barMaximum = std::max(barMaximum, bar->maximum()); });
    // The result cells are refreshed only by the timer, on the row change of a finished job.
    auto finished = [&](int row, Column cell) {
      // Waits for the first refresh of that one cell; the counts of other cells play no part.
      return WaitUntil([&] { return refreshed.counts[{row, cell}] > 0; });
    };

    report.ExpectEq(AddNewFile(QFile::encodeName(text).constData()), 1, "queue the text");
    report.Expect(finished(0, Column::Ratio), "compression shown in time");
    // Read only after the row's ratio was refreshed, when the container has been written.
    const qint64 packedSize = QFileInfo(packed).size();
    report.ExpectEq(State(0), std::string("Compressed"), "state after compression");
    report.ExpectEq(CellText(model, 0, Column::Result), Number(packedSize), "compressed size");
    // The ratio is output over input: the container's size over the text's.
    report.ExpectEq(CellText(model, 0, Column::Ratio), Ratio(packedSize, textSize), "ratio");
    report.Expect(barMaximum > 0, "the bar had a maximum while it moved");
    report.ExpectEq(bar->value(), 0, "the bar is reset by the final row change");

    // The original moves aside: an existing file is never replaced without asking.
    report.Expect(QFile::rename(text, folder.Path(QStringLiteral("original.txt"))), "move aside");
    report.ExpectEq(AddNewFile(QFile::encodeName(packed).constData()), 1, "queue the container");
    report.Expect(finished(1, Column::Ratio), "expansion shown in time");
    report.ExpectEq(State(1), std::string("Expanded"), "state after expansion");
    report.ExpectEq(CellText(model, 1, Column::Result), Number(textSize), "expanded size");
    // Again output over input, now the text's size over the container's.
    report.ExpectEq(CellText(model, 1, Column::Ratio), Ratio(textSize, packedSize), "ratio");
    report.Expect(ReadAll(text) == ReadAll(CorpusFile("text/alice29.txt")), "round trip exact");

    report.ExpectEq(AddNewFile(QFile::encodeName(damaged).constData()), 1, "queue the damaged");
    // Waits for a second refresh of the state cell together with the "Error" text, so a single
    // earlier refresh of that cell does not end the wait.
    report.Expect(WaitUntil([&] { return refreshed.counts[{2, Column::State}] >= 2 &&
                                         State(2) == "Error"; }),
                  "failure shown in time");
    report.ExpectEq(CellText(model, 2, Column::Result), std::string(kNoText), "no result size");
    report.ExpectEq(CellText(model, 2, Column::Ratio), std::string(kNoText), "no ratio");
    const int32_t reason = g_requests.At<Request>(2)->Reason();
    report.Expect(reason != kReasonNone, "a failure has a reason");
    // The reason read from the request must match the state cell's tooltip word for word.
    report.ExpectEq(CellText(model, 2, Column::State, Qt::ToolTipRole),
                    std::string(JobErrorText(static_cast<JobError>(reason))), "tip tells why");
    report.Expect(!list->selectionModel()->hasSelection(), "the timer selects nothing");
    wndMain->close();
  };
  // RunApp returns only after onRunning closed the window, so its status is checked last.
  report.ExpectEq(RunApp(options), kNoErr, "RunApp's status");
  return report;
}

TEST(Application, ShowsJobsOfTheRealWorker) { EXPECT_CLEAN_IN_CHILD(RoundTripThroughTheWindow()); }

// Starts with files on the command line and one from the desktop, and quits at once:
// every request is still processed, the window shows progress until then, and RunApp ends
// with kNoErr.
Report CloseWithRequestsWaiting() {
  Report report;
  TempFolder folder;
  const QStringList documents = {folder.Copy("text/asyoulik.txt"),
                                 folder.Copy("audio/Front_Center.wav"),
                                 folder.Copy("text/alice29.txt")};
  // Kept off the command line and delivered later as a desktop open event.
  const QString opened = folder.Copy("text/cp.html");
  const QStringList all = documents + QStringList{opened};

  // Each bar change is counted under whether the window was visible at that moment.
  int changesWhileDraining = 0;
  int changesWhileHidden = 0;
  AppOptions options;
  options.documents = documents;
  options.onRunning = [&] {
    std::vector<std::string> queued;
    // The queue holds the command-line files before onRunning runs, in the order given.
    for (long i = 0; i < g_requests.nCount; ++i) {
      queued.push_back(g_requests.At<Request>(i)->szPath.c_str());
    }
    std::vector<std::string> expected;
    for (const QString& path : documents) expected.push_back(path.toStdString());
    report.Expect(queued == expected, "command-line files queued in their order");

    // sendEvent delivers synchronously to the application object, so the count can be checked on
    // the next line.
    QFileOpenEvent open(opened);
    QApplication::sendEvent(qApp, &open);
    report.ExpectEq(g_requests.nCount, 4, "the desktop's file queued after them");

    QProgressBar* bar = nullptr;
    if (GetControlByID(wndMain, kProgCtrlID, &bar) != kNoErr) {
      report.Expect(false, "window without bar");
    } else {
      QObject::connect(bar, &QProgressBar::valueChanged, bar, [&] {
        // Picks the counter by the window's visibility at the time of this change.
        ++(wndMain->isVisible() ? changesWhileDraining : changesWhileHidden);
        // Closing again while the queue drains changes nothing.
        if (changesWhileDraining == 1) wndMain->close();
      });
    }
    // "Quit" is left to the default handling, which closes the window.
    auto* quit = wndMain->findChild<QAction*>(QStringLiteral("actionQuit"));
    report.Expect(quit != nullptr, "a Quit action");
    // Triggered before any job has ended, so the requests are still waiting when the window is
    // asked to close.
    if (quit) quit->trigger();
  };
  report.ExpectEq(RunApp(options), kNoErr, "RunApp's status");
  report.Expect(changesWhileDraining > 0, "progress shown while the queue drained");
  report.ExpectEq(changesWhileHidden, 0, "no progress after the window was hidden");
  report.ExpectEq(g_requests.nCount, 4, "requests");
  // Bounded by both counts, so a wrong request count cannot index past the list of inputs.
  for (long i = 0; i < g_requests.nCount && i < all.size(); ++i) {
    report.ExpectEq(g_requests.At<Request>(i)->State(), kStateCompressed,
                    "state of request " + std::to_string(i));
    // completeBaseName drops only the last suffix: Front_Center.wav is expected to give
    // Front_Center.zdx in the same folder.
    const QString output = QFileInfo(all[i]).path() + QLatin1Char('/') +
                           QFileInfo(all[i]).completeBaseName() + QStringLiteral(".zdx");
    report.Expect(QFileInfo::exists(output), "output of " + all[i].toStdString());
  }
  report.Expect(wndMain == nullptr, "window released");
  report.Expect(!g_thrd.bRunning, "worker joined");
  return report;
}

TEST(Application, ClosingWithRequestsWaitingProcessesThemAllAndEndsWithZero) {
  EXPECT_CLEAN_IN_CHILD(CloseWithRequestsWaiting());
}

// Through the real worker: a container opened beside a newer original ends in "Exists" with the
// original untouched, the status line says why, and Replace then replaces it in a new row.
Report ExistsThenReplace() {
  Report report;
  TempFolder folder;
  const QString text = folder.Copy("text/alice29.txt");
  const QString packed = folder.Path(QStringLiteral("alice29.zdx"));
  AppOptions options;
  options.onRunning = [&] {
    QAbstractItemView* list = nullptr;
    ProcListModel* model = nullptr;
    if (GetProcList(&list, &model) != kNoErr) {
      report.Expect(false, "window without list");
      wndMain->close();
      return;
    }
    // Checks the count before At, so a row that has not been added yet is never read.
    auto finished = [&](int row) {
      return WaitUntil([&] {
        return g_requests.nCount > row && g_requests.At<Request>(row)->FinalState() > kStateProcess;
      });
    };
    report.ExpectEq(AddNewFile(QFile::encodeName(text).constData()), 1, "queue the text");
    report.Expect(finished(0), "compressed in time");
    // The original is replaced with different, newer content, so the container's expansion target
    // exists and can be checked for being untouched.
    const QByteArray edited = "edited after it was compressed";
    QFile::remove(text);
    folder.Write(QStringLiteral("alice29.txt"), edited);

    report.ExpectEq(AddNewFile(QFile::encodeName(packed).constData()), 1, "queue the container");
    report.Expect(finished(1), "ended in time");
    report.ExpectEq(State(1), std::string("Exists"), "state of the refused job");
    report.Expect(ReadAll(text) == edited, "the newer file is untouched");
    // Built from the encoded path, the same bytes the request holds.
    const std::string why = "output exists: " + QFile::encodeName(text).toStdString();
    report.Expect(WaitUntil([&] { return StatusLineText().endsWith(QString::fromStdString(why)); }),
                  "the status line says why: " + StatusLineText().toStdString());

    // Replace below acts on this selected row.
    list->setCurrentIndex(model->index(1, 0));  // as the arrow keys select it
    report.Expect(WaitUntil([&] { return StatusLineText().contains(QStringLiteral("Exists")); }),
                  "the selected row's reason");
    // Called directly rather than through a menu action; the replacing job is a new row 2, while
    // row 1 keeps its "Exists".
    AppCommandHandler(kCommandReplace);
    report.ExpectEq(g_requests.nCount, 3, "Replace adds a row");
    report.Expect(finished(2), "replaced in time");
    report.ExpectEq(State(2), std::string("Expanded"), "state of the replacing job");
    report.Expect(ReadAll(text) == ReadAll(CorpusFile("text/alice29.txt")), "replaced by the original");

    // Two files of one output name in one session: the second never replaces the first's output
    // on its own, and names the file it came from; Replace on its row does replace it.
    const QString notes = folder.Write(QStringLiteral("notes.txt"), "first notes");
    const QString other = folder.Write(QStringLiteral("notes.md"), "# other notes");
    report.ExpectEq(AddNewFile(QFile::encodeName(notes).constData()), 1, "queue notes.txt");
    report.ExpectEq(AddNewFile(QFile::encodeName(other).constData()), 1, "queue notes.md");
    // Only row 4 is awaited; the check of row 3 below relies on it having ended first.
    report.Expect(finished(4), "both ended in time");
    report.ExpectEq(State(3), std::string("Compressed"), "the first");
    report.ExpectEq(State(4), std::string("Exists"), "the second");
    // ends_with needs C++20.
    const std::string from = ", made from " + QFile::encodeName(notes).toStdString() + " in this run";
    report.Expect(RequestReasonText(*g_requests.At<Request>(4)).ends_with(from),
                  "names the file: " + RequestReasonText(*g_requests.At<Request>(4)));
    list->setCurrentIndex(model->index(4, 0));
    AppCommandHandler(kCommandReplace);
    report.Expect(finished(5), "replaced in time");
    report.ExpectEq(State(5), std::string("Compressed"), "Replace on the row replaces it");
    wndMain->close();
  };
  report.ExpectEq(RunApp(options), kNoErr, "RunApp's status");
  return report;
}

TEST(Application, ExistingFileIsKeptUntilReplaceIsAsked) { EXPECT_CLEAN_IN_CHILD(ExistsThenReplace()); }

// 30 MB of text that takes long enough to compress for a test to act while its job is in work.
QByteArray SlowText() {
  QByteArray big;
  for (qint64 i = 0; big.size() < 30 * 1000 * 1000; ++i) {
    big += QByteArray::number(i * 7919 % 100003) + " the quick brown fox jumps over the lazy dog\n";
  }
  return big;
}

// Closing with work queued says at once that the window is finishing and offers to stop;
// stopping ends the job in work at its next chunk, removes its temporary file, and leaves the
// waiting requests unprocessed, their rows saying so.
Report CloseThenStop() {
  Report report;
  TempFolder folder;
  const QByteArray big = SlowText();
  const QString first = folder.Write(QStringLiteral("big.txt"), big);
  AppOptions options;
  options.documents = {first, folder.Copy("text/alice29.txt"), folder.Copy("text/cp.html")};
  options.onRunning = [&] {
    // Closed once the first job is in work, and stopped from within the finishing window.
    WaitUntil([] { return g_requests.At<Request>(0)->State() == kStateProcess; });
    // A zero-delay timer runs the checks once control is back in the event loop, after close()
    // below has made the window start finishing.
    QTimer::singleShot(0, wndMain, [&] {
      // All three files count, the one in work included.
      report.ExpectEq(wndMain->windowTitle().toStdString(), std::string("Finishing 3 files\u2026"),
                      "the title says so at once");
      report.Expect(StatusLineText().startsWith(QStringLiteral("Finishing 3 files")),
                    "and the status line");
      auto* stop = wndMain->findChild<QPushButton*>(QLatin1String(kStopButtonName));
      report.Expect(stop != nullptr && stop->isVisible(), "a Stop button is offered");
      report.Expect(stop != nullptr && !stop->accessibleName().isEmpty(), "named for a screen reader");
      if (stop) stop->click();
    });
    wndMain->close();
  };
  report.ExpectEq(RunApp(options), kNoErr, "RunApp's status");
  report.ExpectEq(g_requests.nCount, 3, "requests");
  for (long i = 0; i < g_requests.nCount; ++i) {
    const Request& r = *g_requests.At<Request>(i);
    // The job in work and both waiting requests end with the same reason.
    report.ExpectEq(r.State(), kStateError, "state of request " + std::to_string(i));
    report.ExpectEq(RequestReasonText(r), std::string("stopped before it was done"),
                    "reason of request " + std::to_string(i));
  }
  // QDir::Hidden makes a hidden temporary file show up; entryList sorts by name by default, which
  // fixes the expected order.
  const QStringList left = QDir(folder.Path(QString()))
                               .entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
  report.ExpectEq(left.join(QLatin1Char(' ')).toStdString(), std::string("alice29.txt big.txt cp.html"),
                  "no output and no temporary file");
  return report;
}

TEST(Application, ClosingOffersToStopAndStoppingLeavesTheRestUnprocessed) {
  EXPECT_CLEAN_IN_CHILD(CloseThenStop());
}

}  // namespace

namespace {

// "Cancel" on the selected rows: the waiting request is never started, the one in work ends at
// its next chunk without output or temporary file; both keep their rows in "Error" with the
// reason "cancelled", and the request after them still runs.
Report CancelWaitingAndInWork() {
  Report report;
  TempFolder folder;
  const QByteArray big = SlowText();
  AppOptions options;
  options.documents = {folder.Write(QStringLiteral("big.txt"), big), folder.Copy("text/alice29.txt"),
                       folder.Copy("text/cp.html")};
  options.onRunning = [&] {
    // Starts only once all three are queued and the first is in work, so the two selected rows
    // cover one in work and one waiting.
    WaitUntil([] { return g_requests.nCount == 3 && g_requests.At<Request>(0)->State() == kStateProcess; });
    QAction* cancel = nullptr;
    // Found by its "command" property, as Action does in the results tests.
    for (QAction* action : wndMain->findChildren<QAction*>()) {
      if (action->property("command").toString() == QLatin1String("cncl")) cancel = action;
    }
    report.Expect(cancel != nullptr, "a Cancel action");
    if (!cancel) {
      wndMain->close();
      return;
    }
    report.Expect(cancel->shortcut() == QKeySequence(QKeySequence::Delete), "Delete cancels");
    QAbstractItemView* list = nullptr;
    ProcListModel* model = nullptr;
    report.ExpectEq(GetProcList(&list, &model), kNoErr, "the list");
    report.Expect(list->actions().contains(cancel), "the context menu offers Cancel");
    QProgressBar* bar = nullptr;
    report.ExpectEq(GetControlByID(wndMain, kProgCtrlID, &bar), kNoErr, "the bar");
    // The bar's text is expected to start with the file's name and an em dash.
    report.Expect(bar && WaitUntil([bar] {
                    return bar->isTextVisible() && bar->text().startsWith(QStringLiteral("big.txt \u2014 "));
                  }), "the bar names the file in work");
    // Rows 0 and 1 are selected whole; row 2 stays unselected and must still run.
    list->selectionModel()->select(model->index(0, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    list->selectionModel()->select(model->index(1, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    cancel->trigger();
    // Checked with no wait: a waiting request changes state during the trigger itself, while the
    // one in work ends later.
    report.ExpectEq(g_requests.At<Request>(1)->State(), kStateError, "the waiting request at once");
    report.ExpectEq(CellText(model, 1, Column::State), std::string("Error"), "its row at once");
    report.Expect(WaitUntil([] { return wndMain->windowTitle() == QStringLiteral("Zendrix \u2014 2 of 3"); }),
                  "the title counts the cancelled request as done");
    // The wait's result is not checked; row 2's final state is checked once RunApp returns.
    WaitUntil([] { return g_requests.At<Request>(2)->State() >= kStateExpanded; });
    report.Expect(WaitUntil([] { return wndMain->windowTitle() == QLatin1String("Zendrix"); }),
                  "the title is plain once the queue is done");
    wndMain->close();
  };
  report.ExpectEq(RunApp(options), kNoErr, "RunApp's status");
  report.ExpectEq(g_requests.nCount, 3, "requests");
  // Only the two cancelled requests; the third is checked below.
  for (long i = 0; i < 2; ++i) {
    const Request& r = *g_requests.At<Request>(i);
    report.ExpectEq(r.State(), kStateError, "state of request " + std::to_string(i));
    report.ExpectEq(RequestReasonText(r), std::string("cancelled"), "reason of request " + std::to_string(i));
  }
  report.ExpectEq(g_requests.At<Request>(2)->State(), kStateCompressed, "the next request still runs");
  const QStringList left = QDir(folder.Path(QString()))
                               .entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
  // cp.zdx is the only output, from the request that was not cancelled.
  report.ExpectEq(left.join(QLatin1Char(' ')).toStdString(),
                  std::string("alice29.txt big.txt cp.html cp.zdx"),
                  "no output and no temporary file of the cancelled ones");
  return report;
}

TEST(Application, CancelEndsAWaitingRequestAndTheOneInWorkAndTheNextStillRuns) {
  EXPECT_CLEAN_IN_CHILD(CancelWaitingAndInWork());
}

}  // namespace
