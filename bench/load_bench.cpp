// load_bench: the window under a large queue. Starts the real application on Qt's offscreen
// platform with every file of a folder, given as command-line arguments or dropped on the list
// in one drop, and prints how long until every row is listed and until every job is done, the
// peak resident memory, and how the event loop kept up meanwhile: the largest gap between two
// ticks of a 100 ms timer, and the longest wait of an event posted every 100 ms.
//
//   load_bench FOLDER args|drop [SECONDS]
//
// With SECONDS it ends that long after every row is listed instead of when every job is done,
// through exit(), as the toolkit does when its display is lost: the job in work stops and
// leaves nothing behind.
#include <sys/resource.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEvent>
#include <QMainWindow>
#include <QMimeData>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app/app.h"
#include "app/main_window.h"
#include "jobs/requests.h"

namespace {

QElapsedTimer gClock;

// Measures how long a posted event waits before the event loop hands it over.
class Probe final : public QObject {
 public:
  qint64 nPostedAt = -1;
  qint64 nLongestWait = 0;

 protected:
  void customEvent(QEvent* /*probe*/) override {
    nLongestWait = std::max(nLongestWait, gClock.elapsed() - nPostedAt);
    nPostedAt = -1;
  }
};

// The requests of `queue` that have ended.
long Finished(JobQueue& queue) {
  long finished = 0;
  for (long i = 0; i < queue.Count(); ++i) finished += queue.At(i).State() > kStateProcess;
  return finished;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3 || argc > 4 || (std::strcmp(argv[2], "args") != 0 && std::strcmp(argv[2], "drop") != 0)) {
    std::fprintf(stderr, "usage: load_bench FOLDER args|drop [SECONDS]\n");
    return 2;
  }
  ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QApplication app(argc, argv);
  const QDir folder(QString::fromLocal8Bit(argv[1]));
  const QStringList names = folder.entryList(QDir::Files, QDir::Name);
  const bool drop = std::strcmp(argv[2], "drop") == 0;
  const qint64 stopAfterListed = argc == 4 ? std::atoll(argv[3]) * 1000 : -1;

  Probe probe;
  qint64 listedAt = -1, doneAt = -1, lastTick = -1, longestGap = 0, intakeCall = 0;
  auto report = [&](JobQueue& queue, const char* end) {
    struct rusage usage {};
    ::getrusage(RUSAGE_SELF, &usage);
    const long finished = Finished(queue);
    std::printf("%s of %lld files: listed after %.2f s (drop call %.2f s); %s after %.1f s with %ld "
                "jobs done; peak RSS %.1f MB; longest gap between 100 ms ticks %lld ms, longest "
                "wait of a posted event %lld ms\n",
                drop ? "drop" : "arguments", static_cast<long long>(names.size()), listedAt / 1e3,
                intakeCall / 1e3, end, gClock.elapsed() / 1e3, finished, usage.ru_maxrss / 1024.0,
                static_cast<long long>(longestGap), static_cast<long long>(probe.nLongestWait));
    std::fflush(stdout);
  };
  AppOptions options;
  QList<QByteArray> paths;
  for (const QString& name : names) paths << QFile::encodeName(folder.filePath(name));
  if (!drop) options.documentPaths = paths;
  options.onRunning = [&](MainWindow& window) {
    RequestModel* model = window.Model();
    auto* ticker = new QTimer(&window);
    QObject::connect(ticker, &QTimer::timeout, ticker, [&, model] {
      const qint64 now = gClock.elapsed();
      if (lastTick >= 0) longestGap = std::max(longestGap, now - lastTick);
      lastTick = now;
      if (probe.nPostedAt < 0) {
        probe.nPostedAt = now;
        QCoreApplication::postEvent(&probe, new QEvent(QEvent::User));
      }
      if (listedAt < 0 && model->rowCount() == static_cast<int>(names.size())) listedAt = now;
      if (listedAt >= 0 && stopAfterListed >= 0 && now - listedAt >= stopAfterListed) {
        report(window.Queue(), "stopped");
        std::exit(0);
      }
      // Every row listed and none waiting or in work: the model keeps that count.
      if (listedAt >= 0 && model->WorkingCount() == 0 && doneAt < 0) {
        doneAt = now;
        report(window.Queue(), "all done");
        window.close();
      }
    });
    ticker->start(100);
    if (drop) {
      QMimeData data;
      QList<QUrl> urls;
      for (const QByteArray& p : paths) urls << QUrl::fromLocalFile(QFile::decodeName(p));
      data.setUrls(urls);
      const qint64 before = gClock.elapsed();
      window.DropFiles(&data);
      intakeCall = gClock.elapsed() - before;
    }
  };
  gClock.start();
  const int status = RunApp(options);
  return status == 0 && doneAt >= 0 ? 0 : 1;
}
