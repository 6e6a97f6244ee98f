// A queue on its real worker thread: queued files are processed once each, in the order of
// intake, while the front end takes the news; a stop, a cancel and the end of the work each reach
// the front end as what changed.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "jobs/queue.h"
#include "threads/wait_until.h"

namespace fs = std::filesystem;

namespace {

// The front end's side, as a test sees it: every event recorded, Deliver run by the test's own
// thread whenever it looks.
class Recorder final : public JobQueue::Events {
 public:
  void Wake() override { ++wakes; }
  void RowChanged(long index, const Request& row) override {
    rows.push_back(static_cast<int32_t>(index));
    lastState.resize(std::max<size_t>(lastState.size(), static_cast<size_t>(index) + 1), -1);
    lastState[static_cast<size_t>(index)] = row.State();
  }
  void Progress(long, long value, bool hasMaximum, long) override {
    if (hasMaximum) ++maximums;
    if (value > 0) ++values;
  }
  void Finished() override { ++finished; }

  std::atomic<int> wakes{0};
  std::vector<int32_t> rows;
  std::vector<int32_t> lastState;
  int maximums = 0;
  int values = 0;
  int finished = 0;
};

class WorkerTest : public testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/zdx-worker-XXXXXX";
    dir_ = mkdtemp(tmpl);
    ASSERT_TRUE(queue_.Start());
  }
  void TearDown() override {
    queue_.Quit();
    queue_.Finish();
    fs::remove_all(dir_);
  }

  // Queues a new text file, as intake does.
  long Queue(const std::string& name, size_t bytes = 3000) {
    const fs::path p = dir_ / name;
    std::ofstream(p) << std::string(bytes, 'x') << name;
    return queue_.Add(p.string(), fs::file_size(p), false, nullptr);
  }

  int32_t StateOf(long i) { return queue_.At(i).State(); }

  // Delivers the news, as the front end does, until `count` row changes have come and every
  // request is finished; returns the indexes of the row changes in the order they came. The job
  // driver stores a request's final state before it posts the row, so a finished state alone
  // does not mean that the last post has been made: wait for the posts themselves.
  std::vector<int32_t> TakeRows(size_t count) {
    const bool done = WaitUntil(
        [&] {
          queue_.Deliver();
          if (events_.rows.size() < count) return false;
          for (long i = 0; i < queue_.Count(); ++i) {
            if (StateOf(i) <= kStateProcess) return false;
          }
          return true;
        },
        60);
    EXPECT_TRUE(done) << "the worker did not finish: " << events_.rows.size() << " of " << count << " row changes";
    return events_.rows;
  }

  fs::path dir_;
  Recorder events_;
  JobQueue queue_{events_, JobOptions{}};
};

TEST_F(WorkerTest, ProcessesEachRequestOnceInOrderOfIntake) {
  Queue("a.txt");
  Queue("b.txt");
  Queue("c.txt");
  // Each job posts its row when it starts and when it ends.
  const std::vector<int32_t> rows = TakeRows(6);
  EXPECT_EQ(rows, (std::vector<int32_t>{0, 0, 1, 1, 2, 2}));
  for (long i = 0; i < 3; ++i) EXPECT_EQ(StateOf(i), kStateCompressed);
  for (const char* out : {"a.zdx", "b.zdx", "c.zdx"}) EXPECT_TRUE(fs::exists(dir_ / out)) << out;
  EXPECT_EQ(events_.lastState, (std::vector<int32_t>{kStateCompressed, kStateCompressed, kStateCompressed}))
      << "each change carries the row as it is";
  EXPECT_EQ(events_.maximums, 3) << "a maximum for each job";
  EXPECT_GT(events_.wakes.load(), 0) << "the front end is woken for the news";
  ASSERT_TRUE(WaitUntil([&] {
    queue_.Deliver();
    return events_.finished == 1;
  }, 60)) << "the end of the work is told once";
}

TEST_F(WorkerTest, AFileAddedDuringAJobIsTakenNext) {
  Queue("first.txt");
  // Wait until the first job is in work (its first post is the row of its start), then queue
  // the second while it runs.
  ASSERT_TRUE(WaitUntil([&] {
    queue_.Deliver();
    return !events_.rows.empty();
  }, 60));
  Queue("second.txt");
  // The first job's start and end, and the second's start and end.
  EXPECT_EQ(TakeRows(4), (std::vector<int32_t>{0, 0, 1, 1}));
  EXPECT_EQ(StateOf(0), kStateCompressed);
  EXPECT_EQ(StateOf(1), kStateCompressed);
}

TEST_F(WorkerTest, FinishingWaitsUntilEveryWaitingRequestIsDone) {
  Queue("x.txt");
  Queue("y.txt");
  Queue("missing.txt");
  fs::remove(dir_ / "missing.txt");
  // Once the worker loop runs, finishing waits for it to drain the queue.
  ASSERT_TRUE(WaitUntil([&] { return StateOf(0) != kStateWait; }, 60));
  // Shutdown: posts no longer wait for a front end, and the join returns only when the queue
  // is empty.
  queue_.Quit();
  queue_.Finish();
  EXPECT_EQ(StateOf(0), kStateCompressed);
  EXPECT_EQ(StateOf(1), kStateCompressed);
  EXPECT_EQ(StateOf(2), kStateError);
  EXPECT_EQ(static_cast<JobError>(queue_.At(2).Reason()), JobError::OpenInput);
}

// A cancel names requests: a waiting one ends at once (its row told), the one in work at its next
// chunk; the others run as ever. A stop ends the one in work and marks every waiting one.
TEST_F(WorkerTest, CancelAndStopEndWhatTheyName) {
  const long big = Queue("big.txt", 40 << 20);  // long enough to still be in work when cancelled
  const long waiting = Queue("waiting.txt");
  const long after = Queue("after.txt");
  ASSERT_TRUE(WaitUntil([&] { return StateOf(big) == kStateProcess; }, 60));
  EXPECT_EQ(queue_.Cancel({big, waiting}), 2);
  EXPECT_EQ(StateOf(waiting), kStateError);
  TakeRows(0);
  EXPECT_EQ(StateOf(big), kStateError);
  EXPECT_EQ(static_cast<JobError>(queue_.At(big).Reason()), JobError::Cancelled);
  EXPECT_EQ(static_cast<JobError>(queue_.At(waiting).Reason()), JobError::Cancelled);
  EXPECT_EQ(StateOf(after), kStateCompressed);
  EXPECT_FALSE(fs::exists(dir_ / "big.zdx"));

  const long slow = Queue("slow.txt", 40 << 20);
  const long left = Queue("left.txt");
  ASSERT_TRUE(WaitUntil([&] { return StateOf(slow) == kStateProcess; }, 60));
  queue_.Stop();
  queue_.Finish();
  EXPECT_EQ(static_cast<JobError>(queue_.At(slow).Reason()), JobError::Stopped);
  EXPECT_EQ(static_cast<JobError>(queue_.At(left).Reason()), JobError::Stopped);
  EXPECT_FALSE(fs::exists(dir_ / "slow.zdx"));
  EXPECT_FALSE(fs::exists(dir_ / "left.zdx"));
}

}  // namespace
