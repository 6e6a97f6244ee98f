// The status line at the foot of the main window and the list of files that were not added.
// Both are plain text that the keyboard reaches and a screen reader reads; nothing here opens
// a dialog. Main thread only.
#pragma once

#include <QByteArray>
#include <QString>

#include "app/services.h"

// The status line (a label at the window's foot, reached with Tab) and the list of refused
// files (hidden while it is empty), both in the form.
inline constexpr char kStatusLineName[] = "statusLine";
inline constexpr char kNoticeListName[] = "noticeList";

// Finds the status line and the notices in wndMain, once, and sets them up; the functions below
// act on what it found. kStatusControlNotFound when the form lacks the line.
Status InitStatusLine();

// Shows `text` in the status line (an empty text clears it).
void ShowStatusLine(const QString& text);
// What the status line shows now.
QString StatusLineText();

// Names a file that was not added and why: a line "name: reason" in the list of notices, which
// shows itself, and in the status line. The status line says it at once; the list takes the
// notices of one pass of the event loop together, at the next pass, and scrolls to the last.
void NoteRefusedFile(const QByteArray& path, const QString& reason);
// Names `count` files that were not added, all for one reason, in one notice: "N more files:
// reason".
void NoteRefusedFiles(int count, const QString& reason);
// The notices so far, oldest first (those not in the list yet among them).
QStringList Notices();

// The text a user sees for a path of the file system's bytes: decoded as the file system's
// encoding, with a replacement character for bytes that do not decode.
QString DisplayPath(const QByteArray& path);
