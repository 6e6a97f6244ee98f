// The application tests need a QApplication; they run on Qt's offscreen platform unless told
// otherwise, so that listing them needs no display either.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFile>
#include <QTemporaryDir>

int main(int argc, char** argv) {
  if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  // The application tests never talk to the desktop's session bus: a queue that ends in a test
  // must not show a notification on the screen of whoever runs them.
  qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/zendrix-test-bus");
  // Nor do they read or change the settings of whoever runs them.
  QTemporaryDir config;
  qputenv("XDG_CONFIG_HOME", QFile::encodeName(config.path()));
  // Nor do their windows take the files of the user's session: a runtime folder of their own.
  QTemporaryDir runtime;
  qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime.path()));
  ::testing::InitGoogleTest(&argc, argv);
  // Children re-run this program, so each starts afresh.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  QApplication app(argc, argv);
  QApplication::setOrganizationName(QStringLiteral("Zendrix tests"));
  QApplication::setApplicationName(QStringLiteral("Zendrix"));
  return RUN_ALL_TESTS();
}
