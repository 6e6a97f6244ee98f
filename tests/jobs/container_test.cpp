// Direction test, output naming in both directions, and the header bytes.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "jobs/container.h"

namespace {

// Each row gives an input path, whether IsContainerPath takes it for a container, and, when it
// does not, the name and stored extension that MakeCompressedName must give.
struct NameCase {
  std::string input;
  bool container;          // expanded rather than compressed
  std::string compressed;  // output when compressed ("" for a container)
  std::string ext;         // stored extension when compressed
};

// The longest extension a header stores: NamesThatDoNotFitFail shows that 128 characters give
// NameTooLong.
const std::string kExt127(127, 'e');

// The extension is whatever follows the last dot of the final path component. A dot in a folder
// name ("dir.zdx/file") neither marks a container nor gives an extension. The container test
// ignores case but wants exactly "zdx", so "a.zdxx" and "a.zd" are compressed. A trailing dot
// gives an empty extension, and the dot is dropped from the output.
const NameCase kNames[] = {
    {"a.txt", false, "a.zdx", "txt"},
    {"a.b.c", false, "a.b.zdx", "c"},
    {"a", false, "a.zdx", ""},
    {"a.", false, "a.zdx", ""},
    {"a.zdx", true, "", ""},
    {"a.ZDX", true, "", ""},
    {"a.Zdx", true, "", ""},
    {"a.zdxx", false, "a.zdx", "zdxx"},
    {"a.zd", false, "a.zdx", "zd"},
    {"dir.d/file", false, "dir.d/file.zdx", ""},
    {"dir.zdx/file", false, "dir.zdx/file.zdx", ""},
    {"dir.d/file.txt", false, "dir.d/file.zdx", "txt"},
    {"a." + kExt127, false, "a.zdx", kExt127},
};

// Containers skip naming, since MakeCompressedName is only checked for inputs that get compressed.
TEST(Naming, DirectionAndCompressedName) {
  for (const NameCase& c : kNames) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(IsContainerPath(c.input.c_str()), c.container);
    if (c.container) continue;
    std::string out;
    ContainerHeader h;
    ASSERT_EQ(MakeCompressedName(c.input.c_str(), out, h), JobError::None);
    EXPECT_EQ(out, c.compressed);
    // The stored text and its length byte must agree, because the header writes that byte before
    // the text.
    EXPECT_EQ(std::string(h.szExt), c.ext);
    EXPECT_EQ(h.nExtLen, c.ext.size());
  }
}

// The container's own extension, in any case, is replaced by the stored one. An empty stored
// extension leaves no dot, and an empty stem ("x/.zdx") with "bashrc" gives a hidden file.
TEST(Naming, ExpandedNameAddsTheStoredExtension) {
  struct {
    const char* container;
    const char* ext;
    const char* output;
  } const cases[] = {
      {"a.zdx", "txt", "a.txt"}, {"a.zdx", "", "a"}, {"dir.d/a.ZDX", "c", "dir.d/a.c"}, {"x/.zdx", "bashrc", "x/.bashrc"}};
  for (const auto& c : cases) {
    ContainerHeader h;
    std::strcpy(h.szExt, c.ext);
    // The header is filled by hand here, not by MakeCompressedName, so its length must be set to
    // match szExt.
    h.nExtLen = static_cast<uint8_t>(std::strlen(c.ext));
    std::string out;
    ASSERT_EQ(MakeExpandedName(c.container, h, out), JobError::None);
    EXPECT_EQ(out, c.output);
  }
}

// Only the system's own limit on a path counts (PATH_MAX, terminator included), and the stored
// extension's 127 characters: a path of 260 bytes or more, the old host's buffer, is an ordinary
// path.
TEST(Naming, NamesThatDoNotFitFail) {
  std::string out;
  ContainerHeader h;
  // 128 characters is one past the stored limit, so this fails however short the rest of the path
  // is.
  const std::string longExt = "a." + std::string(128, 'e');
  EXPECT_EQ(MakeCompressedName(longExt.c_str(), out, h), JobError::NameTooLong);
  std::string deep;  // a short name 30 folders down
  for (int i = 0; i < 30; ++i) deep += "folder-" + std::to_string(i % 10) + "/";
  deep += "notes.txt";
  // Over 260 bytes yet well under the system limit, so it must be named normally, with "txt"
  // swapped for "zdx".
  ASSERT_GT(deep.size(), 260u);
  ASSERT_EQ(MakeCompressedName(deep.c_str(), out, h), JobError::None);
  EXPECT_EQ(out, deep.substr(0, deep.size() - 3) + "zdx");

  // Worked numbers: fitsStem (most - 4) plus ".txt" is exactly `most` characters, and the ".zdx"
  // output is the same length. longStem is one longer, so its output would need most + 1
  // characters.
  const size_t most = zdx::kPathMax - 1;  // characters of the longest path the system takes
  const std::string fitsStem(most - 4, 's'), longStem(most - 3, 's');
  EXPECT_EQ(MakeCompressedName((fitsStem + ".txt").c_str(), out, h), JobError::None);
  EXPECT_EQ(out.size(), most);
  EXPECT_EQ(MakeCompressedName((longStem + ".txt").c_str(), out, h), JobError::NameTooLong);

  ContainerHeader ext;
  std::memset(ext.szExt, 'e', 127);
  ext.nExtLen = 127;
  // For expansion the output is the stem, a dot and 127 characters. fits gives (most - 128) + 1 +
  // 127 = most, and tooLong gives one more.
  const std::string fits(most - 128, 'c'), tooLong(most - 127, 'c');
  EXPECT_EQ(MakeExpandedName((fits + ".zdx").c_str(), ext, out), JobError::None);
  EXPECT_EQ(out.size(), most);
  EXPECT_EQ(MakeExpandedName((tooLong + ".zdx").c_str(), ext, out), JobError::NameTooLong);
}

// The header is written to a temporary file and read back using the file position after writing as
// the length, so the result is exactly the header's bytes.
std::vector<unsigned char> HeaderBytes(const ContainerHeader& h) {
  std::FILE* f = std::tmpfile();
  EXPECT_TRUE(WriteHeader(f, h));
  std::vector<unsigned char> out(static_cast<size_t>(std::ftell(f)));
  std::rewind(f);
  EXPECT_EQ(std::fread(out.data(), 1, out.size(), f), out.size());
  std::fclose(f);
  return out;
}

TEST(Header, LayoutWithAndWithoutExtension) {
  ContainerHeader txt;
  std::string path;
  ASSERT_EQ(MakeCompressedName("a.txt", path, txt), JobError::None);
  txt.nFilterMode = 5;
  txt.nSize = 0x01020304;
  // The layout is a 4-byte magic, a length byte, the extension, a filter mode byte, a 4-byte size
  // with the low byte first, and a zero 4-byte reserved word: 4+1+3+1+4+4 = 17. With no extension
  // it is 14.
  const std::vector<unsigned char> want17 = {'Z', 'D', 'X', '1', 3, 't', 'x', 't', 5, 4, 3, 2, 1, 0, 0, 0, 0};
  EXPECT_EQ(HeaderBytes(txt), want17);
  EXPECT_EQ(txt.HeaderSize(), 17u);

  ContainerHeader none;
  ASSERT_EQ(MakeCompressedName("a", path, none), JobError::None);
  none.nFilterMode = 1;
  none.nSize = 7;
  const std::vector<unsigned char> want14 = {'Z', 'D', 'X', '1', 0, 1, 7, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(HeaderBytes(none), want14);
}

// ReadHeader sees these bytes from the start of a temporary file, and its verdict is returned.
JobError Read(const std::vector<unsigned char>& bytes, ContainerHeader& h) {
  std::FILE* f = std::tmpfile();
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::rewind(f);
  const JobError e = ReadHeader(f, h);
  std::fclose(f);
  return e;
}

// Input that ends before any field it needs gives NotContainer, and a filter mode above 5 gives
// BadHeader. Under magic '2' the reserved word must be nonzero, so the size is at least 4 GiB;
// otherwise the result is BadSize. Slash, NUL, control bytes and DEL are refused in an extension,
// but bytes above 0x7F pass. A length byte of 128 gives NameTooLong even with nothing after it.
TEST(Header, ReaderChecks) {
  struct {
    const char* name;
    std::vector<unsigned char> bytes;
    JobError want;
  } const cases[] = {
      {"valid, reserved word ignored", {'Z', 'D', 'X', '1', 1, 'c', 0, 9, 0, 0, 0, 0xAA, 0xBB, 0xCC, 0xDD}, JobError::None},
      {"wrong magic", {'Z', 'D', 'X', '3', 0, 1, 0, 0, 0, 0, 0, 0, 0, 0}, JobError::NotContainer},
      {"wide header, size of 4 GiB", {'Z', 'D', 'X', '2', 0, 1, 0, 0, 0, 0, 1, 0, 0, 0}, JobError::None},
      {"wide header, size under 4 GiB", {'Z', 'D', 'X', '2', 0, 1, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0},
       JobError::BadSize},
      {"wide header cut short", {'Z', 'D', 'X', '2', 0, 1, 0, 0, 0, 0, 1, 0, 0}, JobError::NotContainer},
      {"wide header, filter mode 6", {'Z', 'D', 'X', '2', 0, 6, 0, 0, 0, 0, 1, 0, 0, 0}, JobError::BadHeader},
      {"shorter than the magic", {'Z', 'D'}, JobError::NotContainer},
      {"extension cut short", {'Z', 'D', 'X', '1', 5, 'a', 'b'}, JobError::NotContainer},
      {"reserved word cut short", {'Z', 'D', 'X', '1', 0, 1, 0, 0, 0, 0, 0, 0}, JobError::NotContainer},
      {"filter mode 6", {'Z', 'D', 'X', '1', 0, 6, 0, 0, 0, 0, 0, 0, 0, 0}, JobError::BadHeader},
      {"extension with a slash", {'Z', 'D', 'X', '1', 4, '.', '.', '/', 'x', 1, 0, 0, 0, 0, 0, 0, 0, 0},
       JobError::BadExtension},
      {"extension with a NUL", {'Z', 'D', 'X', '1', 2, 'a', 0, 1, 0, 0, 0, 0, 0, 0, 0, 0}, JobError::BadExtension},
      // A stored extension reaches terminals (`zdx -l`, messages): no escape sequence gets in.
      {"extension with an escape", {'Z', 'D', 'X', '1', 3, 0x1B, ']', '0', 1, 0, 0, 0, 0, 0, 0, 0, 0},
       JobError::BadExtension},
      {"extension with a newline", {'Z', 'D', 'X', '1', 2, 'a', '\n', 1, 0, 0, 0, 0, 0, 0, 0, 0}, JobError::BadExtension},
      {"extension with DEL", {'Z', 'D', 'X', '1', 2, 'a', 0x7F, 1, 0, 0, 0, 0, 0, 0, 0, 0}, JobError::BadExtension},
      {"extension in UTF-8", {'Z', 'D', 'X', '1', 2, 0xC3, 0xA9, 1, 0, 0, 0, 0, 0, 0, 0, 0}, JobError::None},
      {"extension longer than 127", {'Z', 'D', 'X', '1', 128}, JobError::NameTooLong},
  };
  for (const auto& c : cases) {
    ContainerHeader h;
    EXPECT_EQ(Read(c.bytes, h), c.want) << c.name;
  }
  // The first case is read again to check its fields: under magic '1' the nonzero reserved bytes
  // leave the size at 9.
  ContainerHeader h;
  ASSERT_EQ(Read(cases[0].bytes, h), JobError::None);
  EXPECT_STREQ(h.szExt, "c");
  EXPECT_EQ(h.nFilterMode, 0);  // 0 is accepted and undoes no filter
  EXPECT_EQ(h.nSize, 9u);
}

// Sizes under 4 GiB keep the first magic and a zero reserved word, byte for byte as before;
// from 4 GiB on the second magic carries the high half in that word. Each reads back whole.
TEST(Header, SizeChoosesTheMagicAndReadsBackWhole) {
  // Example: 5,000,000,000 = 0x1_2A05F200, so the low word is written as 00 F2 05 2A and the high
  // word as 01 00 00 00. 0xFFFFFFFF is the largest size that keeps magic '1'.
  struct {
    uint64_t size;
    char magic;
    std::vector<unsigned char> sizeAndReserved;  // the 8 bytes after the filter mode
  } const cases[] = {
      {0, '1', {0, 0, 0, 0, 0, 0, 0, 0}},
      {0xFFFFFFFF, '1', {0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0}},
      {uint64_t{1} << 32, '2', {0, 0, 0, 0, 1, 0, 0, 0}},
      {5'000'000'000, '2', {0x00, 0xF2, 0x05, 0x2A, 1, 0, 0, 0}},
      {UINT64_MAX, '2', {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    ContainerHeader h;
    std::string path;
    ASSERT_EQ(MakeCompressedName("disk.img", path, h), JobError::None);
    h.nFilterMode = 1;
    h.nSize = c.size;
    // The expected prefix is the magic, the extension length 3, "img", then filter mode 1.
    std::vector<unsigned char> want = {'Z', 'D', 'X', static_cast<unsigned char>(c.magic), 3, 'i', 'm', 'g', 1};
    want.insert(want.end(), c.sizeAndReserved.begin(), c.sizeAndReserved.end());
    const std::vector<unsigned char> bytes = HeaderBytes(h);
    EXPECT_EQ(bytes, want);
    ContainerHeader back;
    ASSERT_EQ(Read(bytes, back), JobError::None);
    EXPECT_EQ(back.nSize, c.size);
    EXPECT_STREQ(back.szExt, "img");
  }
}

}  // namespace
