// The application tests need a QApplication; they run on Qt's offscreen platform unless told
// otherwise, so that listing them needs no display either.
#include <gtest/gtest.h>

#include <QApplication>

int main(int argc, char** argv) {
  if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  // The application tests never talk to the desktop's session bus: a queue that ends in a test
  // must not show a notification on the screen of whoever runs them.
  qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/zendrix-test-bus");
  ::testing::InitGoogleTest(&argc, argv);
  // Children re-run this program, so each starts with fresh process-wide objects.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  QApplication app(argc, argv);
  return RUN_ALL_TESTS();
}
