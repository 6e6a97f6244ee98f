// Work off the window's thread whose result comes back to it: Test and the reading of a
// container's headers. Each task runs on one of two threads of the window's own and returns what
// is then done on the window's thread. Tasks and results pass through a mutex and an eventfd
// that a socket notifier watches, so a thread checker sees every hand-over (the toolkit's own
// queued calls hide theirs behind locks it cannot see).
#pragma once

#include <QObject>

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

class QSocketNotifier;

class BackgroundTasks final : public QObject {
 public:
  using Done = std::function<void()>;  // runs on the window's thread
  using Task = std::function<Done()>;  // runs on a background thread

  explicit BackgroundTasks(QObject* parent = nullptr);
  // Waits for the task at work on each thread, then joins them; results not yet taken are
  // dropped (they were for a window that is going).
  ~BackgroundTasks() override;
  BackgroundTasks(const BackgroundTasks&) = delete;
  BackgroundTasks& operator=(const BackgroundTasks&) = delete;

  void Run(Task task);

 private:
  void Work();
  void TakeResults();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Task> tasks_;
  std::deque<Done> results_;
  bool quit_ = false;
  std::vector<std::thread> threads_;
  int resultFd_ = -1;
  QSocketNotifier* notifier_ = nullptr;
};
