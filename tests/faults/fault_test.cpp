// Faults the system gives a job at its very end, and signals at each of its phases, with the
// output written as an unnamed file (where the file system allows) and as a named temporary
// file (where it does not). Every one ends the job with a reason or ends the process, and leaves
// no temporary or partial file and an existing target as it was.
//
// This program puts its own openat, linkat and renameat in place of the C library's, so that a
// test can make them fail; unarmed, they go to the kernel unchanged.
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdarg>
#include <filesystem>
#include <string>
#include <vector>

#include "codec/codec_test_util.h"
#include "common/job_fixture.h"
#include "jobs/tempfiles.h"

namespace fs = std::filesystem;

namespace {

struct Faults {
  bool bNoUnnamed = false;  // O_TMPFILE is refused, as by a file system without it
  int nLinkError = 0;       // linkat fails with this error number
  int nRenameError = 0;     // renameat and renameat2 fail with this error number
  int nRenameSignal = 0;    // raised as a rename begins
};
Faults g_faults;

}  // namespace

extern "C" int openat(int dirfd, const char* path, int flags, ...) {
  mode_t mode = 0;
  if ((flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE) {
    va_list ap;
    va_start(ap, flags);
    mode = va_arg(ap, mode_t);
    va_end(ap);
  }
  if (g_faults.bNoUnnamed && (flags & O_TMPFILE) == O_TMPFILE) {
    errno = EOPNOTSUPP;
    return -1;
  }
  return static_cast<int>(::syscall(SYS_openat, dirfd, path, flags, mode));
}

extern "C" int linkat(int olddirfd, const char* oldpath, int newdirfd, const char* newpath, int flags) noexcept {
  if (g_faults.nLinkError) {
    errno = g_faults.nLinkError;
    return -1;
  }
  return static_cast<int>(::syscall(SYS_linkat, olddirfd, oldpath, newdirfd, newpath, flags));
}

extern "C" int renameat2(int olddirfd, const char* oldpath, int newdirfd, const char* newpath,
                         unsigned int flags) noexcept {
  if (g_faults.nRenameSignal) ::raise(g_faults.nRenameSignal);
  if (g_faults.nRenameError) {
    errno = g_faults.nRenameError;
    return -1;
  }
  return static_cast<int>(::syscall(SYS_renameat2, olddirfd, oldpath, newdirfd, newpath, flags));
}

extern "C" int renameat(int olddirfd, const char* oldpath, int newdirfd, const char* newpath) noexcept {
  return renameat2(olddirfd, oldpath, newdirfd, newpath, 0);
}

namespace {

using zdx::test::Bytes;
using zdx::test::FilesBelow;
using zdx::test::ReadFile;
using zdx::test::WriteFile;

Bytes Text(size_t n) {
  return zdx::test::Periodic("Nothing is lost: every job ends whole or leaves things as they were. ", n);
}

const Bytes kOld = Text(77);  // an existing target's bytes

// Runs `g_atStep` once, on the job's own thread, when the job posts progress step `g_step`.
ProcStatus* g_status = nullptr;
int32_t g_step = 0;
void (*g_atStep)() = nullptr;
void ActAtStep() {
  ProcStatus::Post p;
  if (!g_status->Take(p) || !(p.nFlags & kStatValue) || p.nValue != g_step || !g_atStep) return;
  auto act = g_atStep;
  g_atStep = nullptr;
  act();
}

// What the two programs' handlers do, in short: remove the listed files and end.
TempFileList g_tempFiles;
void RemoveAndEnd(int sig) {
  g_tempFiles.RemoveAll();
  ::_exit(128 + sig);
}

// Each test runs with unnamed outputs and with named temporary files.
class FaultTest : public zdx::test::JobFixture, public testing::WithParamInterface<bool> {
 protected:
  void SetUp() override {
    JobFixture::SetUp();
    g_faults = Faults{};
    g_faults.bNoUnnamed = !GetParam();
  }
  void TearDown() override {
    g_faults = Faults{};
    g_status = nullptr;
    JobFixture::TearDown();
  }

  // Has the next job run `act` at progress step `step`.
  void ActAt(int32_t step, void (*act)()) {
    status_.bQuit = false;
    status_.pfnSleep = [](long) { ActAtStep(); };
    status_.notify = [](void*) { ActAtStep(); };
    g_status = &status_;
    g_step = step;
    g_atStep = act;
  }

  // A text of three chunks, and a container of random bytes that takes three chunks too, made
  // with nothing armed.
  void MakeInputs() {
    WriteFile(Path("a.txt"), Text(3 * zdx::kChunkSize));
    WriteFile(Path("b.txt"), zdx::test::RandomBytes(2 * zdx::kChunkSize + 5, 11));
    const Request r = Run(Path("b.txt"));
    ASSERT_EQ(r.State(), kStateCompressed) << RequestReasonText(r);
    fs::remove(Path("b.txt"));
  }
};

INSTANTIATE_TEST_SUITE_P(Outputs, FaultTest, testing::Values(true, false),
                         [](const testing::TestParamInfo<bool>& i) { return i.param ? "Unnamed" : "Named"; });

// The two ways of writing an output, as the tests below take them: a job in work has a hidden
// temporary file beside its target only where unnamed files are refused.
int g_hidden = -1;
fs::path g_folder;
TEST_P(FaultTest, AnOutputInWorkHasANameOnlyWhereUnnamedFilesAreRefused) {
  WriteFile(Path("a.txt"), Text(3 * zdx::kChunkSize));
  g_folder = dir_;
  g_hidden = -1;
  ActAt(11, [] {
    g_hidden = 0;
    for (const std::string& f : FilesBelow(g_folder)) g_hidden += f[0] == '.';
  });
  const Request r = Run(Path("a.txt"));
  EXPECT_EQ(r.State(), kStateCompressed) << RequestReasonText(r);
  EXPECT_EQ(g_hidden, GetParam() ? 0 : 1);
  EXPECT_EQ(FilesBelow(dir_), (std::vector<std::string>{"a.txt", "a.zdx"}));
}

// A full disk when the output is named or moved to its place: the job says "disk full", the
// existing target is as it was, nothing else is left, and the next job runs.
TEST_P(FaultTest, FullDiskWhenTheOutputIsPutInPlace) {
  struct Case {
    const char* name;
    bool replace;
    bool linkFails;
    bool renameFails;
    bool unnamedOnly;  // a named temporary file is never linked
  };
  const Case cases[] = {
      // By a link (unnamed) or by a rename that does not replace (named).
      {"a new target is put in place", false, true, true, false},
      {"a replacement is given its temporary name", true, true, false, true},
      {"a replacement is renamed to the target", true, false, true, false},
  };
  WriteFile(Path("a.txt"), Text(3 * zdx::kChunkSize));
  for (const Case& c : cases) {
    if (c.unnamedOnly && !GetParam()) continue;
    SCOPED_TRACE(c.name);
    fs::remove(Path("a.zdx"));
    if (c.replace) WriteFile(Path("a.zdx"), kOld);
    const std::vector<std::string> before = FilesBelow(dir_);
    g_faults.nLinkError = c.linkFails ? ENOSPC : 0;
    g_faults.nRenameError = c.renameFails ? ENOSPC : 0;
    JobOptions options;
    options.replace = c.replace;
    const Request r = Run(Path("a.txt"), options);
    g_faults.nLinkError = g_faults.nRenameError = 0;
    EXPECT_EQ(r.State(), kStateError);
    EXPECT_EQ(RequestReasonText(r), "disk full: No space left on device");
    EXPECT_EQ(FilesBelow(dir_), before);
    if (c.replace) {
      EXPECT_EQ(ReadFile(Path("a.zdx")), kOld);
    }
    // The queue goes on: the same job, with the disk no longer full.
    const Request next = Run(Path("a.txt"), options);
    EXPECT_EQ(next.State(), kStateCompressed) << RequestReasonText(next);
  }
}

// A signal at each phase of a job that would replace an existing target: while the filters are
// tried, while the output is written by compression or by expansion, and while the complete
// output is renamed to the target. The process ends by its handler, and only the inputs and the
// old target, as it was, remain.
TEST_P(FaultTest, ASignalAtEachPhaseLeavesOnlyWhatWasThere) {
  MakeInputs();
  struct Case {
    const char* name;
    const char* input;
    const char* target;
    int32_t step;  // the progress step at which the signal comes; 0: during the rename
  };
  const Case cases[] = {
      // Steps 1 to 10 are the trials' read, start and end; 11 is the compression's first read.
      {"trying the filters", "a.txt", "a.zdx", 3},
      {"compressing", "a.txt", "a.zdx", 11},
      {"expanding", "b.zdx", "b.txt", 2},
      {"renaming", "a.txt", "a.zdx", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(Path(c.target), kOld);
    const std::vector<std::string> before = FilesBelow(dir_);
    auto job = [&] {
      struct sigaction sa {};
      sa.sa_handler = RemoveAndEnd;
      ::sigaction(SIGTERM, &sa, nullptr);
      if (c.step != 0) {
        ActAt(c.step, [] { ::raise(SIGTERM); });
      } else {
        g_faults.nRenameSignal = SIGTERM;
      }
      JobOptions options;
      options.replace = true;
      options.tempFiles = &g_tempFiles;
      Run(Path(c.input), options);
      std::_Exit(1);  // the signal never came
    };
    EXPECT_EXIT(job(), testing::ExitedWithCode(128 + SIGTERM), "");
    EXPECT_EQ(FilesBelow(dir_), before);
    EXPECT_EQ(ReadFile(Path(c.target)), kOld);
    fs::remove(Path(c.target));
  }
}

}  // namespace
