// The block sort alone, for changes too small for whole-run timings on a shared machine:
//   sort_bench INPUT [REPEATS]
// Loads every block of INPUT as compression does, then sorts each block REPEATS times (default
// 10), each time from the block as loaded, and prints the sum over the blocks of each one's
// shortest sort. Another process taking the cache or the core lengthens some sorts of a block but
// rarely all of them, so the least of a few repeats is steady where the mean is not.
#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "bench/file_io.h"
#include "internal/driver.h"
#include "internal/sort.h"
#include "internal/state.h"
#include "internal/tables.h"
#include "internal/transport.h"

namespace {

struct Block {
  std::vector<unsigned char> bytes;
  std::array<bool, 256> inUse;
};

}  // namespace

int main(int argc, char** argv) {
  const int repeats = argc == 3 ? std::atoi(argv[2]) : 10;
  if ((argc != 2 && argc != 3) || repeats < 1) {
    std::fprintf(stderr, "usage: %s INPUT [REPEATS]\n", argv[0]);
    return 2;
  }
  FILE* in = std::fopen(argv[1], "rb");
  if (in == nullptr) {
    std::fprintf(stderr, "sort_bench: cannot open %s\n", argv[1]);
    return 1;
  }
  const long size = bench::FileSize(in);
  if (size < 0) {
    std::fprintf(stderr, "sort_bench: %s has no usable size\n", argv[1]);
    std::fclose(in);
    return 1;
  }

  zdx::CompressState s;
  if (zdx::allocateCompressStructures(s) != 1) {
    std::fprintf(stderr, "sort_bench: out of memory\n");
    return 1;
  }
  std::unique_ptr<unsigned char[]> buff1(new unsigned char[zdx::kChunkSize]);
  bench::FileSource source(in, static_cast<uint64_t>(size), buff1.get());
  bool bFailed = !source.Load();
  std::vector<Block> blocks;
  {
    zdx::ChunkBridge io(source, nullptr, 1);  // the blocks are loaded as the compressor loads them
    for (;;) {
      zdx::initialiseCRC(s.globalCrc);
      zdx::loadAndRLEsource(s, io);
      if (io.bFailed || s.last == -1) break;
      Block b;
      b.bytes.assign(s.block, s.block + s.last + 1);
      std::copy(s.inUse, s.inUse + 256, b.inUse.begin());
      blocks.push_back(std::move(b));
    }
    bFailed = bFailed || io.bFailed;
  }
  std::fclose(in);
  if (bFailed) {
    std::fprintf(stderr, "sort_bench: cannot read %s\n", argv[1]);
    zdx::FreeAll(s);
    return 1;
  }

  using Clock = std::chrono::steady_clock;
  std::vector<Clock::duration> best(blocks.size(), Clock::duration::max());
  int randomised = 0;
  for (int r = 0; r < repeats; ++r) {
    for (size_t k = 0; k < blocks.size(); ++k) {
      const Block& b = blocks[k];
      std::memcpy(s.block, b.bytes.data(), b.bytes.size());
      s.last = static_cast<int32_t>(b.bytes.size()) - 1;
      std::copy(b.inUse.begin(), b.inUse.end(), s.inUse);
      const auto t0 = Clock::now();
      const int ok = zdx::doReversibleTransformation(s);
      const auto t1 = Clock::now();
      if (!ok) {
        std::fprintf(stderr, "sort_bench: the sort failed\n");
        zdx::FreeAll(s);
        return 1;
      }
      best[k] = std::min(best[k], t1 - t0);
      if (r == 0 && s.blockRandomised) ++randomised;
    }
  }
  zdx::FreeAll(s);

  Clock::duration total{};
  for (const auto& t : best) total += t;
  std::printf("%zu blocks (%d randomised), least of %d sorts each: %.3f s in all\n", blocks.size(),
              randomised, repeats, std::chrono::duration<double>(total).count());
  return 0;
}
