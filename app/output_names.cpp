/*
 * Works out where a job's result can go: the name derived from the input (a compressed name for a
 * plain file, an expanded name for a container, read from its header), that name moved into
 * another folder, and numbered variants probed against the file system until one is free. Paths
 * stay as raw bytes and go straight to the C library.
 */
#include "app/output_names.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "jobs/container.h"

JobError DerivedOutput(const QByteArray& input, QByteArray* output) {
  std::string name;
  if (!IsContainerPath(input.constData())) {
    ContainerHeader header;
    if (JobError e = MakeCompressedName(input.constData(), name, header); e != JobError::None) return e;
  } else {
    std::FILE* f = std::fopen(input.constData(), "rb");
    if (!f) return JobError::OpenInput;
    ContainerHeader header;
    const JobError read = ReadHeader(f, header);
    // The file is closed before the read's result is checked, so a failed header read does not
    // leave it open.
    std::fclose(f);
    if (read != JobError::None) return read;
    if (JobError e = MakeExpandedName(input.constData(), header, name); e != JobError::None) return e;
  }
  *output = QByteArray(name.data(), static_cast<qsizetype>(name.size()));
  return JobError::None;
}

QByteArray InFolder(const QByteArray& folder, const QByteArray& path) {
  const qsizetype slash = path.lastIndexOf('/');
  const QByteArray name = slash < 0 ? path : path.mid(slash + 1);
  // A folder already ending in '/' gets no second one: "/out/" and "/out" both give "/out/b.zdx".
  return folder.endsWith('/') ? folder + name : folder + '/' + name;
}

QByteArray NumberedName(const QByteArray& path, int n) {
  const qsizetype slash = path.lastIndexOf('/');
  const qsizetype dot = path.lastIndexOf('.');
  // Only the file name's own last '.', and not one that starts the name (a hidden file).
  const bool extension = dot > slash + 1;
  const QByteArray number = " (" + QByteArray::number(n) + ')';
  return extension ? path.left(dot) + number + path.mid(dot) : path + number;
}

QByteArray FreeNumberedName(const QByteArray& path, const std::function<bool(const QByteArray&)>& taken) {
  // Tries n from 2 to 1000, at most 999 names, asking `taken` first. A name is free only when
  // lstat fails with ENOENT, so any other failure, such as a denied permission, passes over the
  // name too; lstat also sees a dangling symbolic link, which stat would report as absent.
  for (int n = 2; n <= 1000; ++n) {
    const QByteArray name = NumberedName(path, n);
    if (taken && taken(name)) continue;
    struct stat st;
    if (::lstat(name.constData(), &st) != 0 && errno == ENOENT) return name;
  }
  return {};
}
