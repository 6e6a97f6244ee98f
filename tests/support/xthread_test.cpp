// CXEvent and CXThread without a started thread. Everything that starts one is in tests/threads.
#include "support/xthread.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

unsigned char ReturnOne(void*) { return 1; }
unsigned char ReturnOneToo(void*) { return 1; }

// Reads the runs owed to table entry index; entry 0 is the exit function.
int32_t Pending(CXThread& t, long index) { return t.funcs.At<CXThread::FuncElem>(index)->nPending; }

TEST(XEvent, NotCreatedEventNeitherBlocksNorRemembers) {
  CXEvent event;
  event.Set();
  EXPECT_FALSE(event.bSignaled);
  event.Wait();  // returns at once
  event.Destroy();
}

// Three Sets before one Wait leave a single remembered signal, and Create on an existing event
// also drops it.
TEST(XEvent, RemembersOneSignalGivenBeforeTheWait) {
  CXEvent event;
  ASSERT_TRUE(event.Create());
  EXPECT_FALSE(event.bSignaled);
  event.Set();
  event.Set();
  event.Set();
  EXPECT_TRUE(event.bSignaled);
  event.Wait();  // does not block: the signal was remembered
  EXPECT_FALSE(event.bSignaled) << "signals do not queue: one Wait consumes them all";

  event.Set();
  ASSERT_TRUE(event.Create());  // re-creating drops a pending signal
  EXPECT_FALSE(event.bSignaled);
  event.Destroy();
  EXPECT_FALSE(event.bCreated);
  event.Destroy();
}

// The first AddFunction also puts ExitThreadFunc at index 0, so user functions start at index 1
// and the returned index counts them. Any nonzero runAtStart owes exactly one run, and a null
// function returns 0 and adds nothing.
TEST(XThread, AddFunctionPutsTheExitFunctionFirst) {
  struct Case {
    unsigned char runAtStart;
    int32_t owed;
  };
  const Case cases[] = {{0, 0}, {1, 1}, {7, 1}};
  for (const Case& c : cases) {
    CXThread t;
    EXPECT_EQ(t.AddFunction(ReturnOne, c.runAtStart), 1);
    ASSERT_EQ(t.funcs.nCount, 2);
    EXPECT_EQ(t.funcs.At<CXThread::FuncElem>(0)->pFunc, &CXThread::ExitThreadFunc);
    EXPECT_EQ(Pending(t, 0), 0);
    EXPECT_EQ(t.funcs.At<CXThread::FuncElem>(1)->pFunc, &ReturnOne);
    EXPECT_EQ(Pending(t, 1), c.owed) << "runAtStart " << int{c.runAtStart};

    EXPECT_EQ(t.AddFunction(ReturnOneToo, 0), 2);
    EXPECT_EQ(t.funcs.nCount, 3);
    EXPECT_EQ(t.AddFunction(nullptr, 1), 0);
    EXPECT_EQ(t.funcs.nCount, 3);
  }
  EXPECT_EQ(CXThread::ExitThreadFunc(nullptr), 0);
}

// In {0, 0} the first call's malloc fails and the table stays empty. In {3, 4} four records fill
// quantum 4, the fifth needs a realloc that fails, so the call returns 0 and the count stays 4.
TEST(XThread, AddFunctionFailsWhenTheTableCannotGrow) {
  struct Case {
    int registered;   // functions registered before the failing call
    int32_t count;    // table records left after it
  };
  // Quantum 4: the first call allocates; the fourth function (fifth record) must grow.
  const Case cases[] = {{0, 0}, {3, 4}};
  for (const Case& c : cases) {
    CXThread t;
    for (int i = 0; i < c.registered; ++i) ASSERT_EQ(t.AddFunction(ReturnOne, 0), i + 1);
    // Captureless lambdas convert to the plain function pointers the array stores; they are
    // swapped back right after the call so later growth uses the standard allocators.
    t.funcs.pfnMalloc = [](std::size_t) -> void* { return nullptr; };
    t.funcs.pfnRealloc = [](void*, std::size_t) -> void* { return nullptr; };
    const long index = t.AddFunction(ReturnOne, 1);
    t.funcs.pfnMalloc = std::malloc;
    t.funcs.pfnRealloc = std::realloc;
    EXPECT_EQ(index, 0) << c.registered << " registered";
    EXPECT_EQ(t.funcs.nCount, c.count);
  }
}

// Create is refused with no registered function or after Destroy; a Destroy before any start only
// sets bStop.
TEST(XThread, CreateIsRefusedWithoutFunctionsOrAfterDestroy) {
  CXThread empty;
  EXPECT_FALSE(empty.Create(nullptr, 0));
  EXPECT_FALSE(empty.bRunning);

  CXThread stopped;
  ASSERT_EQ(stopped.AddFunction(ReturnOne, 1), 1);
  stopped.Destroy();  // never started: only records the stop
  EXPECT_TRUE(stopped.bStop.load());
  EXPECT_FALSE(stopped.bRunning);
  EXPECT_FALSE(stopped.Create(nullptr, 0));
  EXPECT_FALSE(stopped.bRunning);
  stopped.Destroy();
}

// Signal returns 0 and changes nothing for an index below 0 or past the last record; a valid index
// adds one owed run per call.
TEST(XThread, SignalCountsRunsWithinTheTableOnly) {
  CXThread t;
  EXPECT_EQ(t.Signal(0), 0) << "empty table";
  ASSERT_EQ(t.AddFunction(ReturnOne, 0), 1);
  for (long bad : {-1L, 2L, 100L}) {
    EXPECT_EQ(t.Signal(bad), 0) << bad;
  }
  EXPECT_EQ(Pending(t, 0), 0);
  EXPECT_EQ(Pending(t, 1), 0);

  // Before Create the runs accumulate.
  EXPECT_EQ(t.Signal(1), 1);
  EXPECT_EQ(t.Signal(1), 1);
  EXPECT_EQ(Pending(t, 1), 2);
  EXPECT_EQ(Pending(t, 0), 0);
}

}  // namespace
