// Arbitrary file bytes as a container given to the jobs, in a scratch folder: the check that
// `zdx -t` runs, the listing that `zdx -l` prints, and an expansion allowed to replace an existing
// target. Besides the sanitizers' checks, what users count on must hold on every input:
//   - the check writes nothing;
//   - a failed expansion leaves no temporary file and an existing target as it was;
//   - a successful one leaves exactly its target, of the size its headers give together;
//   - the input is never changed, and nothing beside the scratch folder is created or changed;
//   - the check, the listing and the expansion agree on what the file is.
// Any breach aborts, after a line on standard error saying which.
#include <dirent.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "cli/listing.h"
#include "codec/codec.h"
#include "jobs/container.h"
#include "jobs/process.h"
#include "jobs/requests.h"
#include "support/engine_threads.h"
#include "support/xlock.h"

namespace {

using Bytes = std::vector<uint8_t>;

[[noreturn]] void Fail(const char* what, const std::string& detail = {}) {
  std::fprintf(stderr, "zdx_fuzz_job: %s%s%s\n", what, detail.empty() ? "" : ": ", detail.c_str());
  std::abort();
}

// What a pre-existing target holds before the expansion runs.
constexpr char kKnownBytes[] = "bytes that were here before the job\n";

bool WriteFile(const std::string& path, const uint8_t* data, size_t size) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  const bool ok = std::fwrite(data, 1, size, f) == size;
  return std::fclose(f) == 0 && ok;
}

bool ReadFile(const std::string& path, Bytes& out) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return false;
  out.clear();
  uint8_t buf[1 << 14];
  size_t got;
  while ((got = std::fread(buf, 1, sizeof buf, f)) > 0) out.insert(out.end(), buf, buf + got);
  const bool ok = !std::ferror(f);
  std::fclose(f);
  return ok;
}

// The names in a folder, with what lstat says of each (its type, size, inode and times).
struct Entry {
  mode_t mode;
  off_t size;
  ino_t ino;
  timespec mtim;
  timespec ctim;
  bool operator==(const Entry& o) const {
    return mode == o.mode && size == o.size && ino == o.ino && mtim.tv_sec == o.mtim.tv_sec &&
           mtim.tv_nsec == o.mtim.tv_nsec && ctim.tv_sec == o.ctim.tv_sec && ctim.tv_nsec == o.ctim.tv_nsec;
  }
};
using Listing = std::map<std::string, Entry>;

Listing List(const std::string& dir) {
  Listing out;
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) Fail("cannot read the folder", dir);
  while (const dirent* e = ::readdir(d)) {
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
    struct stat st {};
    if (::lstat((dir + "/" + e->d_name).c_str(), &st) != 0) Fail("cannot lstat", dir + "/" + e->d_name);
    out[e->d_name] = {st.st_mode, st.st_size, st.st_ino, st.st_mtim, st.st_ctim};
  }
  ::closedir(d);
  return out;
}

std::string Names(const Listing& l) {
  std::string s;
  for (const auto& [name, e] : l) s += "'" + name + "' ";
  return s;
}

// The fuzzing session's folders, made once per process: a private parent holding the scratch
// folder, where every job runs, and a sentinel file beside it.
struct Session {
  std::string parent;
  std::string scratch;
  std::string sentinel;
  std::string input;  // scratch/in.zdx
  Listing parentBefore;
  struct stat parentStat {};
  Bytes sentinelBytes;
  ChunkBuffers buffers;
  CStructArray requests{sizeof(Request), 16};
  CXLock lock;

  Session() {
    const char* tmp = std::getenv("TMPDIR");
    std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/zdx-fuzz-job-XXXXXX";
    if (::mkdtemp(tmpl.data()) == nullptr) Fail("cannot make the session's folder", tmpl);
    parent = tmpl;
    scratch = parent + "/scratch";
    sentinel = parent + "/beside";
    input = scratch + "/in.zdx";
    if (::mkdir(scratch.c_str(), 0700) != 0) Fail("cannot make the scratch folder", scratch);
    const char kSentinel[] = "a file beside the scratch folder\n";
    sentinelBytes.assign(kSentinel, kSentinel + sizeof kSentinel - 1);
    if (!WriteFile(sentinel, sentinelBytes.data(), sentinelBytes.size())) Fail("cannot write", sentinel);
    if (!lock.Create()) Fail("cannot create the lock");
    parentBefore = ParentListing();
    if (::stat(parent.c_str(), &parentStat) != 0) Fail("cannot stat", parent);
    // One thread (the jobs' default): the job's own steps are what this target explores; the
    // threaded expander is compared with the one-thread path by zdx_fuzz_extract.
    if (!buffers.Allocate()) Fail("cannot allocate the chunk buffers");
  }

  ~Session() {
    Empty();
    ::rmdir(scratch.c_str());
    ::unlink(sentinel.c_str());
    ::rmdir(parent.c_str());
  }

  // The parent's entries, without the scratch folder's times (which every job changes).
  Listing ParentListing() const {
    Listing l = List(parent);
    auto it = l.find("scratch");
    if (it != l.end()) it->second.mtim = it->second.ctim = {};
    return l;
  }

  void Empty() {
    for (const auto& [name, e] : List(scratch)) {
      const std::string p = scratch + "/" + name;
      if (S_ISDIR(e.mode) ? ::rmdir(p.c_str()) != 0 : ::unlink(p.c_str()) != 0) Fail("cannot remove", p);
    }
  }

  Request Run(const JobOptions& options) {
    Request r;
    r.szPath.Assign(input.c_str());
    requests.Clear();
    if (requests.Insert(0, 1, &r) != 1) Fail("cannot queue a request");
    Process(&requests, 0, &lock, nullptr, options, buffers);
    const Request out = *requests.At<Request>(0);
    requests.Clear();
    return out;
  }

  // Only what this process can see cheaply: the parent folder's own times and its entries
  // (names, types, sizes, inodes, times), and the sentinel's bytes. A file written anywhere
  // else in the file system would not be noticed here; the job's names all come from the
  // input's path and the header's extension, which can only name files in the scratch folder.
  void CheckOutside() const {
    if (ParentListing() != parentBefore) Fail("the scratch folder's parent changed", Names(ParentListing()));
    struct stat st {};
    if (::stat(parent.c_str(), &st) != 0 || st.st_mtim.tv_sec != parentStat.st_mtim.tv_sec ||
        st.st_mtim.tv_nsec != parentStat.st_mtim.tv_nsec)
      Fail("the scratch folder's parent was written");
    Bytes now;
    if (!ReadFile(sentinel, now) || now != sentinelBytes) Fail("the file beside the scratch folder changed");
  }
};

Session& TheSession() {
  static Session s;
  return s;
}

bool Succeeded(const Request& r) { return r.State() == kStateExpanded; }

// The scratch folder must hold exactly these names, the input with its bytes.
void CheckScratch(const Session& s, const std::vector<std::string>& names, const uint8_t* data, size_t size,
                  const char* after) {
  const Listing l = List(s.scratch);
  bool same = l.size() == names.size();
  for (const std::string& n : names) same = same && l.count(n) == 1;
  if (!same) Fail(after, "the scratch folder holds " + Names(l));
  Bytes in;
  if (!ReadFile(s.input, in) || in != Bytes(data, data + size)) Fail(after, "the input changed");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Session& s = TheSession();
  s.Empty();
  if (!WriteFile(s.input, data, size)) Fail("cannot write", s.input);

  // What the header says, read directly.
  ContainerHeader header;
  JobError headerError = JobError::NotContainer;
  if (std::FILE* f = std::fopen(s.input.c_str(), "rb")) {
    headerError = ReadHeader(f, header);
    std::fclose(f);
  }

  // (a) The check: nothing written, whatever the bytes.
  JobOptions check;
  check.verifyOnly = true;
  const Request checked = s.Run(check);
  if (!Succeeded(checked) && checked.State() != kStateError) Fail("the check ended in an unexpected state");
  if (Succeeded(checked) != (checked.Reason() == static_cast<int32_t>(JobError::None))) Fail("check: reason");
  if (headerError != JobError::None && checked.Reason() != static_cast<int32_t>(headerError))
    Fail("the check's reason differs from the header's");
  if (Succeeded(checked) && checked.DstSize() < header.nSize) Fail("the check's size is less than the header's");
  CheckScratch(s, {"in.zdx"}, data, size, "after the check");

  // (b) The listing: the same verdict on the first header; where the check passed, every
  // container found and their sizes summed as the check summed them, and a line for the file.
  uint64_t bytes = 0;
  const ContainerList listed =
      zdx::cli::ReadListing(s.input.c_str(), [&](const ContainerEntry& c, uint64_t) { bytes += c.bytes; });
  if (headerError != JobError::None && listed.failure.e != headerError) {
    Fail("the listing's reason differs from the header's");
  }
  // A header that reads starts a listing that either finds that container or fails on its stream.
  if (headerError == JobError::None && listed.containers == 0 && listed.failure.e == JobError::None) {
    Fail("the listing found no container");
  }
  if (listed.containers > 0) {
    if (listed.fileSize != size || listed.first.nSize != header.nSize || listed.first.nFilterMode != header.nFilterMode ||
        std::strcmp(listed.first.szExt, header.szExt) != 0)
      Fail("the listing read another header");
    const std::string line = zdx::cli::ListFileLine(listed, s.input.c_str());
    if (line.empty() || line.back() != '\n' || line.find(s.input) == std::string::npos) Fail("the listing's line");
  }
  if (Succeeded(checked)) {
    if (listed.failure.e != JobError::None) Fail("the listing fails a file that the check passed");
    if (listed.totalSize != checked.DstSize()) Fail("the listing's total differs from the check's");
    if (bytes != size) Fail("the listing's containers do not make up the file");
  }
  CheckScratch(s, {"in.zdx"}, data, size, "after the listing");

  // (c) The expansion, allowed to replace its target, which exists with known bytes beforehand.
  std::string target;
  std::string targetName;  // empty: no target named, or it is the input itself
  bool preCreated = false;
  if (headerError == JobError::None && MakeExpandedName(s.input.c_str(), header, target) == JobError::None &&
      s.input != target) {
    targetName = target.substr(s.scratch.size() + 1);
    preCreated = WriteFile(target, reinterpret_cast<const uint8_t*>(kKnownBytes), sizeof kKnownBytes - 1);
    if (!preCreated) ::unlink(target.c_str());  // a name the folder does not take, most likely
  }
  JobOptions expand;
  expand.replace = true;
  const Request expanded = s.Run(expand);
  if (!Succeeded(expanded) && expanded.State() != kStateError) Fail("the expansion ended in an unexpected state");
  if (Succeeded(expanded)) {
    if (targetName.empty()) Fail("an expansion succeeded without a target of its own");
    struct stat st {};
    if (::lstat(target.c_str(), &st) != 0 || !S_ISREG(st.st_mode) ||
        static_cast<uint64_t>(st.st_size) != expanded.DstSize())
      Fail("the target's size differs from the job's");
    if (expanded.DstSize() != checked.DstSize()) Fail("the expansion's size differs from the check's");
    CheckScratch(s, {"in.zdx", targetName}, data, size, "after a successful expansion");
  } else {
    std::vector<std::string> names = {"in.zdx"};
    if (preCreated) {
      names.push_back(targetName);
      Bytes now;
      if (!ReadFile(target, now) || now != Bytes(kKnownBytes, kKnownBytes + sizeof kKnownBytes - 1))
        Fail("a failed expansion changed the existing target");
    }
    CheckScratch(s, names, data, size, "after a failed expansion");
  }
  // With a target of its own that the folder takes, the expansion must come to the check's verdict.
  if (preCreated && expanded.Reason() != checked.Reason()) {
    Fail("the expansion and the check disagree",
         std::to_string(expanded.Reason()) + " against " + std::to_string(checked.Reason()));
  }
  s.CheckOutside();
  return 0;
}
