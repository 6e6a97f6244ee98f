/*
 * Runs tasks on two threads and brings each task's returned Done back to the thread that owns this
 * object. Run queues a task under the mutex and wakes one thread. Work pops the task, runs it with
 * the lock released, appends its result and adds one to the eventfd. The eventfd's notifier then
 * calls TakeResults, which takes every pending result and runs them in order. Without an eventfd,
 * a 100 ms timer calls TakeResults instead.
 */
#include "app/background.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <QTimer>

#include <cstdint>

namespace {
constexpr int kThreads = 2;  // a Test and a header scan side by side
}

BackgroundTasks::BackgroundTasks(QObject* parent) : QObject(parent) {
  resultFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (resultFd_ >= 0) {
    notifier_ = new QSocketNotifier(resultFd_, QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, [this] {
      uint64_t count = 0;
      // Reading sets the eventfd's counter back to zero, so several finished tasks wake this
      // thread once and TakeResults takes them all.
      [[maybe_unused]] const ssize_t n = ::read(resultFd_, &count, sizeof count);
      TakeResults();
    });
  } else {
    // Without an eventfd, results are looked for a few times a second.
    auto* poll = new QTimer(this);
    connect(poll, &QTimer::timeout, this, &BackgroundTasks::TakeResults);
    poll->start(100);
  }
  for (int i = 0; i < kThreads; ++i) threads_.emplace_back([this] { Work(); });
}

BackgroundTasks::~BackgroundTasks() {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    quit_ = true;
    tasks_.clear();
  }
  wake_.notify_all();
  for (std::thread& t : threads_) t.join();
  delete notifier_;
  if (resultFd_ >= 0) ::close(resultFd_);
}

void BackgroundTasks::Run(Task task) {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    tasks_.push_back(std::move(task));
  }
  wake_.notify_one();
}

void BackgroundTasks::Work() {
  for (;;) {
    Task task;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      wake_.wait(lock, [this] { return quit_ || !tasks_.empty(); });
      if (quit_) return;
      task = std::move(tasks_.front());
      tasks_.pop_front();
    }
    Done done = task();
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      // A task that ends after destruction began drops its result, since the object it would reach
      // is going.
      if (quit_) return;
      results_.push_back(std::move(done));
    }
    if (resultFd_ >= 0) {
      const uint64_t one = 1;
      [[maybe_unused]] const ssize_t n = ::write(resultFd_, &one, sizeof one);
    }
  }
}

void BackgroundTasks::TakeResults() {
  std::deque<Done> taken;
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    // Swapping keeps the lock short, and lets a Done call Run without waiting on the mutex it
    // holds.
    taken.swap(results_);
  }
  for (Done& done : taken) {
    if (done) done();
  }
}
