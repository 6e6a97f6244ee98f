// Several blocks compressed at once.
//
// The calling thread loads the blocks in order (source reads, run-length form and block checksum
// stay sequential) and hands each to a free work-area set, a worker sorts and codes the block into
// bytes of its own, and the calling thread appends those bits to the stream in block order.
// Blocks are not byte-aligned, so each coded block is made as if it started at bit 0 and joined
// bit by bit: the stream is the same as the one-thread stream.
#include <algorithm>
#include <iterator>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "internal/driver.h"
#include "internal/sort.h"
#include "internal/symbols.h"
#include "internal/tables.h"
#include "support/task_pool.h"

namespace zdx {

namespace {

// A block coded on its own, as if it started at bit 0: its whole bytes and, in `tail`, the bits
// of its last byte still pending. The bytes go into the quadrant's memory, which sorting no
// longer needs, one chunk after another; only a block coded larger than that memory (which real
// blocks never are) continues in an overflow vector.
struct CodedBlock : ChunkIO {
  unsigned char* region = nullptr;
  uint32_t nSlots = 0;     // chunks the region holds
  uint32_t nFull = 0;      // region chunks filled, in order
  std::vector<unsigned char> overflow;  // full chunks after them, all passed through the last slot
  BitWriter tail;
  bool bNoMemory = false;

  void Start(unsigned char* memory, size_t bytes) {
    region = memory;
    nSlots = static_cast<uint32_t>(bytes / kChunkSize);
    nFull = 0;
    overflow.clear();
    tail = BitWriter{};
    bNoMemory = false;
    pbuff2 = region;
    ibuff2 = 0;
    dstcur = 0;
    pfnWriteDst = &Flush;
  }
  static void Flush(ChunkIO& io) {
    auto& o = static_cast<CodedBlock&>(io);
    if (o.nFull + 1 < o.nSlots) {
      ++o.nFull;
      o.pbuff2 = o.region + size_t{o.nFull} * kChunkSize;
    } else {
      try {
        o.overflow.insert(o.overflow.end(), o.pbuff2, o.pbuff2 + kChunkSize);
      } catch (const std::bad_alloc&) {
        o.bNoMemory = true;
      }
    }
    o.ibuff2 = 0;
  }
};

struct BlockJob {
  CompressState s;
  CodedBlock out;
  uint32_t blockCRC = 0;
  int ok = 0;
  Task task;
};

// On a worker: sorts the loaded block and codes it, header included, into job.out.
void codeBlock(void* arg) {
  BlockJob& job = *static_cast<BlockJob*>(arg);
  CompressState& s = job.s;
  job.ok = doReversibleTransformation(s);
  if (!job.ok) return;
  static_assert(sizeof(uint16_t) * kQuadrantEntries >= 2 * kChunkSize);
  job.out.Start(reinterpret_cast<unsigned char*>(s.quadrant), sizeof(uint16_t) * kQuadrantEntries);
  bsSetStream(s, 1);
  writeBlockHeader(s, job.out, job.blockCRC);
  moveToFrontCodeAndSend(s, job.out);
  job.out.tail = s;
  if (job.out.bNoMemory) {
    s.error = CodecError::NoMemory;
    job.ok = 0;
  }
}

// On the calling thread: appends a coded block's bits to the stream.
void appendBlock(BitWriter& w, ChunkIO& io, const CodedBlock& b) {
  bsPutBytes(w, io, b.region, size_t{b.nFull} * kChunkSize);
  bsPutBytes(w, io, b.overflow.data(), b.overflow.size());
  bsPutBytes(w, io, b.pbuff2, b.ibuff2);
  bsPutPendingOf(w, io, b.tail);
}

// Hands the block `from` has loaded to `to`, whose block buffer `from` takes in exchange.
void takeLoadedBlock(CompressState& to, CompressState& from) {
  std::swap(to.blockX, from.blockX);
  std::swap(to.block, from.block);
  to.last = from.last;
  std::copy(std::begin(from.inUse), std::end(from.inUse), std::begin(to.inUse));
}

// The work-area sets, obtained together so that a refusal leaves nothing behind, and the block
// buffer of `ahead`, which loads the next block while every set is busy. When a set comes free,
// the loaded buffer and the set's buffer trade places, so a worker never waits for a load.
struct JobSet {
  std::unique_ptr<BlockJob[]> jobs;
  unsigned n = 0;
  CompressState ahead;
  ~JobSet() { Release(); }
  void Release() {
    for (unsigned i = 0; i < n; ++i) FreeAll(jobs[i].s);
    FreeAll(ahead);
    jobs.reset();
    n = 0;
  }
  bool Obtain(unsigned count, const CompressState& w) {
    ahead.pfnAlloc = w.pfnAlloc;
    ahead.pfnFree = w.pfnFree;
    ahead.blockX = static_cast<unsigned char*>(ahead.pfnAlloc(sizeof(unsigned char) * kBlockBufferSize));
    if (ahead.blockX == nullptr) return false;
    ahead.block = ahead.blockX + 1;
    jobs.reset(new (std::nothrow) BlockJob[count]);
    if (!jobs) return false;
    for (n = 0; n < count; ++n) {
      jobs[n].s.pfnAlloc = w.pfnAlloc;
      jobs[n].s.pfnFree = w.pfnFree;
      if (!allocateCompressStructures(jobs[n].s)) return false;
      jobs[n].task.run = &codeBlock;
      jobs[n].task.arg = &jobs[n];
    }
    return true;
  }
};

}  // namespace

int compressParallel(CompressState& w, ChunkIO& io, unsigned threads) {
  io.b_unget = false;
  w.error = CodecError::None;
  JobSet set;
  if (!set.Obtain(threads, w)) {
    set.Release();
    return Compress(w, io);  // one set may still be had
  }
  TaskPool pool(threads);

  bsSetStream(w, 1);
  w.combinedCRC = 0;
  uint64_t loaded = 0;  // blocks handed to the workers
  uint64_t joined = 0;  // blocks appended to the stream
  bool failed = false;
  auto joinOldest = [&] {
    BlockJob& job = set.jobs[joined++ % threads];
    pool.Wait(job.task);
    if (failed || io.bFailed) return;  // after a failed write, as on one thread: nothing more
    if (!job.ok) {
      failed = true;
      w.error = job.s.error;
      return;
    }
    appendBlock(w, io, job.out);
  };

  CompressState& ahead = set.ahead;
  while (!failed && !io.bFailed) {
    initialiseCRC(ahead.globalCrc);
    loadAndRLEsource(ahead, io);
    if (io.bFailed || ahead.last == -1) break;
    if (loaded - joined == threads) {
      joinOldest();
      if (failed || io.bFailed) break;
    }
    BlockJob& job = set.jobs[loaded % threads];
    takeLoadedBlock(job.s, ahead);
    job.blockCRC = getFinalCRC(ahead.globalCrc);
    w.combinedCRC = combineCRC(w.combinedCRC, job.blockCRC);
    pool.Submit(job.task);
    ++loaded;
  }
  while (joined < loaded) joinOldest();  // every worker is done with its set before it is freed
  if (failed) return 0;
  return finishStream(w, io);
}

}  // namespace zdx
