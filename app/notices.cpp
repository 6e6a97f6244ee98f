#include "app/notices.h"

#include <QLabel>
#include <QListWidget>
#include <QMainWindow>
#include <QPointer>
#include <QStringList>
#include <QTimer>

#include "app/shell.h"

namespace {

// The form's two controls, looked up by type once by InitStatusLine; each becomes null when its
// control is destroyed.
QPointer<QLabel> sStatusLine;
QPointer<QListWidget> sNoticeList;

QLabel* StatusLine() { return sStatusLine.data(); }
QListWidget* NoticeList() { return sNoticeList.data(); }

// Notices not yet in the list. A hand-over of many missing files refuses thousands in one pass of
// the event loop; adding each alone would lay the whole list out and scroll it each time, which
// grows with the square of their number. They are added together when the event loop next turns.
QStringList sPending;
bool bFlushScheduled = false;

void FlushNotices() {
  bFlushScheduled = false;
  QListWidget* notices = NoticeList();
  if (notices && !sPending.isEmpty()) {
    notices->addItems(sPending);
    notices->scrollToBottom();
  }
  sPending.clear();
}

}  // namespace

Status InitStatusLine() {
  sStatusLine = wndMain ? wndMain->findChild<QLabel*>(QLatin1String(kStatusLineName)) : nullptr;
  sNoticeList = wndMain ? wndMain->findChild<QListWidget*>(QLatin1String(kNoticeListName)) : nullptr;
  QLabel* line = StatusLine();
  sPending.clear();
  bFlushScheduled = false;
  if (!line) return kStatusControlNotFound;
  // As tall when empty as with text, so that a message never moves the list above.
  line->setMinimumHeight(line->fontMetrics().height() + 2 * line->margin());
  if (QListWidget* notices = NoticeList()) {
    // One line each: the list lays out 100,000 of them as fast as ten.
    notices->setUniformItemSizes(true);
    notices->setVisible(notices->count() > 0);
  }
  return kNoErr;
}

void ShowStatusLine(const QString& text) {
  if (QLabel* line = StatusLine()) {
    line->setText(text);
    line->setToolTip(text);
    line->setAccessibleDescription(text);
  }
}

QString StatusLineText() {
  const QLabel* line = StatusLine();
  return line ? line->text() : QString();
}

namespace {

// A line "Not added: what: reason" in the status line and the notices.
void Note(const QString& what, const QString& reason) {
  const QString text = QLabel::tr("Not added: %1: %2").arg(what, reason);
  if (QListWidget* notices = NoticeList()) {
    notices->setVisible(true);
    sPending << text;
    if (!bFlushScheduled) {
      bFlushScheduled = true;
      QTimer::singleShot(0, notices, FlushNotices);
    }
  }
  ShowStatusLine(text);
}

}  // namespace

void NoteRefusedFile(const QByteArray& path, const QString& reason) { Note(DisplayPath(path), reason); }

void NoteRefusedFiles(int count, const QString& reason) {
  Note(count == 1 ? QLabel::tr("1 more file") : QLabel::tr("%L1 more files").arg(count), reason);
}

QStringList Notices() {
  QStringList texts;
  if (const QListWidget* notices = NoticeList()) {
    for (int i = 0; i < notices->count(); ++i) texts << notices->item(i)->text();
    texts << sPending;
  }
  return texts;
}

QString DisplayPath(const QByteArray& path) {
  return QString::fromUtf8(path);
}
