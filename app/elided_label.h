// A one-line label that shows as much of its text as fits, eliding the middle, and never asks
// the window for more width: a long path in the status line leaves the window's size alone. Its
// whole text stays in its tip and in what a screen reader reads.
#pragma once

#include <QLabel>
#include <QString>

class ElidedLabel : public QLabel {
  Q_OBJECT

 public:
  explicit ElidedLabel(QWidget* parent = nullptr);

  // The whole text (plain text, one line); the label shows it elided where it does not fit.
  void SetFullText(const QString& text);
  const QString& FullText() const { return full_; }

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void Elide();

  QString full_;
};
