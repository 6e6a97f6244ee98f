/*
 * Turns a thread setting into a count and runs tasks on worker threads that take them from one
 * queue under one mutex. Wait sleeps on done_ until a worker has marked that task done.
 */
#include "support/task_pool.h"

#include <algorithm>
#include <system_error>

#include "support/engine_threads.h"

namespace zdx {

unsigned ThreadsOf(unsigned setting) {
  const unsigned n = setting != 0 ? setting : std::thread::hardware_concurrency();
  return n == 0 ? 1 : n;
}

unsigned ThreadsFor(unsigned setting, uint64_t pieces) {
  // Setting 4 with 10 pieces gives 4; with 0 pieces it gives 1.
  return static_cast<unsigned>(std::clamp<uint64_t>(pieces, 1, ThreadsOf(setting)));
}

TaskPool::TaskPool(unsigned threads) {
  try {
    threads_.reserve(threads);
    for (unsigned i = 0; i < threads; ++i) threads_.emplace_back([this] { WorkerLoop(); });
  } catch (const std::exception&) {
    // Fewer threads than asked for: the tasks are shared among those that started.
  }
}

TaskPool::~TaskPool() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  work_.notify_all();
  for (std::thread& t : threads_) t.join();
}

void TaskPool::Submit(Task& task) {
  task.done = false;
  // With no workers the task runs inline, so it is already done when Wait is called.
  if (threads_.empty()) {
    task.run(task.arg);
    task.done = true;
    return;
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    queue_.push_back(&task);
  }
  work_.notify_one();
}

void TaskPool::Wait(Task& task) {
  std::unique_lock<std::mutex> lock(mutex_);
  done_.wait(lock, [&task] { return task.done; });
}

void TaskPool::WorkerLoop() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    work_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
    // The wait also wakes for a non-empty queue while stopping, so workers drain queued tasks
    // before returning.
    if (queue_.empty()) return;  // stopping, and nothing is left to run
    Task* const task = queue_.front();
    queue_.pop_front();
    // The lock is released while the task runs, so Submit and other workers can proceed.
    lock.unlock();
    task->run(task->arg);
    lock.lock();
    task->done = true;
    // Waiters for different tasks share done_, so every one is woken and rechecks its own flag.
    done_.notify_all();
  }
}

}  // namespace zdx
