// The job driver end to end on real files: round trips, the posts it makes, and every way a
// job can fail, each leaving no partial output and any existing target exactly as it was.
#include <fcntl.h>
#include <sys/mman.h>
#include <linux/capability.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "codec/codec_test_util.h"
#include "codec/codec.h"
#include "codec/format.h"
#include "common/job_fixture.h"
#include "jobs/container.h"
#include "jobs/process.h"
#include "jobs/mailbox.h"
#include "jobs/output.h"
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
  options.cancelIndex = &cancel;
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
  EXPECT_EQ(std::string(e.szTarget.c_str()), Path("caf\xe9.html").string());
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
  verify.verifyOnly = true;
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
  replace.replace = true;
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
       // The input's name fits the folder, its container's (four bytes longer) does not.
       const long nameMax = ::pathconf(d.c_str(), _PC_NAME_MAX);
       const fs::path p = d / std::string(static_cast<size_t>(nameMax) - 1, 'n');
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
    again.szPath.Assign((d / c.input).c_str());
    again.replace = 1;
    const long index = requests_.nCount;
    ASSERT_EQ(requests_.Insert(index, 1, &again), 1);
    Process(&requests_, index, &lock_, &status_, JobOptions{}, buffers_);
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
      {kStateError, JobError::RemoveInput, 0, "/m/a.zdx", "cannot remove input: its name leads to another file now"},
      {kStateExists, JobError::OutputExists, EEXIST, "/home/u/notes.txt", "output exists: /home/u/notes.txt"},
      {kStateCompressed, JobError::None, 0, "/m/a.zdx", ""},
      {kStateWait, JobError::None, 0, "", ""},
  };
  for (const Case& c : cases) {
    Request r;
    r.SetFinalState(c.state);
    r.SetReason(static_cast<int32_t>(c.why));
    r.SetSysError(c.err);
    r.szTarget.Assign(c.target);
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

// A target whose name is as long as the folder allows still gets a temporary file beside it,
// and a short name 30 folders down, far past the old host's 260-byte path buffer, is an
// ordinary path.
TEST_F(JobTest, LongestNameThatFitsIsWritten) {
  const long nameMax = ::pathconf(dir_.c_str(), _PC_NAME_MAX);
  ASSERT_GT(nameMax, 20);
  const std::string stem(static_cast<size_t>(nameMax) - 4, 'n');  // stem + ".zdx" fills the name
  WriteFile(Path(stem + ".t"), Text(1000));
  const Request c = Run(Path(stem + ".t"));
  fs::remove(Path(stem + ".t"));
  const Request e = Run(Path(stem + ".zdx"));
  EXPECT_EQ(c.State(), kStateCompressed) << RequestReasonText(c);
  EXPECT_EQ(e.State(), kStateExpanded) << RequestReasonText(e);
  EXPECT_EQ(ReadFile(Path(stem + ".t")), Text(1000));
  EXPECT_EQ(Entries(dir_).size(), 2u);

  fs::path deep = dir_;
  for (int i = 0; i < 30; ++i) deep /= "folder-" + std::to_string(i);
  fs::create_directories(deep);
  ASSERT_GT((deep / "notes.txt").string().size(), 300u);
  WriteFile(deep / "notes.txt", Text(1000));
  EXPECT_EQ(Run(deep / "notes.txt").State(), kStateCompressed);
  fs::remove(deep / "notes.txt");
  const Request back = Run(deep / "notes.zdx");
  EXPECT_EQ(back.State(), kStateExpanded) << RequestReasonText(back);
  EXPECT_EQ(ReadFile(deep / "notes.txt"), Text(1000));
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
  static constexpr uint32_t kFilePermissions =
      (1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH) | (1u << CAP_FOWNER);
  // `drop`: the capabilities set aside for the while, by default those that pass over the
  // permissions of files and folders.
  explicit ObeyingPermissions(uint32_t drop = kFilePermissions) {
    if (::syscall(SYS_capget, &header_, saved_) != 0) return;
    __user_cap_data_struct lowered[2] = {saved_[0], saved_[1]};
    lowered[0].effective &= ~drop;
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
  status_.notify = [](void*) { ActMidJob(); };
  g_midJobStatus = &status_;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path d = dir_ / (std::string("case") + std::to_string(&c - cases));
    fs::create_directories(d / "out");
    WriteFile(d / "a.txt", text);
    const std::string output = (d / "out" / "a.zdx").string();
    JobOptions options;
    options.outputPath = output.c_str();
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
void TakeAtOnce(void*) { TakeInsteadOfSleeping(0); }

TEST_F(JobTest, PostsRowMaximumAndProgress) {
  WriteFile(Path("p.txt"), Text(zdx::kChunkSize + 10));
  std::vector<ProcStatus::Post> posts;
  g_posts = &posts;
  g_polled = &status_;
  status_.bQuit = false;
  status_.pfnSleep = TakeInsteadOfSleeping;
  status_.notify = TakeAtOnce;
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
  options.inputFd = fd;
  options.direction = JobDirection::Expand;
  options.replace = true;
  const std::string output = Path("out.txt").string();
  options.outputPath = output.c_str();
  const Request r = Run(Path("m.zdx"), options);
  ::close(fd);
  ::munmap(map, readable);
  EXPECT_EQ(r.State(), kStateError);
  EXPECT_EQ(RequestReasonText(r), "cannot read input: Input/output error");
  EXPECT_EQ(ReadFile(Path("out.txt")), precious);
  EXPECT_EQ(Entries(dir_), (std::vector<std::string>{"m.txt", "m.zdx", "out.txt"}));
}

namespace {

Bytes ToBytesOf(const std::string& s) { return Bytes(s.begin(), s.end()); }

// A pipe that a thread fills with `bytes` and then closes, as a producer on the other side of
// standard input would.
class Pipe {
 public:
  explicit Pipe(Bytes bytes) : bytes_(std::move(bytes)) {
    EXPECT_EQ(::pipe2(fds_, O_CLOEXEC), 0);
    writer_ = std::thread([this] {
      size_t done = 0;
      while (done < bytes_.size()) {
        const ssize_t put = ::write(fds_[1], bytes_.data() + done, bytes_.size() - done);
        if (put <= 0) break;  // the reader went away
        done += static_cast<size_t>(put);
      }
      ::close(fds_[1]);
    });
  }
  ~Pipe() {
    ::close(fds_[0]);  // a writer still blocked sees the reader gone
    writer_.join();
  }
  int ReadEnd() const { return fds_[0]; }

 private:
  Bytes bytes_;
  int fds_[2] = {-1, -1};
  std::thread writer_;
};

Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// 16-bit samples of a slow wave: the trials choose a filter, unlike for text.
Bytes Samples(size_t n) {
  Bytes b(n);
  for (size_t i = 0; i + 1 < n; i += 2) {
    const auto v = static_cast<uint16_t>(8000.0 * std::sin(static_cast<double>(i) / 300.0));
    b[i] = static_cast<uint8_t>(v);
    b[i + 1] = static_cast<uint8_t>(v >> 8);
  }
  return b;
}

// Containers back to back, as `zdx -c a b > ab.zdx` writes them, are one file: expanded from a
// file or from a pipe into one output named by the first, each container with its own filter,
// and checked whole. Bytes after a whole container that do not make another are an error, and
// leave no output.
TEST_F(JobTest, ContainersBackToBackExpandIntoOneOutput) {
  const Bytes text = Text(3 * zdx::kChunkSize + 123);  // several chunks: containers cross them
  const Bytes wave = Samples(100000);
  WriteFile(Path("a.txt"), text);
  WriteFile(Path("w.wav"), wave);
  ASSERT_EQ(Run(Path("a.txt")).State(), kStateCompressed);
  ASSERT_EQ(Run(Path("w.wav")).State(), kStateCompressed);
  const Bytes a = ReadFile(Path("a.zdx")), w = ReadFile(Path("w.zdx"));
  ASSERT_NE(a[8], w[8]) << "the two use different filters";
  const Bytes wide = Cat({a, w, a});
  struct Case {
    const char* name;
    Bytes file;
    JobError want;
  } const cases[] = {
      {"three containers", wide, JobError::None},
      {"one container", a, JobError::None},
      {"trailing text", Cat({a, ToBytesOf("more text\n")}), JobError::TrailingData},
      {"trailing part of a magic", Cat({a, ToBytesOf("ZD")}), JobError::TrailingData},
      {"a second container cut short", Bytes(wide.begin(), wide.end() - 40), JobError::Damaged},
      {"a second header with filter mode 6", Cat({a, [&] {
                                                    Bytes bad = w;
                                                    bad[8] = 6;
                                                    return bad;
                                                  }()}),
       JobError::BadHeader},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path d = dir_ / (std::string("case") + std::to_string(&c - cases));
    fs::create_directory(d);
    WriteFile(d / "ab.zdx", c.file);
    const Bytes want = c.file.size() == a.size() ? text : Cat({text, wave, text});

    JobOptions check;
    check.verifyOnly = true;
    const Request checked = Run(d / "ab.zdx", check);
    EXPECT_EQ(static_cast<JobError>(checked.Reason()), c.want) << RequestReasonText(checked);

    const Request r = Run(d / "ab.zdx");
    EXPECT_EQ(static_cast<JobError>(r.Reason()), c.want) << RequestReasonText(r);
    if (c.want == JobError::None) {
      EXPECT_EQ(r.State(), kStateExpanded);
      EXPECT_EQ(checked.DstSize(), want.size());
      EXPECT_EQ(r.DstSize(), want.size());
      EXPECT_EQ(r.SrcSize(), c.file.size());
      EXPECT_TRUE(ReadFile(d / "ab.txt") == want) << "named by the first container, every one's data in order";
    } else {
      EXPECT_EQ(Entries(d), std::vector<std::string>{"ab.zdx"}) << "no output left";
    }

    // The same from a pipe, into a stream.
    Pipe pipe(c.file);
    std::FILE* out = std::tmpfile();
    JobOptions options;
    options.direction = JobDirection::Expand;
    options.inputFd = pipe.ReadEnd();
    options.outputStream = out;
    const Request p = Run(Path("(stdin)"), options);
    EXPECT_EQ(static_cast<JobError>(p.Reason()), c.want) << RequestReasonText(p);
    if (c.want == JobError::None) {
      EXPECT_EQ(p.SrcSize(), c.file.size());
      Bytes got(want.size() + 1);
      std::rewind(out);
      got.resize(std::fread(got.data(), 1, got.size(), out));
      EXPECT_TRUE(got == want);
    }
    std::fclose(out);
  }
}

// A stream (standard input, a pipe, a process substitution) is compressed without a copy of it:
// into a new file or standard output on a file, the header is written again at the end; into a
// pipe, the stream waits in an unnamed spool as large as the output. Every way gives the
// container that the file itself gives, but for the stored extension, which a stream has not.
TEST_F(JobTest, CompressesAStreamWithoutCopyingIt) {
  const Bytes data = Cat({Samples(2 * zdx::kChunkSize), Text(150000)});
  WriteFile(Path("in"), data);
  ASSERT_EQ(Run(Path("in")).State(), kStateCompressed);
  const Bytes want = ReadFile(Path("in.zdx"));
  const Bytes small = Text(500);  // ends within the trials' first chunk
  WriteFile(Path("small"), small);
  ASSERT_EQ(Run(Path("small")).State(), kStateCompressed);
  const Bytes wantSmall = ReadFile(Path("small.zdx"));
  // Standard input from a pipe compressed into a pipe, whose bytes go to `got`.
  auto compressPipeToPipe = [this](const Bytes& input, Bytes& got) {
    Pipe pipe(input);
    int outFds[2];
    EXPECT_EQ(::pipe(outFds), 0);
    std::thread reader([&] {
      unsigned char b[65536];
      for (ssize_t n; (n = ::read(outFds[0], b, sizeof b)) > 0;) got.insert(got.end(), b, b + n);
    });
    std::FILE* out = ::fdopen(outFds[1], "wb");
    JobOptions options;
    options.inputFd = pipe.ReadEnd();
    options.direction = JobDirection::Compress;
    options.outputStream = out;
    const Request r = Run(Path("(stdin)"), options);
    std::fclose(out);
    reader.join();
    ::close(outFds[0]);
    return r;
  };

  for (const Bytes* input : {&data, &small}) {
    const Bytes& expected = input == &data ? want : wantSmall;
    SCOPED_TRACE(input->size());
    // Into a file of its own (-o).
    {
      Pipe pipe(*input);
      JobOptions options;
      options.inputFd = pipe.ReadEnd();
      options.direction = JobDirection::Compress;
      const std::string named = Path("named.zdx").string();
      options.outputPath = named.c_str();
      const Request r = Run(Path("(stdin)"), options);
      ASSERT_EQ(r.State(), kStateCompressed) << RequestReasonText(r);
      EXPECT_EQ(r.SrcSize(), input->size());
      EXPECT_EQ(r.DstSize(), expected.size());
      EXPECT_TRUE(ReadFile(Path("named.zdx")) == expected);
      fs::remove(Path("named.zdx"));
    }
    // Into standard output on a file, after what is there already.
    {
      Pipe pipe(*input);
      std::FILE* out = std::tmpfile();
      std::fputs("before", out);
      JobOptions options;
      options.inputFd = pipe.ReadEnd();
      options.direction = JobDirection::Compress;
      options.outputStream = out;
      EXPECT_EQ(Run(Path("(stdin)"), options).State(), kStateCompressed);
      std::fputs("after", out);
      std::fflush(out);
      std::rewind(out);
      Bytes got(expected.size() + 100);
      got.resize(std::fread(got.data(), 1, got.size(), out));
      EXPECT_TRUE(got == Cat({ToBytesOf("before"), expected, ToBytesOf("after")}));
      std::fclose(out);
    }
    // Into a pipe: through the spool, which leaves nothing in the folder.
    {
      const std::string spool = (dir_ / "spool").string();
      fs::create_directory(spool);
      ::setenv("TMPDIR", spool.c_str(), 1);
      Bytes got;
      EXPECT_EQ(compressPipeToPipe(*input, got).State(), kStateCompressed);
      ::unsetenv("TMPDIR");
      EXPECT_TRUE(got == expected);
      EXPECT_TRUE(fs::is_empty(spool));
      fs::remove(spool);
    }
  }
  // A spool that cannot be made says so, and where the output needs none, none is made.
  ::setenv("TMPDIR", Path("missing").c_str(), 1);
  {
    Bytes got;
    const Request r = compressPipeToPipe(small, got);
    EXPECT_EQ(RequestReasonText(r),
              "cannot create a temporary file in " + Path("missing").string() + ": No such file or directory");
  }
  // A spool that fills its disk is not the output's failure: the output had nothing written yet.
  if (const fs::path disk = SmallDisk(64); !disk.empty()) {
    ::setenv("TMPDIR", disk.c_str(), 1);
    // More than the disk, all in the first chunk.
    Bytes got;
    const Request r = compressPipeToPipe(RandomBytes(150000, 7), got);
    EXPECT_EQ(RequestReasonText(r), "cannot write a temporary file in " + disk.string() + ": No space left on device");
    EXPECT_TRUE(fs::is_empty(disk));
    ::setenv("TMPDIR", Path("missing").c_str(), 1);
  }
  {
    Pipe pipe(small);
    JobOptions options;
    options.inputFd = pipe.ReadEnd();
    options.direction = JobDirection::Compress;
    const std::string named = Path("named.zdx").string();
    options.outputPath = named.c_str();
    EXPECT_EQ(Run(Path("(stdin)"), options).State(), kStateCompressed);
  }
  ::unsetenv("TMPDIR");
}

// A named pipe, or a process substitution's /dev/fd/N, is read as a stream where the output is
// not named after it (standard output, -o, a check); beside it, it is refused, as a folder always
// is.
TEST_F(JobTest, NamedPipesAreStreamsWhereTheOutputIsNotBesideThem) {
  const Bytes text = Text(5000);
  WriteFile(Path("t.txt"), text);
  ASSERT_EQ(Run(Path("t.txt")).State(), kStateCompressed);
  const Bytes container = ReadFile(Path("t.zdx"));
  ASSERT_EQ(::mkfifo(Path("p.zdx").c_str(), 0600), 0);
  std::thread writer([&] { WriteFile(Path("p.zdx"), container); });  // waits for the reader
  std::FILE* out = std::tmpfile();
  JobOptions options;
  options.streamInputs = true;
  options.outputStream = out;
  const Request r = Run(Path("p.zdx"), options);
  writer.join();
  EXPECT_EQ(r.State(), kStateExpanded) << RequestReasonText(r);
  std::rewind(out);
  Bytes got(text.size() + 1);
  got.resize(std::fread(got.data(), 1, got.size(), out));
  EXPECT_TRUE(got == text);
  std::fclose(out);

  // A check writes nothing beside it.
  std::thread again([&] { WriteFile(Path("p.zdx"), container); });
  JobOptions check;
  check.streamInputs = true;
  check.verifyOnly = true;
  const Request checked = Run(Path("p.zdx"), check);
  const int unblock = ::open(Path("p.zdx").c_str(), O_RDONLY | O_NONBLOCK);  // a refusal read nothing
  again.join();
  ::close(unblock);
  EXPECT_EQ(checked.State(), kStateExpanded) << RequestReasonText(checked);
  EXPECT_EQ(checked.DstSize(), text.size());

  JobOptions beside;
  beside.streamInputs = true;
  EXPECT_EQ(static_cast<JobError>(Run(Path("p.zdx"), beside).Reason()), JobError::NotRegularFile);
  fs::create_directory(Path("d.zdx"));
  EXPECT_EQ(static_cast<JobError>(Run(Path("d.zdx"), options).Reason()), JobError::NotRegularFile);
}

// A device, pipe or socket at the output's name is never replaced by a file, with or without
// replacing asked: named by the caller (-o) it is written into, as a shell's redirection would;
// at a name made from the input it fails the job.
TEST_F(JobTest, DevicesAndPipesAreWrittenIntoNeverReplaced) {
  WriteFile(Path("a.txt"), Text(20000));
  ASSERT_EQ(::mkfifo(Path("fifo").c_str(), 0600), 0);
  fs::create_symlink("/dev/null", Path("null-link"));
  struct Case {
    const char* name;
    const char* output;  // named by the caller; null: the name made from the input
    bool replace;
    JobError want;
  } const cases[] = {
      {"the null device", "/dev/null", true, JobError::None},
      {"the null device, without replacing", "/dev/null", false, JobError::None},
      {"a link to the null device", "null-link", true, JobError::None},
      {"a named pipe", "fifo", true, JobError::None},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string output = c.output[0] == '/' ? std::string(c.output) : Path(c.output).string();
    Bytes got;
    std::thread reader;
    if (std::string(c.output) == "fifo") reader = std::thread([&] { got = ReadFile(Path("fifo")); });
    JobOptions options;
    options.replace = c.replace;
    options.outputPath = output.c_str();
    const Request r = Run(Path("a.txt"), options);
    if (reader.joinable()) reader.join();
    EXPECT_EQ(static_cast<JobError>(r.Reason()), c.want) << RequestReasonText(r);
    struct stat st {};
    ASSERT_EQ(::stat(output.c_str(), &st), 0);
    EXPECT_FALSE(S_ISREG(st.st_mode)) << "still what it was";
    if (reader.joinable() || std::string(c.output) == "fifo") {
      EXPECT_EQ(got.size(), r.DstSize());
    }
  }
  EXPECT_TRUE(fs::is_symlink(Path("null-link")));

  // A name that keeps changing between the null device and a regular file (here a descriptor's
  // name, which another thread points at one or the other): the file is never written into,
  // whichever of the two the job finds when it checks the name and when it opens it.
  WriteFile(Path("small.txt"), Text(100));
  WriteFile(Path("victim"), ToBytesOf("precious\n"));
  const int nullFd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  const int victimFd = ::open(Path("victim").c_str(), O_RDONLY | O_CLOEXEC);
  const int swappedFd = ::dup(nullFd);
  ASSERT_GE(swappedFd, 0);
  const std::string swapped = "/proc/self/fd/" + std::to_string(swappedFd);
  std::atomic<bool> swapping{true};
  std::thread swapper([&] {
    while (swapping.load(std::memory_order_relaxed)) {
      ::dup3(victimFd, swappedFd, O_CLOEXEC);
      ::dup3(nullFd, swappedFd, O_CLOEXEC);
    }
  });
  for (int i = 0; i < 300; ++i) {
    JobOptions options;
    options.outputPath = swapped.c_str();
    Run(Path("small.txt"), options);
  }
  swapping = false;
  swapper.join();
  for (int fd : {nullFd, victimFd, swappedFd}) ::close(fd);
  EXPECT_TRUE(ReadFile(Path("victim")) == ToBytesOf("precious\n"));

  // At the name made from the input: refused, even when replacing is asked.
  fs::remove(Path("fifo"));
  ASSERT_EQ(::mkfifo(Path("a.zdx").c_str(), 0600), 0);
  JobOptions replace;
  replace.replace = true;
  const Request r = Run(Path("a.txt"), replace);
  EXPECT_EQ(r.State(), kStateError);
  EXPECT_EQ(RequestReasonText(r), "output is not a regular file: " + Path("a.zdx").string());
  struct stat st {};
  ASSERT_EQ(::lstat(Path("a.zdx").c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
  fs::remove(Path("a.zdx"));
  fs::create_symlink("/dev/null", Path("a.zdx"));
  EXPECT_EQ(static_cast<JobError>(Run(Path("a.txt"), replace).Reason()), JobError::TargetNotRegular);
  EXPECT_TRUE(fs::is_symlink(Path("a.zdx")));
}

// Two inputs of one output name in one run (report.txt, report.md): the second never replaces
// the first's output, even with replacing asked for every job; it ends "Exists" and names the
// file that output was made from. Only the user's Replace on that request may replace it.
TEST_F(JobTest, ARunNeverReplacesItsOwnOutput) {
  WriteFile(Path("report.txt"), Text(3000));
  WriteFile(Path("report.md"), Text(4000));
  WriteFile(Path("old.zdx"), {'o', 'l', 'd'});
  RunOutputs run;
  JobOptions options;
  options.replace = true;
  options.runOutputs = &run;
  ASSERT_EQ(Run(Path("report.txt"), options).State(), kStateCompressed);
  const Bytes first = ReadFile(Path("report.zdx"));
  const Request second = Run(Path("report.md"), options);
  EXPECT_EQ(second.State(), kStateExists);
  EXPECT_EQ(static_cast<JobError>(second.Reason()), JobError::MadeThisRun);
  EXPECT_EQ(RequestReasonText(second), "output exists: " + Path("report.zdx").string() + ", made from " +
                                           Path("report.txt").string() + " in this run");
  EXPECT_TRUE(ReadFile(Path("report.zdx")) == first);

  // Another path to the same file is the same output.
  fs::create_directory(Path("sub"));
  const Request dotted = Run(Path("sub/../report.md"), options);
  EXPECT_EQ(static_cast<JobError>(dotted.Reason()), JobError::MadeThisRun);

  // A file that was there before the run is replaced as asked.
  WriteFile(Path("old.txt"), Text(100));
  const std::string old = Path("old.zdx").string();
  EXPECT_EQ(Run(Path("old.txt"), options).State(), kStateCompressed);

  // The user's Replace on the row.
  Request again;
  again.szPath.Assign(Path("report.md").string());
  again.replace = 1;
  const long index = requests_.nCount;
  ASSERT_EQ(requests_.Insert(index, 1, &again), 1);
  JobOptions plain;
  plain.runOutputs = &run;
  Process(&requests_, index, &lock_, &status_, plain, buffers_);
  EXPECT_EQ(requests_.At<Request>(index)->State(), kStateCompressed);
  EXPECT_FALSE(ReadFile(Path("report.zdx")) == first);
}

// The output lets in nobody whom the input kept out: only the permission bits are copied, never
// set-user-ID, set-group-ID or sticky; the group is the input's where it can be kept (and, as
// root, the owner too); where it cannot, the group's bits are cleared, and whom the input's group
// (or owner) bits shut out do not come in as others. A stream's output gets a new file's
// permissions.
// An access control list as the system stores it: the owner may read and write, the owning group
// nothing, group 4321 read; the mask (read) shows as the mode's group bits, so the mode reads 0640
// though the owning group may not read.
const Bytes kGroupShutOutList = {
    2, 0, 0, 0,                                    // version
    0x01, 0, 6, 0, 0xFF, 0xFF, 0xFF, 0xFF,         // owner: rw
    0x04, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF,         // owning group: nothing
    0x08, 0, 4, 0, 0xE1, 0x10, 0, 0,               // group 4321: r
    0x10, 0, 4, 0, 0xFF, 0xFF, 0xFF, 0xFF,         // mask: r
    0x20, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF,         // others: nothing
};
constexpr char kAccessList[] = "system.posix_acl_access";

Bytes AccessListOf(const fs::path& p) {
  Bytes b(4096);
  const ssize_t n = ::getxattr(p.c_str(), kAccessList, b.data(), b.size());
  b.resize(n < 0 ? 0 : static_cast<size_t>(n));
  return b;
}

TEST_F(JobTest, OutputsNeverOpenAccess) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root, to give the inputs other owners";
  WriteFile(Path("probe"), {1});
  const bool lists = ::setxattr(Path("probe").c_str(), kAccessList, kGroupShutOutList.data(),
                                kGroupShutOutList.size(), 0) == 0;
  struct Case {
    const char* name;
    mode_t mode;
    uid_t uid;
    gid_t gid;
    bool mayChown;  // the job runs with the capability to give files away
    mode_t wantMode;
    uid_t wantUid;
    gid_t wantGid;
    bool list = false;      // the input has kGroupShutOutList
    bool wantList = false;  // the output has it too
  } const cases[] = {
      {"set-user-ID and set-group-ID program", 06755, 0, 0, true, 0755, 0, 0},
      {"sticky bit", 01644, 0, 0, true, 0644, 0, 0},
      {"another user's file, as root", 0640, 1234, 5678, true, 0640, 1234, 5678},
      {"a group that cannot be kept", 0640, 0, 5678, false, 0600, 0, 0},
      {"a group that cannot be kept, readable by all", 0664, 0, 5678, false, 0604, 0, 0},
      {"a group that cannot be kept, shut out by its bits", 0604, 0, 5678, false, 0600, 0, 0},
      {"an owner that cannot be kept, shut out by its bits", 0044, 1234, 0, false, 0000, 0, 0},
      // The mode says 0640, but the owning group may not read: the list goes with the output.
      {"an access control list", 0640, 1234, 5678, true, 0640, 1234, 5678, true, true},
      {"an access control list where the group cannot be kept", 0640, 0, 5678, false, 0600, 0, 0, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.list && !lists) {
      ADD_FAILURE() << "this file system takes no access control lists; the case is not covered";
      continue;
    }
    const fs::path d = dir_ / (std::string("case") + std::to_string(&c - cases));
    fs::create_directory(d);
    WriteFile(d / "a.txt", Text(2000));
    ASSERT_EQ(::chown((d / "a.txt").c_str(), c.uid, c.gid), 0);
    ASSERT_EQ(::chmod((d / "a.txt").c_str(), c.mode), 0);
    if (c.list) {
      ASSERT_EQ(::setxattr((d / "a.txt").c_str(), kAccessList, kGroupShutOutList.data(), kGroupShutOutList.size(), 0),
                0);
    }
    Request r;
    {
      // Without the capability to give files away, root is an ordinary user in group 0.
      const ObeyingPermissions obeying(c.mayChown ? 0u : 1u << CAP_CHOWN);
      r = Run(d / "a.txt");
    }
    ASSERT_EQ(r.State(), kStateCompressed) << RequestReasonText(r);
    struct stat st {};
    ASSERT_EQ(::stat((d / "a.zdx").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, c.wantMode);
    EXPECT_EQ(st.st_uid, c.wantUid);
    EXPECT_EQ(st.st_gid, c.wantGid);
    EXPECT_EQ(AccessListOf(d / "a.zdx") == kGroupShutOutList, c.wantList);
  }

  const mode_t mask = ::umask(027);
  Pipe pipe(Text(100));
  JobOptions options;
  options.inputFd = pipe.ReadEnd();
  options.direction = JobDirection::Compress;
  const std::string named = Path("stream.zdx").string();
  options.outputPath = named.c_str();
  EXPECT_EQ(Run(Path("(stdin)"), options).State(), kStateCompressed);
  ::umask(mask);
  struct stat st {};
  ASSERT_EQ(::stat(named.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
}

// -dcf: an input that is not a container at all is copied through as it is, as `gzip -dcf` does;
// a damaged container is still an error.
TEST_F(JobTest, PassThroughCopiesWhatIsNotAContainer) {
  const Bytes plain = Text(3 * zdx::kChunkSize + 5);
  WriteFile(Path("plain.txt"), plain);
  WriteFile(Path("tiny"), {'Z', 'D'});
  WriteFile(Path("empty"), {});
  for (const char* name : {"plain.txt", "tiny", "empty"}) {
    SCOPED_TRACE(name);
    std::FILE* out = std::tmpfile();
    JobOptions options;
    options.direction = JobDirection::Expand;
    options.outputStream = out;
    options.passThrough = true;
    const Request r = Run(Path(name), options);
    EXPECT_EQ(r.State(), kStateExpanded) << RequestReasonText(r);
    const Bytes want = ReadFile(Path(name));
    EXPECT_EQ(r.DstSize(), want.size());
    std::rewind(out);
    Bytes got(want.size() + 1);
    got.resize(std::fread(got.data(), 1, got.size(), out));
    EXPECT_TRUE(got == want);
    std::fclose(out);
  }
}

// --rm: the input goes once its output is complete and on the disk, and only if its name still
// leads to the file that was read; a failed job keeps it.
TEST_F(JobTest, RemoveInputOnlyAfterACompleteOutput) {
  WriteFile(Path("a.txt"), Text(3000));
  JobOptions options;
  options.removeInput = true;
  EXPECT_EQ(Run(Path("a.txt"), options).State(), kStateCompressed);
  EXPECT_EQ(Entries(dir_), std::vector<std::string>{"a.zdx"});
  const Request back = Run(Path("a.zdx"), options);
  EXPECT_EQ(back.State(), kStateExpanded) << RequestReasonText(back);
  EXPECT_EQ(Entries(dir_), std::vector<std::string>{"a.txt"});
  EXPECT_TRUE(ReadFile(Path("a.txt")) == Text(3000));

  WriteFile(Path("b.zdx"), {'Z', 'D', 'X', '1', 0});
  EXPECT_EQ(Run(Path("b.zdx"), options).State(), kStateError);
  EXPECT_TRUE(fs::exists(Path("b.zdx")));

  // A symbolic link given as the input is kept, and says why; so is the file it leads to.
  fs::create_directory(Path("sub"));
  WriteFile(Path("sub/real.txt"), Text(3000));
  fs::create_symlink("real.txt", Path("sub/link.txt"));
  const Request linked = Run(Path("sub/link.txt"), options);
  EXPECT_EQ(linked.State(), kStateError);
  EXPECT_EQ(RequestReasonText(linked), "cannot remove input: Too many levels of symbolic links");
  EXPECT_EQ(Entries(Path("sub")), (std::vector<std::string>{"link.txt", "link.zdx", "real.txt"}));
}

}  // namespace
