/*
 * Builds the About text from the compiled-in version, or "0.0.0" when the build defines none, and
 * shows it in a modal box that uses the window's own icon.
 */
#include "app/about.h"

#include <QMessageBox>

#ifndef ZDX_VERSION
#define ZDX_VERSION "0.0.0"
#endif

QString AboutText() {
  return QMessageBox::tr("Zendrix %1\n\n"
                         "Compresses files into .zdx files and expands .zdx files again, one "
                         "after the other in the background, without changing the files you give it.")
      .arg(QLatin1String(ZDX_VERSION));
}

void ShowAbout(QWidget* parent) {
  QMessageBox box(QMessageBox::NoIcon, QMessageBox::tr("About Zendrix"), AboutText(),
                  QMessageBox::Close, parent);
  box.setObjectName(QStringLiteral("aboutBox"));
  // Plain text, so the version and the translated words are shown literally and never read as
  // markup.
  box.setTextFormat(Qt::PlainText);
  box.setIconPixmap(box.windowIcon().pixmap(64, 64));
  box.setAccessibleName(QMessageBox::tr("About Zendrix"));
  box.exec();
}
