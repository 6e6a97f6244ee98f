// The golden containers of tests/data pin the output bytes: a job compresses each input into
// exactly its golden container and expands the container back into exactly the input, on one,
// two and three threads; each damaged container fails with its own reason and leaves nothing.
//
// With ZDX_REGENERATE_GOLDEN=1 in the environment the tests write the files instead, from a
// one-thread job, and then check them as usual (see tests/data/README.md).
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "codec/codec.h"
#include "codec/format.h"
#include "codec/codec_test_util.h"
#include "common/golden_inputs.h"
#include "common/job_fixture.h"
#include "jobs/errors.h"
#include "jobs/requests.h"

namespace fs = std::filesystem;

namespace {

using zdx::test::Bytes;
using zdx::test::GoldenCase;
using zdx::test::ReadFile;
using zdx::test::WriteFile;

const fs::path kDataDir = ZDX_TEST_DATA_DIR;
constexpr unsigned kThreadCounts[] = {1, 2, 3};

bool Regenerating() {
  const char* v = std::getenv("ZDX_REGENERATE_GOLDEN");
  return v != nullptr && std::string(v) == "1";
}

class GoldenTest : public zdx::test::JobFixture {
 protected:
  // Runs the job of `path` on `threads` threads.
  Request RunOn(const fs::path& path, unsigned threads) {
    JobOptions options;
    options.threads = threads;
    return Run(path, options);
  }

  // A fresh subfolder of the test's folder.
  fs::path Folder(const std::string& name) {
    const fs::path p = Path(name);
    fs::remove_all(p);
    fs::create_directory(p);
    return p;
  }

  // The names in folder `d`.
  static std::vector<std::string> Entries(const fs::path& d) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(d)) names.push_back(e.path().filename());
    return names;
  }
};

std::string InputName(const GoldenCase& c) {
  return fs::path(c.file).replace_extension(".bin").string();
}

// Header size of a container whose stored extension is "bin", and where its fields start.
constexpr size_t kExtLen = 3;
constexpr size_t kHeaderSize = zdx::kHeaderFixedSize + kExtLen;
constexpr size_t kModeAt = zdx::kHeaderExtOffset + kExtLen + zdx::kHeaderModeOffset;
constexpr size_t kSizeAt = zdx::kHeaderExtOffset + kExtLen + zdx::kHeaderSizeOffset;

class GoldenFiles : public GoldenTest, public testing::WithParamInterface<GoldenCase> {};

TEST_P(GoldenFiles, CompressAndExpandGiveTheGoldenBytesOnEveryThreadCount) {
  const GoldenCase& c = GetParam();
  const Bytes input = c.make();
  const fs::path golden = kDataDir / c.file;

  if (Regenerating()) {
    const fs::path dir = Folder("regenerate");
    WriteFile(dir / InputName(c), input);
    ASSERT_EQ(RunOn(dir / InputName(c), 1).State(), kStateCompressed);
    fs::copy_file(dir / c.file, golden, fs::copy_options::overwrite_existing);
  }
  const Bytes expected = ReadFile(golden);
  ASSERT_GT(expected.size(), kHeaderSize) << golden << " is missing";

  // What the file is meant to cover.
  EXPECT_EQ(expected[kModeAt], c.mode) << "filter mode";
  const Bytes stream(expected.begin() + kHeaderSize, expected.end());
  const std::vector<int> flags = zdx::test::RandomisedFlags(stream);
  EXPECT_EQ(flags.size(), c.nBlocks) << "blocks";
  EXPECT_EQ(std::count(flags.begin(), flags.end(), 1) > 0, c.randomised) << "randomised block";

  for (unsigned n : kThreadCounts) {
    const fs::path in = Folder("compress");
    WriteFile(in / InputName(c), input);
    const Request r = RunOn(in / InputName(c), n);
    ASSERT_EQ(r.State(), kStateCompressed) << n << " threads";
    EXPECT_TRUE(ReadFile(in / c.file) == expected) << c.file << " differs on " << n << " threads";

    const fs::path out = Folder("expand");
    fs::copy_file(golden, out / c.file);
    const Request x = RunOn(out / c.file, n);
    ASSERT_EQ(x.State(), kStateExpanded) << n << " threads";
    EXPECT_TRUE(ReadFile(out / InputName(c)) == input) << c.file << " expands wrongly on " << n << " threads";
  }
}

INSTANTIATE_TEST_SUITE_P(Golden, GoldenFiles, testing::ValuesIn(zdx::test::kGoldenCases),
                         [](const auto& info) {
                           std::string n = fs::path(info.param.file).stem().string();
                           for (char& ch : n) if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           return n;
                         });

// A damaged container: how it is made from small_text.zdx, and why its expansion must fail.
struct Damage {
  const char* file;
  std::function<void(Bytes&)> apply;
  JobError reason;
};

void PrintTo(const Damage& d, std::ostream* os) { *os << d.file; }

const Damage kDamages[] = {
    {"bad_magic.zdx", [](Bytes& b) { b[0] = 'X'; }, JobError::NotContainer},
    {"cut_header.zdx", [](Bytes& b) { b.erase(b.begin() + 10, b.end()); }, JobError::NotContainer},
    {"bad_filter_mode.zdx", [](Bytes& b) { b[kModeAt] = 6; }, JobError::BadHeader},
    // The block checksum follows the first block marker, byte-aligned.
    {"bad_block_crc.zdx", [](Bytes& b) { b[kHeaderSize + 6] ^= 0x01; }, JobError::Damaged},
    // The last 4 bytes but the final one hold only the combined checksum (up to 7 bits pad).
    {"bad_stream_crc.zdx", [](Bytes& b) { b[b.size() - 3] ^= 0x01; }, JobError::Damaged},
    {"truncated_stream.zdx", [](Bytes& b) { b.erase(b.end() - 64, b.end()); }, JobError::Damaged},
    {"size_mismatch.zdx", [](Bytes& b) { ++b[kSizeAt]; }, JobError::SizeMismatch},
};

class DamagedFiles : public GoldenTest, public testing::WithParamInterface<Damage> {};

TEST_P(DamagedFiles, FailForTheirReasonAndLeaveNothingOnEveryThreadCount) {
  const Damage& d = GetParam();
  const fs::path damaged = kDataDir / d.file;
  if (Regenerating()) {
    Bytes b = ReadFile(kDataDir / "small_text.zdx");
    ASSERT_GT(b.size(), 64u + kHeaderSize);
    d.apply(b);
    WriteFile(damaged, b);
  }
  ASSERT_TRUE(fs::exists(damaged)) << damaged << " is missing";
  for (unsigned n : kThreadCounts) {
    const fs::path dir = Folder("expand");
    fs::copy_file(damaged, dir / d.file);
    const Request r = RunOn(dir / d.file, n);
    EXPECT_EQ(r.State(), kStateError) << n << " threads";
    EXPECT_EQ(static_cast<JobError>(r.Reason()), d.reason)
        << JobErrorText(static_cast<JobError>(r.Reason())) << " on " << n << " threads";
    EXPECT_EQ(Entries(dir), std::vector<std::string>{d.file}) << n << " threads";
  }
}

INSTANTIATE_TEST_SUITE_P(Golden, DamagedFiles, testing::ValuesIn(kDamages), [](const auto& info) {
  std::string n = fs::path(info.param.file).stem().string();
  for (char& ch : n) if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
  return n;
});

}  // namespace
