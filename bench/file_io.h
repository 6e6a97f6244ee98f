// The chunk transport of the benchmark tools: a job's two chunk buffers filled from and emptied
// into plain files, as a real job does with its own files.
#pragma once

#include <cstdio>

#include "codec/chunkio.h"

namespace bench {

struct FileIO : ChunkIO {
  FILE* in = nullptr;
  FILE* out = nullptr;

  static void ReadSrc(ChunkIO& io) {
    auto& f = static_cast<FileIO&>(io);
    // A short read is the end of the file; only an error fails.
    if (std::fread(f.pbuff1, 1, zdx::kChunkSize, f.in) < zdx::kChunkSize && std::ferror(f.in)) f.bFailed = true;
    f.ibuff1 = 0;
  }
  static void WriteDst(ChunkIO& io) {
    auto& f = static_cast<FileIO&>(io);
    if (f.ibuff2 > 0 && std::fwrite(f.pbuff2, 1, f.ibuff2, f.out) != f.ibuff2) f.bFailed = true;
    f.ibuff2 = 0;
  }
};

// The size of an open file, read back to its start; -1 when it has none (a pipe).
inline long FileSize(FILE* f) {
  if (std::fseek(f, 0, SEEK_END) != 0) return -1;
  const long n = std::ftell(f);
  std::rewind(f);
  return n;
}

}  // namespace bench
