// File intake: every file reaches the queue through AddNewFile, whether it was given on the
// command line or by the desktop (open-documents), dropped on the list, or chosen with
// "Add Files…". All of it runs on the main thread.
#pragma once

#include <QByteArray>
#include <QList>
#include <QStringList>

#include "app/services.h"

class QAbstractItemView;
class QMimeData;

// Queues the file at `path` (the file system's bytes, NUL-terminated, UTF-8 or not): appends a
// request in the state "Wait" to g_requests, adds its row to the list and signals the worker,
// all under g_lock, so the worker never sees a request without its row. With `bReplace` the job
// may replace an existing target (the user asked for it); otherwise it ends in "Exists". Returns
// 1 when queued, else 0 with nothing queued and the file named with its reason in the notices
// (NoteRefusedFile):
// - the path does not fit a request's path field (259 bytes and the terminator);
// - the file cannot be opened for reading (with the system's words), is a folder or not a
//   regular file, or is empty;
// - intake is closed (the application is shutting down);
// - the list refuses the row: the appended request is removed again before the lock is
//   released, and the worker is not signalled.
// An empty path is ignored. The same file given twice is queued twice.
int AddNewFile(const char* path, bool bReplace = false);

// The desktop's open-documents request: each path, in order, through AddNewFile (results
// ignored). Returns kNoErr. Files are queued in batches, one per pass of the event loop, each
// of up to 1,000 files and 50 ms: the first batch before this returns, the rest in later passes,
// behind which any later handover (documents, a drop, the dialog) waits its turn, so the order is
// always the order given.
Status OpenDocumentsAE(const QStringList& paths);
// The same for paths given as the file system's bytes (the command line's own), which keeps
// names that are not valid UTF-8.
Status OpenDocumentPaths(const QList<QByteArray>& paths);

// Whether the drag holds a local file that is not a folder; folders are told by the file
// system, not by the URL's spelling. The files are not opened here.
bool ListAcceptDragCallback(const QMimeData* drag);
// Queues every local file of the drop, in the drop's order, as OpenDocumentPaths does, and
// names every other item with its reason (a folder among them as intake reaches it). True when
// the drop holds a file that is not a folder.
bool ListReceiveDragCallback(const QMimeData* drag);

// Lets the user choose one or several files in a dialog, window-modal on wndMain, and queues
// them in the order the dialog gives them. Cancelling queues nothing. The dialog opens in the
// folder the last one ended in (for this session).
void ChoiseFile();

// Routes the drags over `list` to the two callbacks above.
void InstallDragCallbacks(QAbstractItemView* list);
// Turns drops on the list on (or off).
Status EnableListDrops(bool enable);

// Queues every selected "Exists" row's file again as a request that may replace its target;
// each shows as a new row. Returns how many were queued.
int ReplaceSelectedRows();

// Stops intake for good: drops, "Add Files…" and AddNewFile refuse from now on. Files handed over
// and not queued yet are left out, named by one notice ("N more files: Zendrix is closing").
void CloseIntake();
