// The queue as a whole: how much of it is done, on a thin bar below the file's bar, and one
// desktop notification when a run of several files ends while the window is in the background.
// Main thread only.
#pragma once

#include <QString>

#include <functional>

#include "app/services.h"

class QProgressBar;
class QWidget;
class CStructArray;

// The thin bar under the progress bar of the file in work.
inline constexpr char kQueueBarName[] = "queueBar";

// The queue's count over the rows shown: how many are finished, of how many; `total` is 0
// when no row is shown. Read without g_lock, like the cells.
void QueueDone(int* done, int* total);
// "3 of 10 done"; empty for an empty list.
QString QueueDoneText(int done, int total);
// Shows QueueDone on the bar (its value, its tip and what a screen reader says of it). A list
// without rows leaves the bar empty, not busy.
void ShowQueueProgress(QProgressBar* bar);

// How the requests of one run of the queue ended.
struct QueueOutcome {
  int nSucceeded = 0;  // "Compressed" or "Expanded"
  int nFailed = 0;     // "Error", for any reason but a cancel
  int nCancelled = 0;  // "Error", cancelled by the user
  int nExists = 0;     // "Exists": left alone, the output was there
  int Total() const { return nSucceeded + nFailed + nCancelled + nExists; }
};

// The notification's two lines: "Zendrix finished 10 files" and "8 succeeded, 2 failed", the
// body naming cancelled files and files left alone only when there are some.
QString QueueDoneSummary(const QueueOutcome& outcome);
QString QueueDoneBody(const QueueOutcome& outcome);

// Follows the queue from one change to the next. A run begins when a request waits or is in
// work while none did, and ends when none does any more; its requests are those added since
// the previous run ended (each request is processed once, so every one of them has finished).
struct QueueRunWatch {
  bool bRunning = false;
  long nRunFirst = 0;  // the first request of the run in progress, or of the next one
  // Looks at `requests` (read without the lock, like the cells) and returns true, with the
  // run's outcome, when a run has just ended.
  bool Update(const CStructArray& requests, QueueOutcome* outcome);
};

// Shows a desktop notification; answers whether it was handed to the desktop. Over D-Bus
// (org.freedesktop.Notifications) unless replaced; tests replace it. An empty one puts the
// D-Bus one back.
using DesktopNotifier = std::function<bool(const QString& summary, const QString& body)>;
void SetDesktopNotifier(DesktopNotifier notifier);
// The D-Bus one: sends the notification without waiting for an answer. False, and nothing
// else, without a session bus; without a notification service the bus's error answer is
// dropped.
bool NotifyOverDBus(const QString& summary, const QString& body);

// Called on every change of the queue: when a run of more than one file ends while `window`
// is not the active window, and `bQuiet` is false (the user stopped the work), shows one
// notification of how the run went. Returns whether it did.
bool FollowQueueRun(const QWidget* window, bool bQuiet);
// Forgets the run in progress (a new window starts with a new queue).
void ResetQueueRun();
