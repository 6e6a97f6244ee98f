// The main window: the request list over the window's own queue, the bars, the status line, the
// panes and the commands. It owns its queue (created and destroyed with it), the adapter that
// brings the queue's events to its thread, the list's model and the temporary-file list its jobs
// use. Everything here runs on the window's thread.
#pragma once

#include <QByteArray>
#include <QList>
#include <QMainWindow>
#include <QSettings>
#include <QStringList>
#include <QTimer>
#include <QUrl>

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <vector>

#include "app/background.h"
#include "app/intake.h"
#include "app/notify.h"
#include "app/preferences.h"
#include "app/queue_events.h"
#include "app/request_model.h"
#include "jobs/job.h"
#include "jobs/queue.h"
#include "jobs/tempfiles.h"
#include "ui_Zendrix.h"

class QMimeData;
class QProgressBar;
class QTableView;
class DetailsPane;
class ElidedLabel;

// Hands a URL to the desktop: a folder to the file manager, a file to its default application.
// Answers whether an application took it.
using UrlOpener = std::function<bool(const QUrl&)>;

class MainWindow : public QMainWindow {
  Q_OBJECT

 public:
  // How an "Exists" row is answered.
  enum class Answer { Replace, KeepBoth, Skip };

  explicit MainWindow(QWidget* parent = nullptr);
  ~MainWindow() override;

  // Starts the queue (its buffers, lock and worker). False, with nothing started, when it cannot.
  bool Start();

  // Intake. AddFile queues one file now, or names it with its reason among the files not added
  // (a folder, a device, an empty or unreadable file, a name too long, or intake closed); true
  // when queued. The others go through the intake's batches, in the order given.
  bool AddFile(const QByteArray& path);
  void OpenPaths(const QList<QByteArray>& paths);
  void OpenDocuments(const QStringList& files);
  // A drop on the list: queues its local files in its order and names everything else; true when
  // it held a file that is not a folder.
  bool DropFiles(const QMimeData* drop);
  // "Add Files…": a window-modal dialog that opens in the last folder used.
  void ChooseFiles();

  // The commands on rows (row numbers of the model). Each returns how many rows it acted on.
  int AnswerRows(const std::vector<int>& rows, Answer answer);
  int CancelRows(const std::vector<int>& rows);
  int ClearFinished();
  // Checks the row's container off the window's thread; its result goes to the row.
  bool TestRow(int row);
  bool OpenRowFolder(int row);
  bool OpenRowOutput(int row);
  int CopyOutputPaths(const std::vector<int>& rows);
  void ShowPreferences();

  // Closing: intake closes, and the window shows the remaining work until the queue is empty,
  // offering Stop; then the queue is finished and its worker joined.
  void Finish();
  // Ends the work now: the job in work at its next chunk, the waiting requests not at all.
  void StopWork();
  bool Finishing() const { return finishing_; }
  // Hides the window, fading it out where the platform can.
  void FadeOut();

  // What tests and the application reach.
  JobQueue& Queue() { return *queue_; }
  QueueEvents& Events() { return events_; }
  TempFileList& TempFiles() { return tempFiles_; }
  RequestModel* Model() const { return model_; }
  QTableView* List() const;
  QProgressBar* FileBar() const;
  QProgressBar* QueueBar() const;
  DetailsPane* Details() const;
  Ui::MainWindow& Form() { return ui_; }
  QString StatusText() const;
  void ShowStatus(const QString& text);
  QStringList Notices() const;
  Preferences CurrentPreferences() const { return prefs_; }
  void SetPreferences(const Preferences& preferences);
  std::vector<int> SelectedRows() const;
  // The row the commands on one row act on: the current row when it is selected, else the first
  // selected row; -1 without a selection.
  int CurrentRow() const;
  // What the status line says of a row: "name: State", or "name: State: reason".
  QString RowStatusText(int row) const;
  void SetUrlOpener(UrlOpener opener) { opener_ = std::move(opener); }
  void SetNotifier(DesktopNotifier notifier) { notifier_ = std::move(notifier); }
  // How long a run must take for its end to be notified (kNotifyAfterMs unless a test says).
  void SetNotifyAfter(qint64 ms) { notifyAfterMs_ = ms; }

 Q_SIGNALS:
  // The user closed the window (or chose Quit): the application is to finish.
  void closeRequested();
  // A Test ended for request `index`.
  void testEnded(long index);

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  void SetUpList();
  void SetUpActions();
  void LoadSettings();
  void SaveSettings();

  void OnRowChanged(long index, const Request& request);
  void OnProgress(long index, long value, bool hasMaximum, long maximum);
  void OnFinished();

  void BeginRunIfIdle();
  long Enqueue(const QByteArray& path, uint64_t size, bool replace, const QByteArray& output, int row);
  void Refuse(const QByteArray& path, const QString& reason);
  void Note(const QString& what, const QString& reason);
  void FlushNotices();
  void ClearNotices();
  bool HasNotices() const;

  void ExistsArrived(int row);
  void UpdateExistsBar();
  void AnswerFromBar(Answer answer);
  void TestDone(long index, const JobOutcome& outcome);
  void ScanCurrent();

  void SelectionChanged();
  void UpdateCommands();
  void UpdateQueueState();
  bool OpenUrl(const QString& path, bool folder);

  Ui::MainWindow ui_;
  QSettings settings_;
  Preferences prefs_;
  // What the jobs list their temporary files in; the stop signals' handler empties it.
  TempFileList tempFiles_;
  QueueEvents events_;
  std::unique_ptr<JobQueue> queue_;
  RequestModel* model_ = nullptr;
  Intake intake_;
  QTimer deliverTimer_;  // the fallback that takes news even if a wake were lost
  // Tests and the reading of containers' headers; made after the rest, gone before it.
  std::unique_ptr<BackgroundTasks> background_;
  std::atomic<bool> backgroundStop_{false};

  QueueRun run_;
  bool started_ = false;
  bool userStopped_ = false;
  bool finishing_ = false;
  // "Exists" rows waiting for an answer, by request index, oldest first (stale ones are dropped
  // as they come to the front), and the answer given "for all" in this run of the queue.
  std::deque<long> awaiting_;
  std::optional<Answer> answerForAll_;
  // Numbered names handed out to Keep Both, so that two files never get the same one.
  std::set<QByteArray> reserved_;

  QStringList pendingNotices_;
  bool noticesScheduled_ = false;
  bool toldNoOpener_ = false;
  QString lastFolder_;
  UrlOpener opener_;
  DesktopNotifier notifier_;
  qint64 notifyAfterMs_ = kNotifyAfterMs;
};
