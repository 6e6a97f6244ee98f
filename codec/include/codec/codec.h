// The block codec: turns a byte source into a compressed stream and back.
//
// Bytes come in only through a Source and go out only through a Sink, each over a chunk buffer
// of kChunkSize bytes that the caller owns:
// - the codec takes source bytes from the chunk one by one and calls Refill exactly when it has
//   taken the chunk's last byte (even when that byte is the source's last), never earlier;
// - it puts output bytes into the sink's chunk and calls Flush exactly when the chunk is full.
//   The last, partly filled chunk stays in the sink (pending()) for the caller to Drain.
// Both hooks are thus called once per chunk, never per byte, and a job may count its progress
// and look for a stop request there. A hook that fails returns false: the call then stops at the
// next block boundary at the latest and returns CodecError::Io.
//
// Each call is self-contained: it obtains its work memory on entry and releases it before it
// returns, whatever the outcome, and keeps no state between calls but the cursors of its Source
// and Sink, so a caller may expand one stream after another from one Source. Calls on different
// Source and Sink objects may run at the same time on different threads. Nothing throws.
//
// The stream format is described in docs/format.md.
#pragma once

#include <cstdint>

namespace zdx {

// Every byte of a job passes through two chunk buffers of this size. It is a multiple of 2, 3
// and 4, so no filter sample ever straddles two chunks.
inline constexpr uint32_t kChunkSize = 0x30000;  // 196,608

// Why a codec call failed.
enum class CodecError : uint8_t {
  None,      // success
  NoMemory,  // work memory was refused: at the start, before anything was written, or, on
             // adversarial input, when a sort's pending ranges or a coded block outgrew theirs
  Damaged,   // the stream is not a valid stream (bad marker, table, code, size or checksum)
  Io,        // a Refill or Flush failed
};

class ChunkBridge;

// Where a codec call takes its bytes from. The caller derives from it, owns the chunk buffer
// and fills it: with the first chunk before the first call, and on each Refill.
class Source {
 public:
  Source(const Source&) = delete;
  Source& operator=(const Source&) = delete;

  // Bytes the source holds in all; a call takes none beyond them.
  uint64_t length() const { return length_; }
  // Sets the length, before a call or from Refill (a stream of unknown length that has ended:
  // taken() plus the bytes the last chunk holds).
  void SetLength(uint64_t length) { length_ = length; }
  // Bytes taken so far, by every call and TakeByte together.
  uint64_t taken() const { return taken_; }

  // Takes the next byte between calls, as the codec takes it (a container's header after a
  // stream): 0..255, or -1 once length() bytes have been taken. Refills exactly as the codec
  // does; a failed Refill is for the caller's Refill to record.
  int TakeByte();

 protected:
  // `chunk`: kChunkSize bytes, or fewer where the whole source fits (at least `length` then).
  explicit Source(unsigned char* chunk, uint64_t length = 0) : chunk_(chunk), length_(length) {}
  ~Source() = default;

 private:
  // Puts the next chunk of the source into `chunk` (the buffer given at construction): whole
  // chunks but for the last. False when it cannot.
  virtual bool Refill(unsigned char* chunk) = 0;

  friend class ChunkBridge;
  unsigned char* chunk_;
  uint32_t used_ = 0;  // bytes of the chunk taken
  uint64_t taken_ = 0;
  uint64_t length_;
};

// Where a codec call puts its bytes. The caller derives from it and owns the chunk buffer.
class Sink {
 public:
  Sink(const Sink&) = delete;
  Sink& operator=(const Sink&) = delete;

  // Bytes waiting in the chunk: put in and not flushed yet.
  uint32_t pending() const { return pending_; }
  // Bytes put in so far, by every call, flushed or pending.
  uint64_t total() const { return total_; }
  // Extract puts no byte beyond the first `limit` of total() (it still checksums them).
  void SetLimit(uint64_t limit) { limit_ = limit; }

  // Hands the pending bytes to Flush now, if there are any: the last, partly filled chunk after
  // a call. False when Flush fails.
  bool Drain();

 protected:
  explicit Sink(unsigned char* chunk) : chunk_(chunk) {}
  ~Sink() = default;

 private:
  // Takes bytes[0..n) away: the chunk given at construction, full when the codec calls it. The
  // bytes may be changed in place. False when it cannot.
  virtual bool Flush(unsigned char* bytes, uint32_t n) = 0;

  friend class ChunkBridge;
  unsigned char* chunk_;
  uint32_t pending_ = 0;
  uint64_t total_ = 0;
  uint64_t limit_ = UINT64_MAX;
};

// `threads`: how many threads a call may use (0: one per core; 1: none but the caller's). The
// bytes put out are the same for any count. Compress then sorts and codes several blocks at
// once, each in its own work memory (about 6.6 MB per thread); Extract decodes the next block
// while the current one is put out (about 3.6 MB more). Refills and flushes stay in order, but
// a parallel Extract refills on a thread of its own while it flushes on the calling thread, so
// the Source and the Sink must not share state unguarded.

// Compresses the source, from its next byte up to length(), into one stream.
// Returns None when the complete stream was produced. NoMemory when the work memory (about
// 6.6 MB) was refused, before anything was written; Io when a hook failed: the compressor then
// stops at the next block boundary at the latest, leaving an incomplete stream.
// Cost: about 6.6 MB of heap (more only for the sort's pending ranges on adversarial blocks)
// plus 52 KB of stack; time roughly linear in the input, with a bounded first sorting attempt
// per block and an unbounded second one on very repetitive blocks.
CodecError Compress(Source& in, Sink& out, unsigned threads = 1);

// Expands one stream starting at the source's next byte, checking every block checksum and the
// combined checksum. Output beyond the sink's limit is dropped; a stream holding fewer bytes
// still succeeds, so the caller compares total() with the size it expects.
// Returns None when the end marker was reached with every checksum good; NoMemory (about
// 4.5 MB), Damaged or Io otherwise. Corrupt or hostile input never makes it read or write out of
// bounds or loop without consuming input; the bytes of the blocks before the failing one, and of
// the failing block up to the failure, have already been put out. A stream that ends early is
// read on as 1-bits and fails at the next marker or checksum. Bytes after the stream's last byte
// are never taken: the source's next byte is the one after the stream.
// Cost: about 4.5 MB of heap plus 70 KB of stack; time linear in the output.
CodecError Extract(Source& in, Sink& out, unsigned threads = 1);

// Reads one stream up to its end marker as Extract does, decoding every block's tables and
// symbols, but puts nothing out and checks no checksum: where a stream ends, so that a listing
// can find the container after it at about a third of the cost of expanding. Returns None at the
// end marker; NoMemory (about 4.5 MB), Damaged or Io otherwise. Bytes after the stream are never
// taken.
CodecError ScanStream(Source& in);

}  // namespace zdx
