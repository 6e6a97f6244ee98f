// Start-up, the main window's handlers and shutdown of the desktop application.
#pragma once

#include <QMainWindow>
#include <QString>
#include <QByteArray>
#include <QList>
#include <QStringList>

#include <functional>
#include <vector>

#include "app/services.h"

class QEvent;
class QTimer;

// The menu command "Add Files…".
inline constexpr FourCharCode kCommandProc = FourCC("proc");
// The menu and context-menu command "Replace Existing File" (for "Exists" rows).
inline constexpr FourCharCode kCommandReplace = FourCC("repl");
// The menu and context-menu command "Cancel" (Delete) on the selected rows.
inline constexpr FourCharCode kCommandCancel = FourCC("cncl");
// The menu command "Clear Finished": hides the rows of finished requests (ClearFinishedRows).
inline constexpr FourCharCode kCommandClear = FourCC("clrf");

// The button that stops the work while the window finishes (shown only then).
inline constexpr char kStopButtonName[] = "stopButton";

// The main window, built from the form; null until then and after RunApp.
extern QMainWindow* wndMain;
// The display timer; null when none runs.
extern QTimer* timer;

struct AppOptions {
  // The form to build the window from.
  QString formSource = QString::fromLatin1(kFormSource);
  // Files to open, handed over as one open-documents request once the event loop runs.
  QStringList documents;
  // The same as the file system's bytes (from the command line), handed over after them.
  QList<QByteArray> documentPaths;
  // Called once the event loop runs, after the documents were handed over (tests use it to
  // steer the window).
  std::function<void()> onRunning;
};

// The application's life, on the main thread of a running QApplication. Start-up, in order:
// build wndMain from the form; connect the menu commands, the desktop's open-documents event
// and the window's close; allocate the worker's two chunk buffers; set up the list; create
// g_lock; register ProcessThrd as g_thrd's function 1 and start the worker; turn drops on the
// list on; start the display timer; show the window and run the event loop. The first failure
// skips the rest, shows nothing and is returned: the form's status, InitProcList's status, the
// drop switch's status, or kStatusStartFailed for memory, lock, worker function, worker thread
// or timer.
//
// Closing the window ends the event loop. Intake closes, and the window stays on screen and goes
// on showing progress while the worker finishes the request in work and every request still
// waiting; its title and status line say "Finishing N files…" and a Stop button offers to end
// the work now: the job in work then ends at its next chunk (its temporary file removed) and
// the waiting requests are left unprocessed, their rows saying so. SIGTERM, SIGINT and SIGHUP
// take the same path at once (stop, then close). Then the window fades out and RunApp returns
// kNoErr. The timer, the buffers and the window are released on every path. A worker thread
// left running by a failed start-up is stopped and joined when the process exits.
Status RunApp(const AppOptions& options);

// The window's close: it keeps the window open and ends the event loop (once); kNoErr. Other
// events: kStatusNotHandled.
Status WndEventHandler(QEvent* event);
// The menu commands: 'proc' runs ChoiseFile, 'repl' queues the selected "Exists" rows again
// to replace their targets (ReplaceSelectedRows), 'cncl' cancels the selected rows, 'clrf'
// clears the finished ones, 'fold' and 'outp' open the current row's folder or output and
// 'copy' copies the selected rows' output paths (app/results.h), 'abou' shows Help › About;
// each answers kNoErr. Any other
// command is left to the default handling (kStatusNotHandled).
Status AppCommandHandler(FourCharCode command);

// Cancels the requests at `indexes` of g_requests: a waiting one is never started, the one in
// work ends at its next chunk with its temporary file removed and no output. Either keeps its
// row, in "Error" with the reason "cancelled". Finished requests are left as they are. Returns
// how many were cancelled (the one in work counted when asked).
int CancelRequests(const std::vector<long>& indexes);
// The same for the rows selected in the list.
int CancelSelectedRows();

// The files named on the command line (every argument after the program's name), made absolute.
QStringList DocumentsFromArguments(const QStringList& arguments);
// The same from the raw arguments, keeping each name's bytes (a name need not be valid UTF-8).
QList<QByteArray> DocumentPathsFromArgv(int argc, char** argv);

// The signal that ended the last RunApp (SIGTERM, SIGINT or SIGHUP), or 0.
int StopSignal();

// The process exit status for `status`. The system keeps only its low 8 bits, so a failure whose
// low 8 bits are 0 becomes 1 rather than reading as success.
int ExitStatus(Status status);
