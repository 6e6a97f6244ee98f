// The names a result can take besides the one beside its input: the same name in a folder of the
// user's choosing, and a numbered name ("report (2).zdx") that keeps an existing file. Paths are
// the file system's bytes.
#pragma once

#include <QByteArray>

#include <functional>

#include "jobs/errors.h"

// The output a job makes of `input` beside it: "a/b.txt" -> "a/b.zdx"; a .zdx file's is named by
// the extension stored in its header ("a/b.zdx" -> "a/b.txt"), which is read here.
JobError DerivedOutput(const QByteArray& input, QByteArray* output);

// `path`'s file name in `folder` ("/in/b.zdx", "/out" -> "/out/b.zdx").
QByteArray InFolder(const QByteArray& folder, const QByteArray& path);

// `path` with " (n)" before the extension of its file name: "a/report.zdx" -> "a/report (2).zdx",
// "a/notes" -> "a/notes (2)", "a/.profile" -> "a/.profile (2)", "a.d/b" -> "a.d/b (2)".
QByteArray NumberedName(const QByteArray& path, int n);

// The first of NumberedName(path, 2), (path, 3), ... that no file has (nor `taken` says is
// spoken for); empty when none of the first thousand is free.
QByteArray FreeNumberedName(const QByteArray& path, const std::function<bool(const QByteArray&)>& taken = {});
