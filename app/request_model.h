// The list of requests the window shows: a table model that owns a copy of each row (a snapshot
// of its request as the queue last said it was), updated from the queue's events. The view's
// set-up (column widths, menus) is the window's; the model knows only rows and their cells.
#pragma once

#include <QAbstractTableModel>
#include <QByteArray>
#include <QIcon>
#include <QString>

#include <cstdint>
#include <unordered_map>
#include <vector>

#include "jobs/errors.h"
#include "jobs/requests.h"

// The columns, in display order.
enum class Column : int { File, State, Size, Result, Ratio };
inline constexpr int kColumnCount = 5;

// What a row shows of a request, and what the window knows of it besides.
struct RowSnapshot {
  long index = -1;  // the request in the queue that the row shows now
  QByteArray path;  // the input, as the file system's bytes
  int32_t state = kStateWait;
  uint64_t srcSize = 0;
  uint64_t dstSize = 0;
  JobError reason = JobError::None;
  QByteArray target;   // the output the job wrote or would have written
  QString reasonText;  // why it ended as it did, in words; empty when it succeeded
  // An "Exists" row that the user has answered (Replace, Keep Both, Skip): it asks no more.
  bool answered = false;
  // The last Test of the row's container: none, running, passed or failed, with its words.
  enum class Check { None, Running, Passed, Failed } check = Check::None;
  QString checkText;

  bool Finished() const { return state >= kStateExpanded; }
  bool Working() const { return state == kStateWait || state == kStateProcess; }
  bool Cancelled() const { return state == kStateError && reason == JobError::Cancelled; }
  bool Succeeded() const { return state == kStateCompressed || state == kStateExpanded; }
  bool AwaitsAnswer() const { return state == kStateExists && !answered; }
  // The file the job wrote: its target once it ended "Compressed" or "Expanded", else empty.
  QByteArray Output() const { return Succeeded() ? target : QByteArray(); }
  // The container a Test checks: the input when it is a .zdx file, else the compressed output.
  QByteArray Container() const;
};

// A row's snapshot of `request`, taken as the queue hands it over (the outcome is complete once
// the request shows a final state).
RowSnapshot SnapshotOf(long index, const Request& request);

// The state cell's text: the state's own ("Wait", "Process", "Expanded", "Compressed",
// "Exists", "Error"), but "Cancelled" for a request the user cancelled.
QString StateText(const RowSnapshot& row);
// A path as a person reads it: decoded as the file system's encoding.
QString DisplayPath(const QByteArray& path);
// A size in bytes as a person reads it, e.g. "3.7 MB (3,721,000 bytes)"; under 1 kB only bytes.
QString ReadableSize(uint64_t bytes);
// What a finished row saved (or cost), e.g. "1.2 MB saved (54.7 % smaller)".
QString SavedText(const RowSnapshot& row);

class RequestModel : public QAbstractTableModel {
  Q_OBJECT

 public:
  explicit RequestModel(QObject* parent = nullptr);

  // Appends a row; returns its number.
  int AddRow(const RowSnapshot& row);
  // The row that shows request `index`, or -1 (never added, cleared, or replaced by another).
  int RowOf(long index) const;
  // Takes the request's new snapshot into its row (the user's answer and the Test stay);
  // false when no row shows it.
  bool UpdateRequest(long index, const Request& request);
  // Row `row` now shows another request (the same file queued again, `fresh.index`): its old
  // request is forgotten.
  void Repoint(int row, const RowSnapshot& fresh);
  // Changes what the window knows of a row besides its request (an answer, a Test).
  void SetAnswered(int row, bool answered);
  void SetCheck(int row, RowSnapshot::Check check, const QString& text);
  // Takes fresh snapshots of every working row from `read` quietly and announces one change
  // of the whole table: after a stop, which marks every waiting request without a word.
  template <class Read>
  void RefreshWorking(Read read);
  // Removes every finished row; returns how many.
  int RemoveFinished();

  const RowSnapshot& At(int row) const { return rows_[static_cast<size_t>(row)]; }
  int Count() const { return static_cast<int>(rows_.size()); }
  // Rows waiting or in work; rows finished.
  int WorkingCount() const { return working_; }
  int WaitingCount() const { return waiting_; }
  int FinishedCount() const { return Count() - working_; }
  int AwaitingAnswerCount() const { return awaiting_; }

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;

 private:
  void Tally(const RowSnapshot& row, int sign);
  void Changed(int row);
  QIcon IconOf(const RowSnapshot& row) const;

  std::vector<RowSnapshot> rows_;
  std::unordered_map<long, int> rowOf_;
  int working_ = 0;
  int waiting_ = 0;
  int awaiting_ = 0;
  // The state icons, drawn once: wait, in work, done, exists, error, cancelled.
  QIcon icons_[6];
};

template <class Read>
void RequestModel::RefreshWorking(Read read) {
  if (rows_.empty()) return;
  for (RowSnapshot& row : rows_) {
    if (!row.Working()) continue;
    Tally(row, -1);
    const RowSnapshot fresh = SnapshotOf(row.index, read(row.index));
    row.state = fresh.state;
    row.srcSize = fresh.srcSize;
    row.dstSize = fresh.dstSize;
    row.reason = fresh.reason;
    row.target = fresh.target;
    row.reasonText = fresh.reasonText;
    Tally(row, +1);
  }
  Q_EMIT dataChanged(index(0, 0), index(Count() - 1, kColumnCount - 1));
}
