#include "app/shell.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QFileOpenEvent>
#include <QLayout>
#include <QMainWindow>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QSocketNotifier>
#include <QTimer>

#include <atomic>
#include <cstdlib>
#include <thread>

#include "app/about.h"
#include "app/display.h"
#include "app/instance.h"
#include "app/intake.h"
#include "app/list_model.h"
#include "app/notices.h"
#include "app/queue.h"
#include "app/results.h"
#include "codec/codec.h"
#include "jobs/errors.h"
#include "jobs/process.h"
#include "jobs/mailbox.h"
#include "jobs/output.h"
#include "jobs/requests.h"

QMainWindow* wndMain = nullptr;
QTimer* timer = nullptr;

namespace {

// Set when the event loop has ended; from then on a close only keeps the window open.
bool bStopping = false;

// Raised by "Stop" while the window finishes, or by a signal: the job in work ends at its next
// chunk and the waiting requests are left unprocessed. The worker's options point to it.
std::atomic<bool> bStopJobs{false};
JobOptions sJobOptions;
// The outputs made in this session: no later file's output replaces one of them unless the user
// asks for that row with Replace.
RunOutputs sRunOutputs;
// The request whose job the user cancelled while it was in work, or -1. Each request is
// processed once, so an index left here never matches a later job.
std::atomic<long> nCancelIndex{-1};

// The signal that ended the application (SIGTERM, SIGINT, SIGHUP), or 0.
volatile sig_atomic_t nStopSignal = 0;
// The handler only writes the signal's number into this pipe; the main thread reads it.
int sSignalPipe[2] = {-1, -1};
QSocketNotifier* pSignalNotifier = nullptr;
constexpr int kStopSignals[] = {SIGTERM, SIGINT, SIGHUP};

// The requests still waiting or in work.
int CountUnfinished() {
  CXLock guard(&g_lock);
  int n = 0;
  for (long i = 0; i < g_requests.nCount; ++i) {
    const int32_t state = g_requests.At<Request>(i)->State();
    if (state == kStateWait || state == kStateProcess) ++n;
  }
  return n;
}

QString FinishingText(int n) {
  return n == 1 ? QMainWindow::tr("Finishing 1 file\u2026")
                : QMainWindow::tr("Finishing %1 files\u2026").arg(n);
}

// Ends the work now: the job in work at its next chunk, the waiting requests not at all.
void StopWork() {
  bStopJobs.store(true);
  // The worker then marks each waiting request stopped; it does not wait for the display to take
  // a row post for each, or 100,000 waiting files would hold the application for a minute. The
  // list reads its rows from the requests, and is drawn again once the work has stopped.
  g_stat.bQuit.store(true);
  if (wndMain) {
    wndMain->setWindowTitle(QMainWindow::tr("Stopping\u2026"));
    ShowStatusLine(QMainWindow::tr("Stopping\u2026"));
  }
}

// An exit that bypasses the event loop (the toolkit calls exit when the connection to the display
// is lost) still runs the static destructors, and the worker thread's joins the worker. Before
// that, the job in work is stopped, so that it removes its temporary file, and a post waiting for
// the display that will never take it is released, so that the exit does not hang.
void StopWorkAtExit() {
  bStopJobs.store(true);
  g_stat.bQuit.store(true);
}

void OnStopSignal(int sig) {
  nStopSignal = sig;
  const char c = static_cast<char>(sig);
  [[maybe_unused]] const ssize_t n = ::write(sSignalPipe[1], &c, 1);
}

// SIGTERM (as at logout), SIGINT and SIGHUP take the path of "Stop" and a close: the job in work
// ends at its next chunk, its temporary file is removed, and the application exits.
void InstallStopSignals() {
  if (::pipe2(sSignalPipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
  pSignalNotifier = new QSocketNotifier(sSignalPipe[0], QSocketNotifier::Read);
  QObject::connect(pSignalNotifier, &QSocketNotifier::activated, pSignalNotifier, [] {
    char c;
    while (::read(sSignalPipe[0], &c, 1) > 0) {
    }
    StopWork();
    if (!bStopping) {
      bStopping = true;
      QuitApplicationEventLoop();
    }
  });
  struct sigaction action {};
  action.sa_handler = OnStopSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (int sig : kStopSignals) ::sigaction(sig, &action, nullptr);
}

void RemoveStopSignals() {
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  for (int sig : kStopSignals) ::sigaction(sig, &action, nullptr);
  delete pSignalNotifier;
  pSignalNotifier = nullptr;
  for (int& fd : sSignalPipe) {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
}

// The thin bar of the whole queue's progress, found once at start-up; null without one.
QPointer<QProgressBar> pQueueBar;

// The title counts the queue while it runs; while the window finishes it says so instead.
void UpdateTitle() {
  if (wndMain && !bStopping) wndMain->setWindowTitle(QueueTitle());
}

// Every row added and every change the display shows may move the queue's count, or end a run
// of it. A run that the user stopped ends without a notification.
void ShowQueueState() {
  UpdateTitle();
  ShowQueueProgress(pQueueBar);
  FollowQueueRun(wndMain, bStopJobs.load());
}

// The queue's state is read from every row, so it is not read again for each row added or
// changed: a drop of 100,000 files, or jobs that end faster than the eye follows, would make that
// quadratic. It is read once, one display tick after the first change since the last reading.
bool bQueueStatePending = false;
void QueueChanged() {
  if (bQueueStatePending || !wndMain) return;
  bQueueStatePending = true;
  QTimer::singleShot(kTimerIntervalMs, wndMain, [] {
    bQueueStatePending = false;
    ShowQueueState();
  });
}

Status FileOpenHandler(QEvent* event) {
  return OpenDocumentsAE({static_cast<QFileOpenEvent*>(event)->file()});
}

Status StartUp(const AppOptions& options) {
  Status status = CreateWindowFromForm(options.formSource, kFormWindowName, kFormMenuBarName,
                                       &wndMain);
  if (status != kNoErr) return status;
  status = InstallCommandHandler(wndMain, AppCommandHandler);
  if (status != kNoErr) return status;
  status = InstallEventHandler(qApp, QEvent::FileOpen, FileOpenHandler);
  if (status != kNoErr) return status;
  status = InstallEventHandler(wndMain, QEvent::Close, WndEventHandler);
  if (status != kNoErr) return status;

  pbuff1 = static_cast<unsigned char*>(std::malloc(zdx::kChunkSize));
  pbuff2 = static_cast<unsigned char*>(std::malloc(zdx::kChunkSize));
  if (!pbuff1 || !pbuff2) return kStatusStartFailed;

  status = InitProcList();
  if (status != kNoErr) return status;
  {
    // The list and the bar are found once and handed to those that use them. The list's drops
    // reach intake; the list itself knows nothing of intake.
    QAbstractItemView* list = nullptr;
    ProcListModel* model = nullptr;
    status = GetProcList(&list, &model);
    if (status != kNoErr) return status;
    InstallDragCallbacks(list);
    QProgressBar* bar = nullptr;
    if (GetControlByID(wndMain, kProgCtrlID, &bar) != kNoErr) bar = nullptr;  // shown without one
    AttachDisplay(list, model, bar);
    pQueueBar = wndMain->findChild<QProgressBar*>(QLatin1String(kQueueBarName));
    ShowQueueProgress(pQueueBar);
    QObject::connect(model, &QAbstractItemModel::rowsInserted, wndMain, [] { QueueChanged(); });
    QObject::connect(model, &QAbstractItemModel::dataChanged, wndMain, [] { QueueChanged(); });
  }
  status = InitStatusLine();
  if (status != kNoErr) return status;
  if (!g_lock.Create()) return kStatusStartFailed;
  // No run is owed at start: intake signals one per file.
  if (g_thrd.AddFunction(ProcessThrd, 0) != 1) return kStatusStartFailed;
  // Existing outputs are replaced only when the user asks; "Stop" and signals end the work.
  sJobOptions = JobOptions{};
  sJobOptions.pbStop = &bStopJobs;
  sJobOptions.pnCancel = &nCancelIndex;
  sJobOptions.pRunOutputs = &sRunOutputs;
  if (!g_thrd.Create(&sJobOptions, 0)) return kStatusStartFailed;
  status = EnableListDrops(true);
  if (status != kNoErr) return status;
  if (InstallDisplayTimer(nullptr, &timer) != kNoErr) return kStatusStartFailed;
  return kNoErr;
}

// Stops the worker once it has processed every waiting request. The join runs on a helper
// thread while a local event loop keeps the window painting and the display timer taking the
// worker's posts, so the window shows the remaining work instead of freezing. Posts still wait
// for the display as they do while the application runs; the quit flag is set only when
// nobody will take posts any more: after the join, or at once if the loop was ended from
// outside, so a post can never wait for a display that is gone, or at a stop (StopWork), after
// which the list is drawn again from the requests instead. The main thread does not touch
// g_thrd while the helper owns it: intake is closed, so nothing signals the worker.
void DrainQueue() {
  // The window says at once that it is finishing, keeps the list live, and offers to stop.
  const QString title = wndMain->windowTitle();
  QPushButton* stop = nullptr;
  QTimer progress;
  auto showFinishing = [&] {
    if (bStopJobs.load()) return;
    const int n = CountUnfinished();
    if (n == 0) return;
    wndMain->setWindowTitle(FinishingText(n));
    ShowStatusLine(FinishingText(n) + QMainWindow::tr(" Press Stop to stop now."));
  };
  if (CountUnfinished() > 0) {
    stop = new QPushButton(QMainWindow::tr("&Stop"), wndMain->centralWidget());
    stop->setObjectName(QLatin1String(kStopButtonName));
    stop->setAccessibleName(QMainWindow::tr("Stop"));
    stop->setToolTip(QMainWindow::tr("Stop the file in work and leave the others unprocessed"));
    QObject::connect(stop, &QPushButton::clicked, stop, [stop] {
      StopWork();
      stop->setEnabled(false);
    });
    if (QLayout* layout = wndMain->centralWidget()->layout()) layout->addWidget(stop);
    stop->show();
    stop->setFocus();
    showFinishing();
    QObject::connect(&progress, &QTimer::timeout, &progress, showFinishing);
    progress.start(kTimerIntervalMs);
  }

  QEventLoop loop;
  std::thread joiner([&loop] {
    g_thrd.Destroy();
    // A file queued just before the close may have been signalled to a worker that was not
    // yet running the worker loop: the stop request then drops that run. Finish such requests
    // here, so that every queued file is processed before the application ends.
    ProcessThrd(&sJobOptions);
    // Queued: the loop quits on its own thread, even if the join ends before the loop runs.
    QMetaObject::invokeMethod(&loop, "quit", Qt::QueuedConnection);
  });
  loop.exec();
  // Shows the worker's last post (its final row change) if the timer has not taken it yet.
  TimerCallback();
  g_stat.bQuit.store(true);
  joiner.join();
  if (bStopJobs.load()) {
    // The rows that the stop changed without a post.
    QAbstractItemView* list = nullptr;
    ProcListModel* model = nullptr;
    if (GetProcList(&list, &model) == kNoErr) list->viewport()->update();
  }
  progress.stop();
  delete stop;
  wndMain->setWindowTitle(CountUnfinished() == 0 ? QueueTitle() : title);
}

void Release() {
  StopInstanceServer();
  RemoveStopSignals();
  g_stat.pfnNotify = nullptr;
  delete timer;
  timer = nullptr;
  std::free(pbuff1);
  pbuff1 = nullptr;
  std::free(pbuff2);
  pbuff2 = nullptr;
  delete wndMain;
  wndMain = nullptr;
}

}  // namespace

Status WndEventHandler(QEvent* event) {
  if (event->type() != QEvent::Close) return kStatusNotHandled;
  // The window stays: it shows the remaining work until the queue is empty, then fades out.
  event->ignore();
  if (!bStopping) {
    bStopping = true;
    QuitApplicationEventLoop();
  }
  return kNoErr;
}

Status AppCommandHandler(FourCharCode command) {
  if (command == kCommandClear) {
    ClearFinishedRows();
    UpdateTitle();
    ShowQueueProgress(pQueueBar);
    return kNoErr;
  }
  if (command == kCommandAbout) {
    ShowAbout(wndMain);
    return kNoErr;
  }
  if (command == kCommandCancel) {
    CancelSelectedRows();
    return kNoErr;
  }
  if (command == kCommandReplace) {
    ReplaceSelectedRows();
    return kNoErr;
  }
  if (command == kCommandOpenFolder) {
    OpenRowFolder(CurrentItemID());
    return kNoErr;
  }
  if (command == kCommandOpenOutput) {
    OpenRowOutput(CurrentItemID());
    return kNoErr;
  }
  if (command == kCommandCopyPath) {
    CopySelectedOutputPaths();
    return kNoErr;
  }
  if (command != kCommandProc) return kStatusNotHandled;
  ChoiseFile();
  return kNoErr;
}

Status RunApp(const AppOptions& options) {
  // Registered after the worker thread object exists, so it runs before that object's destructor.
  static const bool bExitHook = std::atexit(StopWorkAtExit) == 0;
  (void)bExitHook;
  bStopping = false;
  bQueueStatePending = false;
  bStopJobs.store(false);
  nCancelIndex.store(-1);
  nStopSignal = 0;
  ResetQueueRun();
  InstallStopSignals();
  // The window never really closes: its close ends the event loop, and shutdown hides it.
  QApplication::setQuitOnLastWindowClosed(false);

  Status status = StartUp(options);
  if (status == kNoErr) {
    FitWindowToScreen(wndMain);
    wndMain->show();
    const QStringList documents = options.documents;
    const QList<QByteArray> paths = options.documentPaths;
    QTimer::singleShot(0, wndMain, [documents, paths] {
      OpenDocumentsAE(documents);
      OpenDocumentPaths(paths);
    });
    if (options.onRunning) QTimer::singleShot(0, wndMain, options.onRunning);
    // Later `zendrix FILE...` of this user hand their files to this window. Without the socket
    // (another window has it, or there is no runtime folder) each start opens its own window.
    StartInstanceServer();
    QApplication::exec();

    bStopping = true;
    StopInstanceServer();
    CloseIntake();
    DrainQueue();
    FadeOutWindow(wndMain);
  }
  Release();
  return status;
}

int CancelRequests(const std::vector<long>& indexes) {
  std::vector<long> ended;
  int cancelled = 0;
  {
    // The worker takes a waiting request and marks it in work under the same lock, so a request
    // seen waiting here is never started.
    CXLock guard(&g_lock);
    for (const long i : indexes) {
      if (i < 0 || i >= g_requests.nCount) continue;
      Request* r = g_requests.At<Request>(i);
      if (r->State() == kStateWait) {
        r->SetReason(static_cast<int32_t>(JobError::Cancelled));
        r->SetFinalState(kStateError);
        ended.push_back(i);
        ++cancelled;
      } else if (r->State() == kStateProcess) {
        // The job ends itself at its next chunk and posts its row as any job does.
        nCancelIndex.store(i);
        ++cancelled;
      }
    }
  }
  QAbstractItemView* list = nullptr;
  ProcListModel* model = nullptr;
  if (!ended.empty() && GetProcList(&list, &model) == kNoErr) {
    for (const long i : ended) model->UpdateItem(static_cast<ItemID>(i) + 1, kPropProc);
    SelectionChanged();
  }
  return cancelled;
}

int CancelSelectedRows() {
  std::vector<long> indexes;
  for (const ItemID itemID : SelectedItemIDs()) indexes.push_back(static_cast<long>(itemID) - 1);
  return CancelRequests(indexes);
}

QStringList DocumentsFromArguments(const QStringList& arguments) {
  QStringList documents;
  for (qsizetype i = 1; i < arguments.size(); ++i) {
    if (!arguments[i].isEmpty()) documents << QFileInfo(arguments[i]).absoluteFilePath();
  }
  return documents;
}

QList<QByteArray> DocumentPathsFromArgv(int argc, char** argv) {
  QList<QByteArray> paths;
  const QByteArray here = QFile::encodeName(QDir::currentPath());
  for (int i = 1; i < argc; ++i) {
    const QByteArray arg(argv[i]);
    if (arg.isEmpty()) continue;
    paths << (arg.startsWith('/') ? arg : here + '/' + arg);
  }
  return paths;
}

int StopSignal() { return nStopSignal; }

int ExitStatus(Status status) {
  if (status != kNoErr && (status & 0xFF) == 0) return 1;
  return status;
}
