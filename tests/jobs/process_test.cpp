// The job driver end to end on real files: round trips, the posts it makes, and every way a
// job can fail, each leaving no partial output and any existing target exactly as it was.
#include <fcntl.h>
#include <sys/mman.h>
#include <linux/capability.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "codec/codec_test_util.h"
#include "codec/chunkio.h"
#include "codec/format.h"
#include "common/job_fixture.h"
#include "jobs/container.h"
#include "jobs/process.h"
#include "jobs/mailbox.h"
#include "jobs/requests.h"

namespace fs = std::filesystem;

namespace {

using zdx::test::Bytes;
using zdx::test::RandomBytes;
using zdx::test::ReadFile;
using zdx::test::WriteFile;

Bytes Text(size_t n) {
  const std::string line = "The quick brown fox jumps over the lazy dog, again and again. ";
  Bytes b;
  while (b.size() < n) b.insert(b.end(), line.begin(), line.end());
  b.resize(n);
  return b;
}

// Job tests, with a file system of their own where a full disk is needed.
class JobTest : public zdx::test::JobFixture {
 protected:
  void TearDown() override {
    if (!mountPoint_.empty()) ::umount(mountPoint_.c_str());
    JobFixture::TearDown();
  }

  // Names of every entry of the folder, hidden ones included.
  std::vector<std::string> Entries(const fs::path& d) const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(d)) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }

  // A small file system of `kb` KiB, for a full disk; empty when mounting is not permitted.
  fs::path SmallDisk(int kb) {
    const fs::path p = dir_ / "disk";
    fs::create_directory(p);
    const std::string opts = "size=" + std::to_string(kb) + "k";
    if (::mount("tmpfs", p.c_str(), "tmpfs", 0, opts.c_str()) != 0) return {};
    mountPoint_ = p;
    return p;
  }

  fs::path mountPoint_;
};

// A cancel names one request: its job ends without output or temporary file, in "Error" with
// the reason Cancelled, while the job of any other request runs as ever.
TEST_F(JobTest, CancelEndsOnlyTheJobOfTheNamedRequest) {
  WriteFile(Path("a.txt"), Text(300000));
  std::atomic<long> cancel{0};  // the first request's index
  JobOptions options;
  options.pnCancel = &cancel;
  const Request cancelled = Run(Path("a.txt"), options);
  EXPECT_EQ(cancelled.State(), kStateError);
  EXPECT_EQ(static_cast<JobError>(cancelled.Reason()), JobError::Cancelled);
  EXPECT_EQ(RequestReasonText(cancelled), "cancelled");
  EXPECT_EQ(Entries(dir_), (std::vector<std::string>{"a.txt"}));
  const Request other = Run(Path("a.txt"), options);
  EXPECT_EQ(other.State(), kStateCompressed) << JobErrorText(static_cast<JobError>(other.Reason()));
}

TEST_F(JobTest, RoundTripRestoresBytesModeAndTime) {
  const Bytes data = Text(300000);
  WriteFile(Path("a.txt"), data);
  ::chmod(Path("a.txt").c_str(), 0604);
  const struct timespec times[2] = {{1000000000, 0}, {1000000001, 500}};
  ASSERT_EQ(::utimensat(AT_FDCWD, Path("a.txt").c_str(), times, 0), 0);

  const Request c = Run(Path("a.txt"));
  ASSERT_EQ(c.State(), kStateCompressed) << JobErrorText(static_cast<JobError>(c.Reason()));
  EXPECT_EQ(c.DstSize(), fs::file_size(Path("a.zdx")));  // the whole container, header included

  fs::rename(Path("a.txt"), Path("orig.txt"));
  const Request e = Run(Path("a.zdx"));
  ASSERT_EQ(e.State(), kStateExpanded) << JobErrorText(static_cast<JobError>(e.Reason()));
  EXPECT_EQ(e.DstSize(), data.size());
  EXPECT_EQ(ReadFile(Path("a.txt")), data);
  struct stat st {};
  ASSERT_EQ(::stat(Path("a.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0604u);
  EXPECT_EQ(st.st_mtim.tv_sec, 1000000001);
  EXPECT_EQ(st.st_mtim.tv_nsec, 500);
  EXPECT_EQ(Entries(dir_), (std::vector<std::string>{"a.txt", "a.zdx", "orig.txt"}));
}

// A name that is not valid UTF-8 (Latin-1 "café.html") is the file system's bytes all the way.
TEST_F(JobTest, NameThatIsNotUtf8RoundTrips) {
  const Bytes data = Text(5000);
  WriteFile(Path("caf\xe9.html"), data);
  ASSERT_EQ(Run(Path("caf\xe9.html")).State(), kStateCompressed);
  fs::rename(Path("caf\xe9.html"), Path("orig"));
  const Request e = Run(Path("caf\xe9.zdx"));
  ASSERT_EQ(e.State(), kStateExpanded) << RequestReasonText(e);
  EXPECT_EQ(ReadFile(Path("caf\xe9.html")), data);
  EXPECT_EQ(std::string(e.szTarget), Path("caf\xe9.html").string());
}

TEST_F(JobTest, FolderNamesWithDotsAreNotExtensions) {
  fs::create_directory(Path("dir.d"));
  WriteFile(Path("dir.d/file"), Text(1000));
  EXPECT_EQ(Run(Path("dir.d/file")).State(), kStateCompressed);
  EXPECT_TRUE(fs::exists(Path("dir.d/file.zdx")));
}

TEST_F(JobTest, CompressesWhatIsThereWhenTheFileChangedAfterQueueing) {
  const Bytes data = Text(5000);
  WriteFile(Path("grew.txt"), data);
  const Request c = Run(Path("grew.txt"), {}, /*queuedSize=*/10);
  ASSERT_EQ(c.State(), kStateCompressed);
  fs::remove(Path("grew.txt"));
  ASSERT_EQ(Run(Path("grew.zdx")).State(), kStateExpanded);
  EXPECT_EQ(ReadFile(Path("grew.txt")), data);
}

TEST_F(JobTest, OneByteFileChoosesTheHighestModeOnATie) {
  WriteFile(Path("one"), {42});
  ASSERT_EQ(Run(Path("one")).State(), kStateCompressed);
  const Bytes c = ReadFile(Path("one.zdx"));
  ASSERT_GE(c.size(), 14u);
  EXPECT_EQ(c[5], 5);  // every trial sees the byte unchanged, so all sizes are equal
}

TEST_F(JobTest, VerifyOnlyWritesNothing) {
  WriteFile(Path("v.txt"), Text(1000));
  ASSERT_EQ(Run(Path("v.txt")).State(), kStateCompressed);
  fs::remove(Path("v.txt"));
  JobOptions verify;
  verify.bVerifyOnly = true;
  EXPECT_EQ(Run(Path("v.zdx"), verify).State(), kStateExpanded);
  EXPECT_EQ(Entries(dir_), (std::vector<std::string>{"v.zdx"}));
  EXPECT_EQ(static_cast<JobError>(Run(Path("v.zdx.txt"), verify).Reason()), JobError::OpenInput);
}

// Patches bytes of a file in place.
void Patch(const fs::path& p, size_t offset, const Bytes& bytes) {
  Bytes b = ReadFile(p);
  std::copy(bytes.begin(), bytes.end(), b.begin() + static_cast<long>(offset));
  WriteFile(p, b);
}

struct FailureCase {
  const char* name;
  JobError want;
  // Prepares the folder; returns the file to process. "a.txt" (text) and "a.zdx" (its
  // container) exist, and a target "a.txt" or "a.zdx" with the content "precious" is checked.
  std::function<fs::path(JobTest&, const fs::path& dir)> prepare;
};

void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class JobFailure : public JobTest, public testing::WithParamInterface<FailureCase> {};

TEST_P(JobFailure, LeavesNoOutputAndKeepsTheTarget) {
  const Bytes text = Text(20000);
  WriteFile(Path("a.txt"), text);
  ASSERT_EQ(Run(Path("a.txt")).State(), kStateCompressed);
  const Bytes container = ReadFile(Path("a.zdx"));
  const fs::path input = GetParam().prepare(*this, dir_);

  // Whatever the job would write is a file that already exists.
  const bool expanding = IsContainerPath(input.c_str());
  const fs::path target = expanding ? Path("a.txt") : Path("a.zdx");
  const Bytes precious = {'p', 'r', 'e', 'c', 'i', 'o', 'u', 's'};
  if (fs::exists(target) && fs::canonical(target) != fs::weakly_canonical(input)) WriteFile(target, precious);
  const auto before = Entries(dir_);
  const Bytes targetBefore = fs::exists(target) ? ReadFile(target) : Bytes{};

  // Even a job that may replace its target leaves it alone when it fails.
  JobOptions replace;
  replace.bReplace = true;
  const Request r = Run(input, replace);
  EXPECT_EQ(r.State(), kStateError);
  EXPECT_EQ(static_cast<JobError>(r.Reason()), GetParam().want)
      << JobErrorText(static_cast<JobError>(r.Reason()));
  EXPECT_EQ(r.DstSize(), 0u);
  EXPECT_EQ(Entries(dir_), before);  // no output, no temporary file
  if (fs::exists(target)) {
    EXPECT_EQ(ReadFile(target), targetBefore);
  }
}

const FailureCase kFailures[] = {
    {"MissingInput", JobError::OpenInput, [](JobTest&, const fs::path& d) { return d / "nothing.txt"; }},
    {"Folder", JobError::NotRegularFile,
     [](JobTest&, const fs::path& d) {
       fs::create_directory(d / "sub.txt");
       return d / "sub.txt";
     }},
    {"WrongMagic", JobError::NotContainer,
     [](JobTest&, const fs::path& d) {
       Patch(d / "a.zdx", 3, {'3'});
       return d / "a.zdx";
     }},
    {"WideMagicWithASmallSize", JobError::BadSize,
     [](JobTest&, const fs::path& d) {
       Patch(d / "a.zdx", 3, {'2'});
       return d / "a.zdx";
     }},
    {"WideHeaderPromisesFourGibibytesMore", JobError::SizeMismatch,
     [](JobTest&, const fs::path& d) {
       // Only the high half differs from what the stream holds: all 64 bits are compared.
       Patch(d / "a.zdx", 3, {'2'});
       Patch(d / "a.zdx", 13, {1});
       return d / "a.zdx";
     }},
    {"FilterModeSix", JobError::BadHeader,
     [](JobTest&, const fs::path& d) {
       Patch(d / "a.zdx", 8, {6});
       return d / "a.zdx";
     }},
    {"StoredExtensionWithSlash", JobError::BadExtension,
     [](JobTest&, const fs::path& d) {
       Patch(d / "a.zdx", 5, {'t', '/', 't'});
       return d / "a.zdx";
     }},
    {"StoredExtensionNamesTheContainer", JobError::SameFile,
     [](JobTest&, const fs::path& d) {
       Patch(d / "a.zdx", 5, {'z', 'd', 'x'});
       return d / "a.zdx";
     }},
    {"TargetIsALinkToTheInput", JobError::SameFile,
     [](JobTest&, const fs::path& d) {
       fs::rename(d / "a.zdx", d / "b.zdx");
       fs::remove(d / "a.txt");
       fs::create_symlink("b.zdx", d / "b.txt");
       return d / "b.zdx";
     }},
    {"DamagedStream", JobError::Damaged,
     [](JobTest&, const fs::path& d) {
       Bytes c = ReadFile(d / "a.zdx");
       c[c.size() - 7] ^= 0x40;
       WriteFile(d / "a.zdx", c);
       return d / "a.zdx";
     }},
    {"TruncatedStream", JobError::Damaged,
     [](JobTest&, const fs::path& d) {
       fs::resize_file(d / "a.zdx", fs::file_size(d / "a.zdx") - 12);
       return d / "a.zdx";
     }},
    {"HeaderPromisesMore", JobError::SizeMismatch,
     [](JobTest&, const fs::path& d) {
       Patch(d / "a.zdx", 9, {0x21});  // 20000 = 0x4E20 -> 0x4E21
       return d / "a.zdx";
     }},
    {"HeaderPromisesLess", JobError::SizeMismatch,
     [](JobTest&, const fs::path& d) {
       Patch(d / "a.zdx", 9, {0x1F});
       return d / "a.zdx";
     }},
    {"NameTooLong", JobError::NameTooLong,
     [](JobTest&, const fs::path& d) {
       // The path fits the request's 259 characters, its container's name does not.
       const size_t room = 259 - d.string().size() - 1;
       const fs::path p = d / (std::string(room - 2, 'n') + ".t");
       WriteFile(p, {1, 2, 3});
       return p;
     }},
};

INSTANTIATE_TEST_SUITE_P(Jobs, JobFailure, testing::ValuesIn(kFailures),
                         [](const auto& info) { return std::string(info.param.name); });

// Every kind of existing target ends the job in "Exists" with nothing written and the target
// untouched; a request that may replace it then does, through a temporary file.
TEST_F(JobTest, ExistingTargetEndsInExistsUntilAReplaceIsAsked) {
  struct Case {
    const char* name;
    const char* input;
    const char* target;
    int32_t done;  // the state of the replacing job
    // Makes the target (and whatever the input needs) in folder d.
    std::function<void(const fs::path& d)> prepare;
  };
  const Bytes old = {'o', 'l', 'd'};
  const Case cases[] = {
      {"plain file", "a.txt", "a.zdx", kStateCompressed, [&](const fs::path& d) { WriteFile(d / "a.zdx", old); }},
      {"write-protected file", "a.txt", "a.zdx", kStateCompressed,
       [&](const fs::path& d) {
         WriteFile(d / "a.zdx", old);
         ::chmod((d / "a.zdx").c_str(), 0444);
       }},
      {"link to another file", "a.txt", "a.zdx", kStateCompressed,
       [&](const fs::path& d) {
         WriteFile(d / "elsewhere", old);
         fs::create_symlink("elsewhere", d / "a.zdx");
       }},
      {"link that leads nowhere", "a.txt", "a.zdx", kStateCompressed,
       [&](const fs::path& d) { fs::create_symlink("missing", d / "a.zdx"); }},
      {"the container of another input", "a.pdf", "a.zdx", kStateCompressed,
       [&](const fs::path& d) {
         WriteFile(d / "a.pdf", Text(3000));
         JobOptions none;
         ASSERT_EQ(Run(d / "a.txt", none).State(), kStateCompressed);
       }},
      {"a newer input beside its container", "a.zdx", "a.txt", kStateExpanded,
       [&](const fs::path& d) {
         ASSERT_EQ(Run(d / "a.txt").State(), kStateCompressed);
         WriteFile(d / "a.txt", old);  // edited after it was compressed
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path d = dir_ / (std::string("case") + std::to_string(&c - cases));
    fs::create_directory(d);
    WriteFile(d / "a.txt", Text(2000));
    c.prepare(d);
    const fs::path target = d / c.target;
    const bool link = fs::is_symlink(target);
    const Bytes before = link ? Bytes{} : ReadFile(target);
    const auto entries = Entries(d);

    const Request kept = Run(d / c.input);
    EXPECT_EQ(kept.State(), kStateExists);
    EXPECT_EQ(static_cast<JobError>(kept.Reason()), JobError::OutputExists);
    EXPECT_EQ(kept.DstSize(), 0u);
    EXPECT_EQ(RequestReasonText(kept), "output exists: " + target.string());
    EXPECT_EQ(Entries(d), entries) << "nothing written, no temporary file";
    EXPECT_EQ(fs::is_symlink(target), link);
    if (!link) {
      EXPECT_EQ(ReadFile(target), before);
    }
    if (fs::exists(d / "elsewhere")) {
      EXPECT_EQ(ReadFile(d / "elsewhere"), old);
    }

    Request again;
    std::strncpy(again.szPath, (d / c.input).c_str(), sizeof again.szPath - 1);
    again.bReplace = 1;
    const long index = requests_.nCount;
    ASSERT_EQ(requests_.Insert(index, 1, &again), 1);
    Process(&requests_, index, &lock_, &status_, JobOptions{}, b1_.data(), b2_.data());
    const Request replaced = *requests_.At<Request>(index);
    EXPECT_EQ(replaced.State(), c.done) << RequestReasonText(replaced);
    EXPECT_FALSE(fs::is_symlink(target)) << "a link is replaced by the file, not followed";
    EXPECT_NE(ReadFile(target), before);
    if (fs::exists(d / "elsewhere")) {
      EXPECT_EQ(ReadFile(d / "elsewhere"), old);
    }
    EXPECT_EQ(Entries(d), entries);
  }
}

// The reasons name the system's words and keep the job's own text as their first half.
TEST(ReasonText, CarriesTheSystemsWordsAndTheExistingFile) {
  struct Case {
    int32_t state;
    JobError why;
    int err;
    const char* target;
    std::string want;
  };
  const Case cases[] = {
      {kStateError, JobError::OpenInput, EACCES, "", "cannot open input: Permission denied"},
      {kStateError, JobError::CreateOutput, EROFS, "/m/a.zdx", "cannot create output: Read-only file system"},
      {kStateError, JobError::Damaged, 0, "/m/a.txt", "damaged data"},
      {kStateExists, JobError::OutputExists, EEXIST, "/home/u/notes.txt", "output exists: /home/u/notes.txt"},
      {kStateCompressed, JobError::None, 0, "/m/a.zdx", ""},
      {kStateWait, JobError::None, 0, "", ""},
  };
  for (const Case& c : cases) {
    Request r;
    r.SetFinalState(c.state);
    r.SetReason(static_cast<int32_t>(c.why));
    r.SetSysError(c.err);
    std::strncpy(r.szTarget, c.target, sizeof r.szTarget - 1);
    EXPECT_EQ(RequestReasonText(r), c.want);
  }
}

TEST_F(JobTest, MissingInputSaysSoInTheSystemsWords) {
  const Request r = Run(Path("gone.txt"));
  EXPECT_EQ(r.State(), kStateError);
  EXPECT_EQ(RequestReasonText(r), "cannot open input: No such file or directory");
}

TEST_F(JobTest, ReadOnlyFolderSaysSoInTheSystemsWords) {
  const fs::path disk = SmallDisk(512);
  if (disk.empty()) GTEST_SKIP() << "cannot mount a small file system here";
  WriteFile(disk / "r.txt", Text(1000));
  if (::mount(nullptr, disk.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) != 0) GTEST_SKIP() << "cannot remount";
  const Request r = Run(disk / "r.txt");
  EXPECT_EQ(r.State(), kStateError);
  EXPECT_EQ(RequestReasonText(r), "cannot create output: Read-only file system");
}

// A target whose name is as long as the folder allows still gets a temporary file beside it.
// The request's path holds 259 bytes, so the name is given relative to the folder.
TEST_F(JobTest, LongestNameThatFitsIsWritten) {
  const long nameMax = ::pathconf(dir_.c_str(), _PC_NAME_MAX);
  ASSERT_GT(nameMax, 20);
  ASSERT_LT(nameMax, 259);
  const std::string stem(static_cast<size_t>(nameMax) - 4, 'n');  // stem + ".zdx" fills the name
  WriteFile(Path(stem + ".t"), Text(1000));
  const fs::path here = fs::current_path();
  fs::current_path(dir_);
  const Request c = Run(stem + ".t");
  fs::remove(stem + ".t");
  const Request e = Run(stem + ".zdx");
  fs::current_path(here);
  EXPECT_EQ(c.State(), kStateCompressed) << RequestReasonText(c);
  EXPECT_EQ(e.State(), kStateExpanded) << RequestReasonText(e);
  EXPECT_EQ(ReadFile(Path(stem + ".t")), Text(1000));
  EXPECT_EQ(Entries(dir_).size(), 2u);
}

// One byte more, and the folder cannot hold the output's name: the job says so when it would
// create the output, before the work, and leaves nothing.
TEST_F(JobTest, ANameLongerThanTheFolderTakesIsRefused) {
  const long nameMax = ::pathconf(dir_.c_str(), _PC_NAME_MAX);
  ASSERT_GT(nameMax, 20);
  const std::string stem(static_cast<size_t>(nameMax) - 3, 'n');  // stem + ".zdx" is one too long
  WriteFile(Path(stem + ".t"), Text(1000));
  const fs::path here = fs::current_path();
  fs::current_path(dir_);
  const Request r = Run(stem + ".t");
  fs::current_path(here);
  EXPECT_EQ(r.State(), kStateError);
  EXPECT_EQ(RequestReasonText(r), "name too long: File name too long");
  EXPECT_EQ(Entries(dir_), std::vector<std::string>{stem + ".t"});
}

TEST_F(JobTest, FullDiskFailsAndLeavesNothing) {
  const fs::path disk = SmallDisk(512);
  if (disk.empty()) GTEST_SKIP() << "cannot mount a small file system here";
  WriteFile(disk / "r.bin", RandomBytes(300000, 3));  // its container cannot fit beside it
  const Request r = Run(disk / "r.bin");
  EXPECT_EQ(static_cast<JobError>(r.Reason()), JobError::DiskFull);
  EXPECT_EQ(Entries(disk).size(), 1u);
}

// Runs `g_midJob` once, on the worker's own thread, when the job posts progress step 11: the
// first chunk of the compression pass has been read and its temporary file exists.
std::function<void()> g_midJob;
ProcStatus* g_midJobStatus = nullptr;
void ActMidJob() {
  ProcStatus::Post p;
  if (!g_midJobStatus->Take(p) || !(p.nFlags & kStatValue) || p.nValue != 11 || !g_midJob) return;
  auto act = std::move(g_midJob);
  g_midJob = nullptr;
  act();
}

// For as long as it lives, the calling thread obeys the permissions of files and folders even
// when it runs as root (capabilities belong to a thread): root would write into a read-only
// folder all the same.
class ObeyingPermissions {
 public:
  ObeyingPermissions() {
    if (::syscall(SYS_capget, &header_, saved_) != 0) return;
    __user_cap_data_struct lowered[2] = {saved_[0], saved_[1]};
    lowered[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH) | (1u << CAP_FOWNER));
    lowered_ = ::syscall(SYS_capset, &header_, lowered) == 0;
  }
  ~ObeyingPermissions() {
    if (lowered_) ::syscall(SYS_capset, &header_, saved_);
  }
  ObeyingPermissions(const ObeyingPermissions&) = delete;
  ObeyingPermissions& operator=(const ObeyingPermissions&) = delete;

 private:
  __user_cap_header_struct header_{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct saved_[2] = {};
  bool lowered_ = false;
};

// What happens to the input or to the output's folder while a job runs: each ends with a reason
// or with an output that is whole, never with a temporary or partial file anywhere.
TEST_F(JobTest, ChangesToTheInputOrTheOutputsFolderDuringTheJob) {
  const Bytes text = Text(3 * zdx::kChunkSize);  // three chunks: two more reads after the trigger
  struct Case {
    const char* name;
    std::function<void(const fs::path& d)> act;
    int32_t state;
    JobError reason;
    const char* output;  // relative to the folder, where the output is; null: none
  };
  const Case cases[] = {
      {"the input shrinks", [](const fs::path& d) { fs::resize_file(d / "a.txt", 100); }, kStateError,
       JobError::ReadInput, nullptr},
      // The header holds the size measured at the start: the container is the file as it was.
      {"the input grows", [](const fs::path& d) { std::ofstream(d / "a.txt", std::ios::app) << "more"; },
       kStateCompressed, JobError::None, "out/a.zdx"},
      {"the output's folder is moved", [](const fs::path& d) { fs::rename(d / "out", d / "moved"); },
       kStateCompressed, JobError::None, "moved/a.zdx"},
      {"the output's folder is removed", [](const fs::path& d) { fs::remove_all(d / "out"); }, kStateError,
       JobError::CreateOutput, nullptr},
      // The output has no name until it is complete, so a folder that can no longer take a
      // name keeps nothing either.
      {"the output's folder is made read-only",
       [](const fs::path& d) { fs::permissions(d / "out", fs::perms(0555)); }, kStateError,
       JobError::CreateOutput, nullptr},
  };
  status_.bQuit = false;
  status_.pfnSleep = [](long) { ActMidJob(); };
  status_.pfnNotify = ActMidJob;
  g_midJobStatus = &status_;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path d = dir_ / (std::string("case") + std::to_string(&c - cases));
    fs::create_directories(d / "out");
    WriteFile(d / "a.txt", text);
    const std::string output = (d / "out" / "a.zdx").string();
    JobOptions options;
    options.pszOutput = output.c_str();
    g_midJob = [&] { c.act(d); };
    Request r;
    {
      const ObeyingPermissions obeying;
      r = Run(d / "a.txt", options);
    }
    EXPECT_EQ(g_midJob, nullptr) << "the job never reached the step";
    EXPECT_EQ(r.State(), c.state);
    EXPECT_EQ(static_cast<JobError>(r.Reason()), c.reason) << RequestReasonText(r);
    // Nothing but the input and the output, if any, in the folder and below it.
    const std::vector<std::string> left = zdx::test::FilesBelow(d);
    std::vector<std::string> want = {"a.txt"};
    if (c.output) want.insert(want.begin(), c.output);
    std::sort(want.begin(), want.end());
    EXPECT_EQ(left, want);
    if (c.output && fs::exists(d / c.output)) {
      // The container holds the input as it was when the job measured it.
      fs::rename(d / c.output, d / "check.zdx");
      fs::rename(d / "a.txt", d / "input.txt");
      const Request e = Run(d / "check.zdx");
      EXPECT_EQ(e.State(), kStateExpanded) << RequestReasonText(e);
      EXPECT_EQ(ReadFile(d / "check.txt"), text);
    }
  }
  g_midJobStatus = nullptr;
}

// Takes every post in the producer's own thread, as soon as it is published: the mailbox tells
// of each new post, so the notification can play the consumer and every post stays separate.
std::vector<ProcStatus::Post>* g_posts = nullptr;
ProcStatus* g_polled = nullptr;
void TakeInsteadOfSleeping(long) {
  ProcStatus::Post p;
  if (g_polled->Take(p)) g_posts->push_back(p);
}
void TakeAtOnce() { TakeInsteadOfSleeping(0); }

TEST_F(JobTest, PostsRowMaximumAndProgress) {
  WriteFile(Path("p.txt"), Text(zdx::kChunkSize + 10));
  std::vector<ProcStatus::Post> posts;
  g_posts = &posts;
  g_polled = &status_;
  status_.bQuit = false;
  status_.pfnSleep = TakeInsteadOfSleeping;
  status_.pfnNotify = TakeAtOnce;
  Run(Path("p.txt"));
  TakeInsteadOfSleeping(0);

  ASSERT_GE(posts.size(), 14u);
  EXPECT_EQ(posts.front().nFlags, kStatRow);
  EXPECT_EQ(posts[1].nFlags, kStatMax);
  EXPECT_EQ(posts[1].nMax, 2 + 5);  // chunks of the input, rounded up, plus 5
  for (int v = 1; v <= 10; ++v) {   // the ten steps of the filter selection
    EXPECT_EQ(posts[1 + v].nFlags, kStatValue);
    EXPECT_EQ(posts[1 + v].nValue, v);
  }
  EXPECT_EQ(posts.back().nFlags, kStatRow);
  EXPECT_EQ(posts.back().nIndex, 0);
}

}  // namespace

// A read error in the middle of the input: the container is read from memory through
// /proc/self/mem, where the page after its first part is not mapped, so the read that reaches it
// fails with EIO after a whole chunk went through. (A page without access would not do: this
// file reads through page protections.) The job fails with the system's words, and the
// existing target it may replace is left as it was.
TEST_F(JobTest, ReadErrorInTheMiddleOfTheInputFailsAndKeepsTheTarget) {
  const Bytes text = RandomBytes(2 * zdx::kChunkSize, 11);  // random: its container is as large
  WriteFile(Path("m.txt"), text);
  ASSERT_EQ(Run(Path("m.txt")).State(), kStateCompressed);
  const Bytes container = ReadFile(Path("m.zdx"));
  const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
  const size_t readable = (zdx::kChunkSize + page - 1) / page * page + page;  // over a chunk
  ASSERT_LT(readable, container.size());
  void* const map = ::mmap(nullptr, readable + page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(map, MAP_FAILED);
  std::memcpy(map, container.data(), readable);
  ASSERT_EQ(::munmap(static_cast<char*>(map) + readable, page), 0);
  const int fd = ::open("/proc/self/mem", O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    ::munmap(map, readable);
    GTEST_SKIP() << "no /proc/self/mem here";
  }
  ASSERT_EQ(::lseek(fd, static_cast<off_t>(reinterpret_cast<uintptr_t>(map)), SEEK_SET),
            static_cast<off_t>(reinterpret_cast<uintptr_t>(map)));
  const Bytes precious = {'k', 'e', 'e', 'p'};
  WriteFile(Path("out.txt"), precious);
  JobOptions options;
  options.nInputFd = fd;
  options.nDirection = JobDirection::Expand;
  options.bReplace = true;
  const std::string output = Path("out.txt").string();
  options.pszOutput = output.c_str();
  const Request r = Run(Path("m.zdx"), options);
  ::close(fd);
  ::munmap(map, readable);
  EXPECT_EQ(r.State(), kStateError);
  EXPECT_EQ(RequestReasonText(r), "cannot read input: Input/output error");
  EXPECT_EQ(ReadFile(Path("out.txt")), precious);
  EXPECT_EQ(Entries(dir_), (std::vector<std::string>{"m.txt", "m.zdx", "out.txt"}));
}

// Standard input and output: a pipe is expanded by reading it to its end, across chunks, into a
// stream; the request records the container's own bytes, not what follows them. A pipe that
// ends early fails, and a pipe cannot be compressed, as its size must come first.
TEST_F(JobTest, ExpandsAPipeIntoAStream) {
  const Bytes text = RandomBytes(3 * zdx::kChunkSize, 7);  // a stream of several chunks
  WriteFile(Path("p.txt"), text);
  ASSERT_EQ(Run(Path("p.txt")).State(), kStateCompressed);
  const Bytes container = ReadFile(Path("p.zdx"));
  ASSERT_GT(container.size(), 2 * zdx::kChunkSize);

  struct Case {
    size_t nSent;       // bytes of the container written into the pipe
    bool bTrailing;     // then bytes that are not part of it
    JobDirection dir;
    int32_t want;
  } const cases[] = {
      {container.size(), true, JobDirection::Expand, kStateExpanded},
      {container.size() - 10, false, JobDirection::Expand, kStateError},
      {container.size(), false, JobDirection::Compress, kStateError},
  };
  for (const Case& c : cases) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    // The pipe holds the whole container, so it is written before the job starts.
    if (::fcntl(fds[1], F_SETPIPE_SZ, 1 << 20) < (1 << 20)) GTEST_SKIP() << "pipes cannot hold 1 MiB here";
    Bytes sent(container.begin(), container.begin() + static_cast<long>(c.nSent));
    if (c.bTrailing) sent.insert(sent.end(), 1000, 'x');
    ASSERT_EQ(::write(fds[1], sent.data(), sent.size()), static_cast<ssize_t>(sent.size()));
    ::close(fds[1]);
    std::FILE* out = std::tmpfile();
    ASSERT_NE(out, nullptr);
    JobOptions options;
    options.nDirection = c.dir;
    options.nInputFd = fds[0];
    options.pOutput = out;
    const Request r = Run(Path("(stdin)"), options);
    ::close(fds[0]);
    EXPECT_EQ(r.State(), c.want) << c.nSent;
    if (c.want == kStateExpanded) {
      EXPECT_EQ(r.SrcSize(), container.size());
      EXPECT_EQ(r.DstSize(), text.size());
      Bytes got(text.size() + 1);
      std::rewind(out);
      EXPECT_EQ(std::fread(got.data(), 1, got.size(), out), text.size());
      got.resize(text.size());
      EXPECT_TRUE(got == text);
    } else if (c.dir == JobDirection::Compress) {
      EXPECT_EQ(static_cast<JobError>(r.Reason()), JobError::NotRegularFile);
    }
    std::fclose(out);
  }
  EXPECT_EQ(Entries(dir_), (std::vector<std::string>{"p.txt", "p.zdx"}));
}
