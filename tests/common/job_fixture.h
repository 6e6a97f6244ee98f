// Runs jobs on files of a fresh folder, with a private request array, lock and mailbox.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "codec/codec.h"
#include "jobs/process.h"
#include "jobs/mailbox.h"
#include "jobs/requests.h"

namespace zdx::test {

inline void WriteFile(const std::filesystem::path& p, const std::vector<unsigned char>& b) {
  std::ofstream f(p, std::ios::binary);
  f.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

// Every file in the folder and below it, hidden ones included, by path relative to it, sorted.
inline std::vector<std::string> FilesBelow(const std::filesystem::path& d) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::recursive_directory_iterator(d)) {
    if (!e.is_directory()) names.push_back(std::filesystem::relative(e.path(), d).string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

class JobFixture : public testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/zdx-jobs-XXXXXX";
    dir_ = mkdtemp(tmpl);
    ASSERT_TRUE(lock_.Create());
    ASSERT_TRUE(buffers_.Allocate());
    // Nobody takes posts here unless a test says so: a dead mailbox lets every post return.
    status_.bQuit = true;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::filesystem::path Path(const std::string& name) const { return dir_ / name; }

  // Queues `path` and runs its job; returns the finished request.
  Request Run(const std::filesystem::path& path, JobOptions options = {}, uint32_t queuedSize = 0) {
    Request r;
    r.szPath.Assign(path.c_str());
    r.nSrcSize = queuedSize;
    const long index = requests_.nCount;
    EXPECT_EQ(requests_.Insert(index, 1, &r), 1);
    Process(&requests_, index, &lock_, &status_, options, buffers_);
    return *requests_.At<Request>(index);
  }

  std::filesystem::path dir_;
  ChunkBuffers buffers_;
  CStructArray requests_{sizeof(Request), 16};
  CXLock lock_;
  ProcStatus status_;
};

}  // namespace zdx::test
