#include "app/notices.h"

#include <QLabel>
#include <QListWidget>
#include <QMainWindow>
#include <QPointer>
#include <QStringList>

#include "app/shell.h"

namespace {

// The form's two controls, looked up by type once by InitStatusLine; each becomes null when its
// control is destroyed.
QPointer<QLabel> sStatusLine;
QPointer<QListWidget> sNoticeList;

QLabel* StatusLine() { return sStatusLine.data(); }
QListWidget* NoticeList() { return sNoticeList.data(); }

}  // namespace

Status InitStatusLine() {
  sStatusLine = wndMain ? wndMain->findChild<QLabel*>(QLatin1String(kStatusLineName)) : nullptr;
  sNoticeList = wndMain ? wndMain->findChild<QListWidget*>(QLatin1String(kNoticeListName)) : nullptr;
  QLabel* line = StatusLine();
  if (!line) return kStatusControlNotFound;
  // As tall when empty as with text, so that a message never moves the list above.
  line->setMinimumHeight(line->fontMetrics().height() + 2 * line->margin());
  if (QListWidget* notices = NoticeList()) notices->setVisible(notices->count() > 0);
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

void NoteRefusedFile(const QByteArray& path, const QString& reason) {
  const QString text = QLabel::tr("Not added: %1: %2").arg(DisplayPath(path), reason);
  if (QListWidget* notices = NoticeList()) {
    notices->addItem(text);
    notices->setVisible(true);
    notices->scrollToBottom();
  }
  ShowStatusLine(text);
}

QStringList Notices() {
  QStringList texts;
  if (const QListWidget* notices = NoticeList()) {
    for (int i = 0; i < notices->count(); ++i) texts << notices->item(i)->text();
  }
  return texts;
}

QString DisplayPath(const QByteArray& path) {
  return QString::fromUtf8(path);
}
