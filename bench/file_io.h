// The codec's source and sink for the benchmark tools: a job's two chunk buffers filled from and
// emptied into plain files, as a real job does with its own files.
#pragma once

#include <cstdint>
#include <cstdio>

#include "codec/codec.h"

namespace bench {

// `length` bytes of `f` through `chunk` (kChunkSize bytes).
class FileSource : public zdx::Source {
 public:
  FileSource(FILE* f, uint64_t length, unsigned char* chunk) : Source(chunk, length), f_(f), chunk_(chunk) {}
  // Reads the next chunk: the first before a call, the others when the codec asks.
  bool Load() {
    // A short read is the end of the file; only an error fails.
    return std::fread(chunk_, 1, zdx::kChunkSize, f_) == zdx::kChunkSize || !std::ferror(f_);
  }

 private:
  bool Refill(unsigned char* /*chunk*/) override { return Load(); }

  FILE* f_;
  unsigned char* chunk_;
};

// Into `f` through `chunk` (kChunkSize bytes).
class FileSink : public zdx::Sink {
 public:
  FileSink(FILE* f, unsigned char* chunk) : Sink(chunk), f_(f) {}

 private:
  bool Flush(unsigned char* bytes, uint32_t n) override { return std::fwrite(bytes, 1, n, f_) == n; }

  FILE* f_;
};

// The size of an open file, read back to its start; -1 when it has none (a pipe).
inline long FileSize(FILE* f) {
  if (std::fseek(f, 0, SEEK_END) != 0) return -1;
  const long n = std::ftell(f);
  std::rewind(f);
  return n;
}

}  // namespace bench
