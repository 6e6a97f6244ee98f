// Zendrix, the desktop application: wires the QApplication to the shell.
#include <QApplication>
#include <QIcon>

#include "app/instance.h"
#include "app/shell.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Zendrix"));
  QApplication::setApplicationVersion(QStringLiteral(ZDX_VERSION));
  QGuiApplication::setDesktopFileName(QStringLiteral("io.zendrix.Zendrix"));
  const QIcon builtIn(QStringLiteral(":/icons/io.zendrix.Zendrix.svg"));
  QApplication::setWindowIcon(QIcon::fromTheme(QStringLiteral("io.zendrix.Zendrix"), builtIn));

  AppOptions options;
  // QApplication has taken its own options out of argv; the rest are files, kept as bytes.
  options.documentPaths = DocumentPathsFromArgv(argc, argv);
  // One queue per session: a window of this user that is open takes the files instead.
  if (!options.documentPaths.isEmpty() && HandOverToRunningInstance(options.documentPaths)) return 0;
  const int status = ExitStatus(RunApp(options));
  // Ended by a signal, after cleaning up: the shell's usual way to say so.
  return StopSignal() != 0 ? 128 + StopSignal() : status;
}
