/*
 * Reads and writes the container header and forms output names in both directions.
 * FindExtensionDot underlies all the name handling: IsContainerPath tests the extension it finds,
 * MakeCompressedName cuts that extension off and keeps it in the header, and MakeExpandedName puts
 * the header's extension back onto the container's stem. WriteHeader picks the magic by the size
 * and lays the fields out at the offsets from codec/format.h. ReadHeader pulls bytes one at a time
 * from a callback and checks the magic, the extension and then the mode; the FILE overload feeds
 * it with fgetc.
 */
#include "jobs/container.h"

#include <cstring>

namespace {

uint32_t LittleEndian32(const unsigned char* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

}  // namespace

// Each '/' resets the search, so only the file name counts. For "a.b/c.txt" the '.' at 1 is
// dropped at the '/' at 3 and the result is 5; "a.b/c" gives -1. ".profile" gives 0, which leaves
// an empty stem.
long FindExtensionDot(const char* path) {
  long dot = -1;
  for (long i = 0; path[i] != '\0'; ++i) {
    if (path[i] == '/') dot = -1;  // a '.' in a folder name never counts
    else if (path[i] == '.') dot = i;
  }
  return dot;
}

bool IsContainerPath(const char* path) {
  const long dot = FindExtensionDot(path);
  if (dot < 0) return false;
  const char* e = path + dot + 1;
  return (e[0] == 'z' || e[0] == 'Z') && (e[1] == 'd' || e[1] == 'D') &&
         (e[2] == 'x' || e[2] == 'X') && e[3] == '\0';
}

JobError MakeCompressedName(const char* path, std::string& out, ContainerHeader& header) {
  const size_t len = std::strlen(path);
  const long dot = FindExtensionDot(path);
  const size_t stem = dot < 0 ? len : static_cast<size_t>(dot);
  const size_t extLen = dot < 0 ? 0 : len - stem - 1;
  constexpr size_t kSuffix = 1 + sizeof(zdx::kContainerExt) - 1;  // ".zdx"
  // kSuffix is the '.' plus the extension's letters without their NUL. The >= keeps room for the
  // terminator within kPathMax.
  if (extLen > zdx::kMaxStoredExt || stem + kSuffix >= zdx::kPathMax) return JobError::NameTooLong;

  // With no dot, extLen is 0 and nothing is copied. szExt has kMaxStoredExt + 1 bytes, so the
  // check above leaves room for the NUL.
  std::memcpy(header.szExt, path + stem + (dot < 0 ? 0 : 1), extLen);
  header.szExt[extLen] = '\0';
  header.nExtLen = static_cast<uint8_t>(extLen);
  out.assign(path, stem).append(".").append(zdx::kContainerExt);
  return JobError::None;
}

JobError MakeExpandedName(const char* path, const ContainerHeader& header, std::string& out) {
  const long dot = FindExtensionDot(path);
  const size_t stem = dot < 0 ? std::strlen(path) : static_cast<size_t>(dot);
  const size_t extLen = header.nExtLen;
  // An empty stored extension adds no '.', so "a.zdx" becomes "a".
  if (stem + (extLen ? 1 + extLen : 0) >= zdx::kPathMax) return JobError::NameTooLong;
  out.assign(path, stem);
  if (extLen) out.append(".").append(header.szExt, extLen);
  return JobError::None;
}

bool WriteHeader(std::FILE* f, const ContainerHeader& h) {
  unsigned char buf[zdx::kHeaderFixedSize + zdx::kMaxStoredExt];
  const bool wide = h.nSize > UINT32_MAX;
  std::memcpy(buf, wide ? zdx::kMagicWide : zdx::kMagic, sizeof zdx::kMagic);
  buf[zdx::kHeaderExtLenOffset] = h.nExtLen;
  std::memcpy(buf + zdx::kHeaderExtOffset, h.szExt, h.nExtLen);
  unsigned char* const tail = buf + zdx::kHeaderExtOffset + h.nExtLen;
  tail[zdx::kHeaderModeOffset] = h.nFilterMode;
  // The size is stored low byte first.
  for (int i = 0; i < 4; ++i) tail[zdx::kHeaderSizeOffset + i] = static_cast<unsigned char>(h.nSize >> (8 * i));
  // The high half is 0 for "ZDX1", whose reserved word is written 0.
  for (int i = 0; i < 4; ++i) tail[zdx::kHeaderReservedOffset + i] = static_cast<unsigned char>(h.nSize >> (32 + 8 * i));
  // buf is sized for the longest extension; only the fixed part plus this header's extension is
  // written.
  const size_t n = h.HeaderSize();
  return std::fwrite(buf, 1, n, f) == n;
}

bool IsPlainExtension(const char* ext, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    const auto c = static_cast<unsigned char>(ext[i]);
    if (c == '/' || c < 0x20 || c == 0x7F) return false;  // NUL is below 0x20
  }
  return true;
}

JobError ReadHeader(HeaderByteSource next, void* context, ContainerHeader& h) {
  // Fills b[0..n) from the source; false when it ends first.
  auto take = [&](unsigned char* b, size_t n) {
    for (size_t i = 0; i < n; ++i) {
      // Any negative value ends the take, which the caller reports as a cut-short header.
      const int c = next(context);
      if (c < 0) return false;
      b[i] = static_cast<unsigned char>(c);
    }
    return true;
  };
  // This buffer covers everything before the extension: the magic and the length byte, read
  // together.
  unsigned char magic[zdx::kHeaderExtOffset];
  if (!take(magic, sizeof magic)) return JobError::NotContainer;
  const bool wide = std::memcmp(magic, zdx::kMagicWide, sizeof zdx::kMagicWide) == 0;
  if (!wide && std::memcmp(magic, zdx::kMagic, sizeof zdx::kMagic) != 0) return JobError::NotContainer;
  h.nExtLen = magic[zdx::kHeaderExtLenOffset];
  // The length is checked before the read, so that szExt holds nExtLen bytes plus the NUL.
  if (h.nExtLen > zdx::kMaxStoredExt) return JobError::NameTooLong;
  if (!take(reinterpret_cast<unsigned char*>(h.szExt), h.nExtLen)) return JobError::NotContainer;
  // The terminator is set before the check, so that a refused header still leaves szExt a C
  // string.
  h.szExt[h.nExtLen] = '\0';
  if (!IsPlainExtension(h.szExt, h.nExtLen)) return JobError::BadExtension;
  unsigned char rest[zdx::kHeaderTailSize];
  if (!take(rest, sizeof rest)) return JobError::NotContainer;
  h.nFilterMode = rest[zdx::kHeaderModeOffset];
  h.nSize = LittleEndian32(rest + zdx::kHeaderSizeOffset);
  // "ZDX1"'s reserved word may hold anything and is ignored.
  if (wide) h.nSize |= uint64_t{LittleEndian32(rest + zdx::kHeaderReservedOffset)} << 32;
  // The mode is checked before the size, so a damaged wide header with a bad mode reports
  // BadHeader.
  if (h.nFilterMode > zdx::kMaxFilterMode) return JobError::BadHeader;
  if (wide && h.nSize <= UINT32_MAX) return JobError::BadSize;
  return JobError::None;
}

JobError ReadHeader(std::FILE* f, ContainerHeader& h) {
  return ReadHeader([](void* file) { return std::fgetc(static_cast<std::FILE*>(file)); }, f, h);
}
