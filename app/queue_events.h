// The queue's events as Qt signals. The worker tells of news through Wake, on its own thread;
// the adapter then calls the queue's Deliver on the window's thread, as a queued call, and turns
// what Deliver hands on into signals there. So the window hears of each change at the engine's
// pace, and never touches the engine's objects from another thread.
#pragma once

#include <QObject>

class QSocketNotifier;

#include <atomic>

#include "jobs/queue.h"

class QueueEvents final : public QObject, public JobQueue::Events {
  Q_OBJECT

 public:
  explicit QueueEvents(QObject* parent = nullptr);
  ~QueueEvents() override;
  QueueEvents(const QueueEvents&) = delete;
  QueueEvents& operator=(const QueueEvents&) = delete;

  // The queue whose news to deliver; set once, before it starts. Null: nothing is delivered.
  void Attach(JobQueue* queue) { queue_ = queue; }

  // Takes whatever news waits now (also called by the window's fallback timer).
  void Deliver();

  // JobQueue::Events. Wake may come from any thread; the others come from Deliver or Cancel,
  // on the window's thread, and are handed on as the signals below.
  void Wake() override;
  void RowChanged(long index, const Request& row) override { Q_EMIT rowChanged(index, row); }
  void Progress(long index, long value, bool hasMaximum, long maximum) override {
    Q_EMIT progress(index, value, hasMaximum, maximum);
  }
  void Finished() override { Q_EMIT finished(); }

 Q_SIGNALS:
  void rowChanged(long index, const Request& row);
  void progress(long index, long value, bool hasMaximum, long maximum);
  void finished();

 private:
  JobQueue* queue_ = nullptr;
  // The worker's wake reaches the window's thread as a count on an eventfd that a socket
  // notifier watches: a write is all the worker's thread does, and nothing it made is handed
  // through the toolkit's event queue (whose locks a thread checker cannot see).
  int wakeFd_ = -1;
  QSocketNotifier* notifier_ = nullptr;
  // A delivery is on its way to the window's thread: more wakes need not send another.
  std::atomic<bool> wakeSent_{false};
};
