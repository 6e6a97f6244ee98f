// Another process's bytes into the hand-over reader, as the open window reads them from its
// socket: whatever they are, the reader stays in bounds and every path it takes keeps the rules;
// fed in pieces of any size it comes to the verdict it comes to fed whole; and the writer's
// message for what it took reads back to the same paths. The same bytes cut at each NUL are also
// written as a message and read back.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "app/handover.h"

namespace {

// The reader's verdict on `bytes` fed in pieces whose sizes come from `seed`.
HandOverMessage ReadInPieces(std::string_view bytes, uint32_t seed) {
  HandOverMessage message;
  HandOverReader reader;
  HandOverReader::Step step = HandOverReader::Step::More;
  size_t at = 0;
  while (at < bytes.size() && step != HandOverReader::Step::Refused) {
    seed = seed * 1103515245u + 12345u;
    // Mostly short pieces, which cut every field, and now and then a long one.
    const size_t want = (seed >> 16) % 8 == 0 ? (seed >> 8) % 70000 + 1 : (seed >> 16) % 13 + 1;
    const size_t n = want < bytes.size() - at ? want : bytes.size() - at;
    step = reader.Feed(bytes.data() + at, n, &message.paths);
    at += n;
  }
  if (step != HandOverReader::Step::Done) {
    message.paths.clear();
    message.pszReason =
        step == HandOverReader::Step::Refused ? reader.Reason() : "the message ends early";
  }
  return message;
}

bool SameVerdict(const HandOverMessage& a, const HandOverMessage& b) {
  if ((a.pszReason == nullptr) != (b.pszReason == nullptr)) return false;
  if (a.pszReason && std::strcmp(a.pszReason, b.pszReason) != 0) return false;
  return a.paths == b.paths;
}

void ReadsBack(const std::vector<std::string>& paths) {
  const HandOverMessage again = ReadHandOverMessage(HandOverMessageFor(paths));
  if (again.pszReason != nullptr || again.paths != paths) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const HandOverMessage whole = ReadHandOverMessage(bytes);
  if (whole.pszReason != nullptr && !whole.paths.empty()) std::abort();
  for (const std::string& path : whole.paths) {
    if (!FitsHandOver(path)) std::abort();
  }
  uint32_t seed = static_cast<uint32_t>(size);
  for (size_t i = 0; i < size && i < 4; ++i) seed = seed << 8 | data[i];
  if (!SameVerdict(ReadInPieces(bytes, seed), whole)) std::abort();
  if (whole.pszReason == nullptr) ReadsBack(whole.paths);

  std::vector<std::string> cut;
  for (size_t start = 0; start < size;) {
    size_t end = bytes.find('\0', start);
    if (end == std::string_view::npos) end = size;
    const std::string_view path = bytes.substr(start, end - start);
    if (FitsHandOver(path)) cut.emplace_back(path);
    start = end + 1;
  }
  ReadsBack(cut);
  return 0;
}
