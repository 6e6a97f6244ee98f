// The codec's boundary: Source and Sink, and the public calls, each over a ChunkBridge.
#include "codec/codec.h"
#include "internal/driver.h"
#include "internal/transport.h"

namespace zdx {

int Source::TakeByte() {
  if (taken_ >= length_) return -1;
  const int c = chunk_[used_];
  ++taken_;
  if (++used_ == kChunkSize) {  // eager refill, even after the last byte, as in the codec
    (void)Refill(chunk_);
    used_ = 0;
  }
  return c;
}

bool Sink::Drain() {
  if (pending_ == 0) return true;
  const bool ok = Flush(chunk_, pending_);
  pending_ = 0;
  return ok;
}

ChunkBridge::ChunkBridge(Source& in, Sink* out, unsigned threads) : in_(in), out_(out) {
  pbuff1 = in.chunk_;
  ibuff1 = in.used_;
  srccur = in.taken_;
  srclen = in.length_;
  if (out != nullptr) {
    pbuff2 = out->chunk_;
    ibuff2 = out->pending_;
    dstcur = out->total_;
    dstlen = out->limit_;
  }
  this->threads = threads;
  pfnReadSrc = &ChunkBridge::Refill;
  pfnWriteDst = &ChunkBridge::Flush;
}

ChunkBridge::~ChunkBridge() {
  in_.used_ = ibuff1;
  in_.taken_ = srccur;
  in_.length_ = srclen;
  if (out_ != nullptr) {
    out_->pending_ = ibuff2;
    out_->total_ = dstcur;
  }
}

void ChunkBridge::Refill(ChunkIO& io) {
  auto& b = static_cast<ChunkBridge&>(io);
  Source& in = b.in_;
  in.used_ = b.ibuff1;
  in.taken_ = b.srccur;
  in.length_ = b.srclen;
  if (!in.Refill(in.chunk_)) b.bFailed = true;
  in.used_ = 0;
  b.ibuff1 = 0;
  b.srclen = in.length_;
}

void ChunkBridge::Flush(ChunkIO& io) {
  auto& b = static_cast<ChunkBridge&>(io);
  Sink& out = *b.out_;
  out.pending_ = b.ibuff2;
  out.total_ = b.dstcur;
  if (!out.Drain()) b.bFailed = true;
  b.ibuff2 = 0;
  b.dstlen = out.limit_;
}

namespace {

// A call's outcome from the internal entry points' 1 or 0 and the reason they give.
CodecError Outcome(int ok, CodecError why) {
  if (ok == 1) return CodecError::None;
  return why == CodecError::None ? CodecError::Damaged : why;  // never a failure without a reason
}

}  // namespace

CodecError Compress(Source& in, Sink& out, unsigned threads) {
  CodecError why = CodecError::None;
  ChunkBridge io(in, &out, threads);
  const int ok = compressChunks(io, &why);
  return Outcome(ok, why);
}

CodecError Extract(Source& in, Sink& out, unsigned threads) {
  CodecError why = CodecError::None;
  ChunkBridge io(in, &out, threads);
  const int ok = extractChunks(io, &why);
  return Outcome(ok, why);
}

CodecError ScanStream(Source& in) {
  CodecError why = CodecError::None;
  ChunkBridge io(in, nullptr, 1);
  const int ok = scanChunks(io, &why);
  return Outcome(ok, why);
}

}  // namespace zdx
