/*
 * Measures the queue for the window: how many of the shown rows are finished, drawn on a progress
 * bar, and, when a run of several requests ends while the window is in the background, one desktop
 * notification of how it went. One QueueRunWatch kept here is fed the shared request array on
 * every change by FollowQueueRun. That call turns an ended run into a summary and body and hands
 * them to the replaceable notifier, or to D-Bus while none is set. ResetQueueRun starts the watch
 * afresh.
 */
#include "app/queue.h"

#include <QAbstractItemView>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QProgressBar>
#include <QStringList>
#include <QTableView>
#include <QVariantMap>
#include <QWidget>

#include <utility>

#include "app/list_model.h"
#include "jobs/errors.h"
#include "jobs/requests.h"

namespace {

// Empty until SetDesktopNotifier is given one; while it is empty, FollowQueueRun sends over D-Bus.
DesktopNotifier sNotifier;
QueueRunWatch sRunWatch;

}  // namespace

void QueueDone(int* done, int* total) {
  *done = 0;
  *total = 0;
  QAbstractItemView* view = nullptr;
  ProcListModel* model = nullptr;
  // Without the list both counts stay 0, which QueueDoneText shows as empty text.
  if (GetProcList(&view, &model) != kNoErr) return;
  auto* table = qobject_cast<QTableView*>(view);
  // Bounded by both the model's rows and the array's count, so only rows present in both are read.
  for (int row = 0; row < model->rowCount() && row < g_requests.nCount; ++row) {
    // A table view's hidden rows are left out of both counts; any other kind of view counts every
    // row.
    if (table && table->isRowHidden(row)) continue;
    ++*total;
    // Every state that compares at or above kStateExpanded counts as done.
    if (g_requests.At<Request>(row)->State() >= kStateExpanded) ++*done;
  }
}

QString QueueDoneText(int done, int total) {
  if (total == 0) return {};
  return QProgressBar::tr("%1 of %2 done").arg(done).arg(total);
}

void ShowQueueProgress(QProgressBar* bar) {
  if (!bar) return;
  int done = 0;
  int total = 0;
  QueueDone(&done, &total);
  // A range of 0 to 0 would make the bar a busy indicator.
  bar->setRange(0, total > 0 ? total : 1);
  bar->setValue(done);
  const QString text = QueueDoneText(done, total);
  bar->setToolTip(text);
  bar->setAccessibleDescription(text);
}

QString QueueDoneSummary(const QueueOutcome& outcome) {
  const int n = outcome.Total();
  return n == 1 ? QProgressBar::tr("Zendrix finished 1 file")
                : QProgressBar::tr("Zendrix finished %1 files").arg(n);
}

QString QueueDoneBody(const QueueOutcome& outcome) {
  QStringList parts;
  parts << QProgressBar::tr("%1 succeeded").arg(outcome.nSucceeded)
        << QProgressBar::tr("%1 failed").arg(outcome.nFailed);
  // Cancelled and exists parts are added only when nonzero: 5, 0, 1, 0 gives "5 succeeded, 0
  // failed, 1 cancelled".
  if (outcome.nCancelled > 0) parts << QProgressBar::tr("%1 cancelled").arg(outcome.nCancelled);
  if (outcome.nExists > 0) {
    parts << QProgressBar::tr("%1 not replaced (the output was there)").arg(outcome.nExists);
  }
  return parts.join(QStringLiteral(", "));
}

bool QueueRunWatch::Update(const CStructArray& requests, QueueOutcome* outcome) {
  bool busy = false;
  // The scan starts at the current run's first request and stops at the first one still waiting or
  // in work.
  for (long i = nRunFirst; i < requests.nCount && !busy; ++i) {
    const int32_t state = requests.At<Request>(i)->State();
    busy = state == kStateWait || state == kStateProcess;
  }
  // While any request is busy the watch marks a run in progress and reports nothing yet.
  if (busy) {
    bRunning = true;
    return false;
  }
  const long first = nRunFirst;
  // Once idle, the next run starts after every request present now, so a request is tallied in at
  // most one run.
  nRunFirst = requests.nCount;
  // No busy request seen since the last end means no run: requests added and finished between two
  // updates move nRunFirst past them without a report.
  if (!bRunning) return false;
  bRunning = false;
  *outcome = QueueOutcome{};
  for (long i = first; i < requests.nCount; ++i) {
    const Request& r = *requests.At<Request>(i);
    switch (r.FinalState()) {
      case kStateExpanded:
      case kStateCompressed:
        ++outcome->nSucceeded;
        break;
      case kStateExists:
        ++outcome->nExists;
        break;
      default:
        // Any other final state counts as cancelled when its Reason is JobError::Cancelled, and as
        // failed otherwise.
        ++(r.Reason() == static_cast<int32_t>(JobError::Cancelled) ? outcome->nCancelled
                                                                   : outcome->nFailed);
        break;
    }
  }
  return true;
}

void SetDesktopNotifier(DesktopNotifier notifier) { sNotifier = std::move(notifier); }

bool NotifyOverDBus(const QString& summary, const QString& body) {
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) return false;
  QDBusMessage call = QDBusMessage::createMethodCall(
      QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("/org/freedesktop/Notifications"),
      QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("Notify"));
  // app_name, replaces_id, app_icon, summary, body, actions, hints, expire_timeout (-1: the
  // server's default). The desktop entry lets the server show the application's name and icon.
  const QVariantMap hints{{QStringLiteral("desktop-entry"), QStringLiteral("io.zendrix.Zendrix")}};
  call << QStringLiteral("Zendrix") << 0u << QStringLiteral("io.zendrix.Zendrix") << summary << body
       << QStringList() << hints << -1;
  // Not waiting for the answer: a missing service answers with an error that nobody needs.
  return bus.send(call);
}

bool FollowQueueRun(const QWidget* window, bool bQuiet) {
  QueueOutcome outcome;
  // Update runs on every change, even when no notification could follow, so the watch's start
  // index and running flag stay current.
  if (!sRunWatch.Update(g_requests, &outcome)) return false;
  // A run of one request, a quiet stop, or an active window ends here, the run already used up by
  // Update; a null window counts as not active.
  if (bQuiet || outcome.Total() < 2 || (window && window->isActiveWindow())) return false;
  const QString summary = QueueDoneSummary(outcome);
  const QString body = QueueDoneBody(outcome);
  return sNotifier ? sNotifier(summary, body) : NotifyOverDBus(summary, body);
}

// A fresh watch drops the running flag and puts the first index back to 0.
void ResetQueueRun() { sRunWatch = QueueRunWatch{}; }
