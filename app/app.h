// The application's life, on the thread of a running QApplication: the window and its queue,
// the session's socket, the stop signals, the closing.
#pragma once

#include <QByteArray>
#include <QList>
#include <QStringList>

#include <functional>

class MainWindow;
class WindowLock;

// The exit status of a start-up that failed (the queue's memory or worker thread).
inline constexpr int kExitStartFailed = 1;

struct AppOptions {
  // Files to open, handed to the window once it runs: the desktop's, then the command line's
  // (the file system's bytes, which keep names that are not valid UTF-8).
  QStringList documents;
  QList<QByteArray> documentPaths;
  // This process's hold on the session (main claims it before a display is opened); null: the
  // application takes its own.
  WindowLock* lock = nullptr;
  // Called once the event loop runs, after the documents were handed over, and once the window
  // has finished (before it goes): tests steer and read the window through them.
  std::function<void(MainWindow&)> onRunning;
  std::function<void(MainWindow&)> onFinished;
};

// Start-up, in order: the window and its queue, its worker started; the stop signals caught; the
// window shown; the documents handed over; the session's socket listened on. Then the event loop
// runs until the window is closed (or Quit, or SIGTERM, SIGINT or SIGHUP, which also stop the
// work at once and remove the temporary files of the job in work).
//
// Closing ends intake, and the window stays on screen showing progress while the queue finishes
// the request in work and every request still waiting; its title and status line say
// "Finishing N files…" and a Stop button offers to end the work now: the job in work then ends at
// its next chunk (its temporary file removed) and the waiting requests are left unprocessed,
// their rows saying so. Then the window fades out, and 0 is returned. A start-up that fails shows
// nothing and returns kExitStartFailed.
int RunApp(const AppOptions& options);

// The signal that ended the last RunApp (SIGTERM, SIGINT or SIGHUP), or 0.
int StopSignal();

// The files named on the command line (every argument after the program's name), made absolute,
// keeping each name's bytes.
QList<QByteArray> DocumentPathsFromArgv(int argc, char** argv);
