#include "app/elided_label.h"

#include <QFontMetrics>
#include <QResizeEvent>

ElidedLabel::ElidedLabel(QWidget* parent) : QLabel(parent) {
  setTextFormat(Qt::PlainText);
  setWordWrap(false);
  setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  // As tall when empty as with text, so that a message never moves what is above it.
  setMinimumHeight(fontMetrics().height() + 2 * margin());
}

void ElidedLabel::SetFullText(const QString& text) {
  // One line: a name with a line break in it must not make the label taller.
  QString line = text;
  line.replace(QLatin1Char('\n'), QChar(0x2424));
  full_ = line;
  setToolTip(text);
  setAccessibleDescription(text);
  Elide();
}

QSize ElidedLabel::sizeHint() const { return {fontMetrics().averageCharWidth() * 20, QLabel::sizeHint().height()}; }

QSize ElidedLabel::minimumSizeHint() const { return {0, QLabel::minimumSizeHint().height()}; }

void ElidedLabel::resizeEvent(QResizeEvent* event) {
  QLabel::resizeEvent(event);
  Elide();
}

void ElidedLabel::Elide() {
  const int room = contentsRect().width() - 2 * margin();
  const QString shown = fontMetrics().elidedText(full_, Qt::ElideMiddle, room > 0 ? room : 0);
  if (shown != text()) QLabel::setText(shown);
}
