#include "app/app.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileOpenEvent>
#include <QSocketNotifier>
#include <QTimer>

#include <atomic>
#include <cstdio>
#include <cstdlib>

#include "app/instance.h"
#include "app/main_window.h"

namespace {

// What the stop signals' handler reaches, and nothing else is kept at this scope: the signal's
// number, the pipe that wakes the window's thread, and the window's queue and temporary files,
// which the handler stops and removes at once (both are lock-free: atomic flags and unlink).
volatile sig_atomic_t stopSignal = 0;
int signalPipe[2] = {-1, -1};
std::atomic<JobQueue*> signalQueue{nullptr};
std::atomic<TempFileList*> signalTempFiles{nullptr};
constexpr int kStopSignals[] = {SIGTERM, SIGINT, SIGHUP};

void OnStopSignal(int sig) {
  const int saved = errno;
  stopSignal = sig;
  if (JobQueue* queue = signalQueue.load()) queue->Stop();
  if (TempFileList* temps = signalTempFiles.load()) temps->RemoveAll();
  const char c = static_cast<char>(sig);
  [[maybe_unused]] const ssize_t n = ::write(signalPipe[1], &c, 1);
  errno = saved;
}

// An exit that bypasses the event loop (the toolkit calls exit when it loses the display) stops
// the job in work, so that it removes its temporary file, and joins the worker, whose job would
// otherwise go on while the process's objects are destroyed.
void StopWorkAtExit() {
  if (TempFileList* temps = signalTempFiles.load()) temps->RemoveAll();
  if (JobQueue* queue = signalQueue.exchange(nullptr)) {
    queue->Stop();
    queue->Finish();
  }
}

// A dialog, message box or menu open on the window runs an event loop of its own, inside the
// application's: the application's loop cannot end before it does, so a stop closes them.
void CloseModals() {
  for (int guard = 0; guard < 100; ++guard) {
    QWidget* top = QApplication::activePopupWidget();
    if (!top) top = QApplication::activeModalWidget();
    if (!top) return;
    if (auto* dialog = qobject_cast<QDialog*>(top)) {
      dialog->reject();
    } else {
      top->close();
    }
  }
}

// The stop signals for as long as it lives: each stops the window's work at once and wakes the
// window's thread through the pipe.
class StopSignals {
 public:
  StopSignals(MainWindow& window, const std::function<void()>& stopped) {
    stopSignal = 0;
    if (::pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
    notifier_ = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read);
    QObject::connect(notifier_, &QSocketNotifier::activated, notifier_, [&window, stopped] {
      char c;
      while (::read(signalPipe[0], &c, 1) > 0) {
      }
      window.StopWork();
      CloseModals();
      stopped();
    });
    signalTempFiles.store(&window.TempFiles());
    signalQueue.store(&window.Queue());
    struct sigaction action {};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int sig : kStopSignals) ::sigaction(sig, &action, nullptr);
  }
  ~StopSignals() {
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    for (int sig : kStopSignals) ::sigaction(sig, &action, nullptr);
    signalQueue.store(nullptr);
    signalTempFiles.store(nullptr);
    delete notifier_;
    for (int& fd : signalPipe) {
      if (fd >= 0) ::close(fd);
      fd = -1;
    }
  }
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

 private:
  QSocketNotifier* notifier_ = nullptr;
};

// The desktop's open-documents event (a file opened with the application while it runs).
class FileOpenFilter final : public QObject {
 public:
  explicit FileOpenFilter(MainWindow& window) : window_(window) {}

  bool eventFilter(QObject* watched, QEvent* event) override {
    // A filter on the application object also sees the events of every other object.
    if (watched != qApp || event->type() != QEvent::FileOpen) return false;
    window_.OpenDocuments({static_cast<QFileOpenEvent*>(event)->file()});
    return true;
  }

 private:
  MainWindow& window_;
};

}  // namespace

int RunApp(const AppOptions& options) {
  static const bool kExitHook = std::atexit(StopWorkAtExit) == 0;
  (void)kExitHook;
  // The window never really closes: its close ends the event loop, and the closing hides it.
  QApplication::setQuitOnLastWindowClosed(false);

  MainWindow window;
  if (!window.Start()) {
    std::fputs("zendrix: cannot start the queue: not enough memory or threads\n", stderr);
    return kExitStartFailed;
  }
  QEventLoop loop;
  bool ending = false;
  auto end = [&] {
    if (ending) return;
    ending = true;
    loop.quit();
  };
  QObject::connect(&window, &MainWindow::closeRequested, &loop, end);
  const StopSignals signals(window, end);
  FileOpenFilter fileOpen(window);
  qApp->installEventFilter(&fileOpen);

  window.show();
  // Later `zendrix FILE...` of this user hand their files to this window. Without the socket
  // (another window has it, or there is no runtime folder) each start opens its own window.
  WindowLock ownLock;
  InstanceServer server(options.lock ? *options.lock : ownLock);
  QObject::connect(&server, &InstanceServer::filesArrived, &window, &MainWindow::OpenPaths);
  QObject::connect(&server, &InstanceServer::showRequested, &window, [&window] {
    // A hand-over shows the window, as opening files with an application does.
    window.setWindowState(window.windowState() & ~Qt::WindowMinimized);
    window.show();
    window.raise();
    window.activateWindow();
  });
  server.Start();
  QTimer::singleShot(0, &window, [&] {
    window.OpenDocuments(options.documents);
    window.OpenPaths(options.documentPaths);
    if (options.onRunning) options.onRunning(window);
  });
  if (!ending) loop.exec();

  server.Stop();
  window.Finish();
  if (options.onFinished) options.onFinished(window);
  window.FadeOut();
  return 0;
}

int StopSignal() { return stopSignal; }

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
