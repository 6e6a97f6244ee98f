// zdx's runner with several files at once: the outputs are the bytes one job after another
// writes, a name two inputs would share goes to the first of them only, and every job's thread
// is joined before the run returns, however the jobs' ends fall between the runner's steps.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "cli/run.h"
#include "jobs/tempfiles.h"

namespace {

namespace fs = std::filesystem;

std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteAll(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

class RunFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("zdx_run_files." + std::to_string(::getpid()));
    fs::remove_all(root_);
    fs::create_directories(root_ / "one");
    fs::create_directories(root_ / "many");
  }
  void TearDown() override { fs::remove_all(root_); }

  // The same inputs in both folders; returns the paths in `folder`, in order.
  std::vector<std::string> Inputs(const char* folder) {
    std::vector<std::string> paths;
    for (int i = 0; i < 24; ++i) {
      std::string text;
      for (int line = 0; line < 40 + i * 13; ++line) text += "line " + std::to_string(line * (i + 3)) + " of file\n";
      // Two inputs of one name but their extension: only the first may make "f3.zdx".
      const std::string name = i == 4 ? "f3.md" : "f" + std::to_string(i) + ".txt";
      WriteAll(root_ / folder / name, text);
      paths.push_back((root_ / folder / name).string());
    }
    paths.insert(paths.begin() + 7, (root_ / folder / "missing.txt").string());
    return paths;
  }

  fs::path root_;
};

TEST_F(RunFilesTest, SeveralAtOnceMakeTheBytesOfOneAfterAnother) {
  TempFileList temps;
  zdx::cli::Options one;
  one.quiet = true;
  one.threads = 1;
  zdx::cli::Options many = one;
  many.threads = 4;

  const zdx::cli::RunResult first = zdx::cli::RunFiles(Inputs("one"), one, temps);
  EXPECT_FALSE(first.allOk) << "the missing file and the second f3 fail";
  // Many runs of small jobs, so that jobs end at every point of the runner's loop.
  const std::vector<std::string> inputs = Inputs("many");
  for (int round = 0; round < 20; ++round) {
    for (const auto& entry : fs::directory_iterator(root_ / "many")) {
      if (entry.path().extension() == ".zdx") fs::remove(entry.path());
    }
    const zdx::cli::RunResult result = zdx::cli::RunFiles(inputs, many, temps);
    EXPECT_FALSE(result.allOk);
  }
  int outputs = 0;
  for (const auto& entry : fs::directory_iterator(root_ / "one")) {
    if (entry.path().extension() != ".zdx") continue;
    ++outputs;
    SCOPED_TRACE(entry.path().filename().string());
    EXPECT_EQ(ReadAll(root_ / "many" / entry.path().filename()), ReadAll(entry.path()));
  }
  EXPECT_EQ(outputs, 23);
  EXPECT_NE(ReadAll(root_ / "many" / "f3.zdx").size(), 0u);
}

}  // namespace
