// The display: on the main thread it takes the worker's pending post from g_stat, if any, and
// shows it in the list and the progress bar that start-up attached, as soon as the worker tells of a post
// and, as a backstop, every 100 ms. The worker never touches the window itself.
#pragma once

#include "app/services.h"

class ProcListModel;
class QAbstractItemView;
class QProgressBar;
class QTimer;

inline constexpr int kTimerIntervalMs = 100;

// The controls the display shows posts in, found once by start-up. A control that is gone (or
// was not found: null) is skipped.
void AttachDisplay(QAbstractItemView* list, ProcListModel* model, QProgressBar* bar);

// Takes at most one post and acts on it, in this order:
// - a row change: under g_lock, scrolls the request's row into view (centred, selection left
//   alone) and refreshes its state cell, and for a request that ended "Compressed" or
//   "Expanded" also its result and ratio cells; then resets the progress bar to 0;
// - a new progress maximum;
// - a new progress value.
// Once g_stat.bQuit is set it changes nothing, even with a post pending. A control that is not
// attached is skipped; the post is consumed all the same.
void TimerCallback();

// The mailbox's notification (g_stat.pfnNotify), called on the worker thread for each new post:
// asks the main thread to run TimerCallback as soon as it can, so that the worker's row posts,
// which wait for a free slot, wait only as long as the event loop takes to answer, not a tick.
void NotifyDisplay();

// Starts a timer that runs TimerCallback every kTimerIntervalMs on the calling (main) thread,
// owned by `parent`, and tells the mailbox to notify the display of each post (NotifyDisplay).
// kStatusStartFailed, with `*timer` null, when it does not run.
Status InstallDisplayTimer(QObject* parent, QTimer** timer);
