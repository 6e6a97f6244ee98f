// The desktop notification at the end of the queue's work: when the queue runs dry while the
// window is not the active one, after work that took more than a few seconds, one notification
// says how it went, for one file or many.
#pragma once

#include <QElapsedTimer>
#include <QString>

#include <functional>

#include "app/request_model.h"

// How long the queue must have worked for its end to be worth a notification.
inline constexpr qint64 kNotifyAfterMs = 5000;

// How the requests of one run of the queue ended.
struct QueueOutcome {
  int succeeded = 0;  // "Compressed" or "Expanded"
  int failed = 0;     // "Error", for any reason but a cancel
  int cancelled = 0;  // cancelled by the user
  int exists = 0;     // "Exists": left alone, the output was there
  int Total() const { return succeeded + failed + cancelled + exists; }
  // Counts a request that ended as `row` says (+1), or takes it back (-1).
  void Count(const RowSnapshot& row, int sign = 1);
};

// The notification's two lines: "Zendrix finished 10 files" and "8 succeeded, 2 failed", the
// body naming cancelled files and files left alone only when there are some.
QString QueueDoneSummary(const QueueOutcome& outcome);
QString QueueDoneBody(const QueueOutcome& outcome);

// Whether the end of a run is notified: the window is not active, the user did not stop the work,
// and the run took at least `afterMs`.
bool ShouldNotify(bool windowActive, bool stoppedByUser, qint64 elapsedMs, qint64 afterMs = kNotifyAfterMs);

// One run of the queue: from the first request added while the queue was idle to the queue's
// "finished". Its requests are those from `first` on.
struct QueueRun {
  bool active = false;
  long nFirst = 0;
  QElapsedTimer clock;
  QueueOutcome outcome;

  void Begin(long first) {
    active = true;
    nFirst = first;
    clock.start();
    outcome = {};
  }
  bool Holds(long index) const { return active && index >= nFirst; }
};

// Shows a desktop notification; answers whether it was handed to the desktop.
using DesktopNotifier = std::function<bool(const QString& summary, const QString& body)>;
// Over D-Bus (org.freedesktop.Notifications), without waiting for an answer. False, and nothing
// else, without a session bus; without a notification service the bus's error answer is dropped.
bool NotifyOverDBus(const QString& summary, const QString& body);
