// The .zdx container: its header, the test that picks a job's direction, and how output names
// are formed in both directions.
//
// Layout (offsets from the file's start; L = length of the stored extension):
//   0  "ZDX1"   5+L  filter mode (1..5 written; 0..5 read)
//   4  L        6+L  uncompressed size, 32-bit little-endian
//   5  ext      10+L reserved, written 0, ignored when read
//   14+L the compressed stream
// An input of 4 GiB or more is written with "ZDX2" instead, the only difference: its reserved
// word holds the size's high 32 bits. A reader that knows only "ZDX1" refuses such a file as
// not a container rather than taking the low half of its size.
//
// Names: only the file name's own last '.' counts, never a '.' in a folder name.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "codec/format.h"
#include "jobs/errors.h"
#include "support/paths.h"

struct ContainerHeader {
  char szExt[zdx::kMaxStoredExt + 1] = {};  // stored extension, NUL-terminated
  uint8_t nExtLen = 0;
  uint8_t nFilterMode = 0;
  uint64_t nSize = 0;  // uncompressed size
  uint32_t HeaderSize() const { return zdx::kHeaderFixedSize + nExtLen; }
};

// The index of the last '.' of the file name in `path` (after its last '/'), or -1.
long FindExtensionDot(const char* path);

// True when the file name's extension is "zdx" in any letter case.
bool IsContainerPath(const char* path);

// Compression naming: a/b.txt -> a/b.zdx with stored extension "txt"; a -> a.zdx with "".
// Fails with NameTooLong when the extension is longer than kMaxStoredExt, or the output's path
// longer than the system takes (kPathMax).
JobError MakeCompressedName(const char* path, std::string& out, ContainerHeader& header);

// Expansion naming: a.zdx with stored extension "txt" -> a.txt; with "" -> a. NameTooLong when
// the output's path is longer than the system takes.
JobError MakeExpandedName(const char* path, const ContainerHeader& header, std::string& out);

// Writes the 14 + L header bytes, with "ZDX2" when nSize needs more than 32 bits; false on a
// short write.
bool WriteHeader(std::FILE* f, const ContainerHeader& header);

// Where ReadHeader takes its bytes: a callable that returns the next byte (0..255), or -1 at the
// end of the input.
using HeaderByteSource = int (*)(void* context);

// Reads and checks a header. NotContainer for a missing magic or a short read, NameTooLong for a
// stored extension longer than its buffer, BadExtension for one holding '/', NUL or a control
// character (it is spliced into a path, and names reach terminals), BadHeader for a filter mode
// above 5, BadSize for a "ZDX2" header whose size would fit "ZDX1" (no writer makes one).
JobError ReadHeader(HeaderByteSource next, void* context, ContainerHeader& header);

// The same, from a file.
JobError ReadHeader(std::FILE* f, ContainerHeader& header);

// True when a stored extension is a plain name: no '/', no NUL and no control character.
bool IsPlainExtension(const char* ext, size_t n);
