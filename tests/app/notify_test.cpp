// The notification at the end of the queue's work: when the window is not active and the work
// took more than a few seconds, for one file or many; never when the user stopped the work.
#include <QAction>
#include <QApplication>
#include <QFile>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QTimer>

#include <string>
#include <vector>

#include "app/about.h"
#include "app/notify.h"
#include "app_test_support.h"
#include "jobs/requests.h"

namespace {

TEST(Notification, TheRuleIsBackgroundAndLongAndNotStopped) {
  struct Case {
    bool active, stopped;
    qint64 elapsed;
    bool notified;
  };
  const Case cases[] = {
      {false, false, kNotifyAfterMs, true},      {false, false, kNotifyAfterMs * 10, true},
      {false, false, kNotifyAfterMs - 1, false}, {true, false, kNotifyAfterMs * 10, false},
      {false, true, kNotifyAfterMs * 10, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ShouldNotify(c.active, c.stopped, c.elapsed), c.notified)
        << c.active << " " << c.stopped << " " << c.elapsed;
  }
  EXPECT_GE(kNotifyAfterMs, 2000) << "a few seconds";
  EXPECT_LE(kNotifyAfterMs, 10000);
}

TEST(Notification, TheMessageSaysHowManySucceededAndFailed) {
  struct Case {
    QueueOutcome outcome;
    const char* summary;
    const char* body;
  };
  const Case cases[] = {
      {{10, 0, 0, 0}, "Zendrix finished 10 files", "10 succeeded, 0 failed"},
      {{0, 2, 0, 0}, "Zendrix finished 2 files", "0 succeeded, 2 failed"},
      {{6, 1, 2, 1}, "Zendrix finished 10 files",
       "6 succeeded, 1 failed, 2 cancelled, 1 not replaced (the output was there)"},
      {{1, 0, 0, 0}, "Zendrix finished 1 file", "1 succeeded, 0 failed"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(QueueDoneSummary(c.outcome).toStdString(), c.summary);
    EXPECT_EQ(QueueDoneBody(c.outcome).toStdString(), c.body);
  }
}

// Without a session bus (the tests' own is a path that does not exist) nothing is shown and
// nothing fails.
TEST(Notification, WithoutASessionBusNothingIsShownAndNothingFails) {
  EXPECT_FALSE(NotifyOverDBus(QStringLiteral("Zendrix finished 2 files"), QStringLiteral("2 succeeded, 0 failed")));
}

class NotifyTest : public WindowTest {
 protected:
  void SetUp() override {
    WindowTest::SetUp();
    window->SetNotifier([this](const QString& summary, const QString& body) {
      shown.push_back((summary + QStringLiteral(" / ") + body).toStdString());
      return true;
    });
    StartQueue();
  }
  std::vector<std::string> shown;
};

// Through the real queue: each run that ends while the window is in the background is notified
// once, one file or many; the threshold of a few seconds is the test's own here (0), so that no
// test waits for it.
TEST_F(NotifyTest, ARunEndingInTheBackgroundIsNotifiedOnceForOneFileOrMany) {
  TempFolder folder;
  const QByteArray a = QFile::encodeName(folder.Copy("text/grammar.lsp"));
  const QByteArray b = QFile::encodeName(folder.Copy("text/xargs.1"));
  const QByteArray missing = QFile::encodeName(folder.Write(QStringLiteral("damaged.zdx"), "ZDX1 not really"));
  window->SetNotifyAfter(0);
  window->hide();
  struct Case {
    const char* name;
    QList<QByteArray> files;
    std::vector<std::string> shown;
  };
  const Case cases[] = {
      {"one file", {a}, {"Zendrix finished 1 file / 1 succeeded, 0 failed"}},
      {"several, one failing and one left alone", {b, missing, a},
       {"Zendrix finished 3 files / 1 succeeded, 1 failed, 1 not replaced (the output was there)"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    shown.clear();
    const long first = window->Queue().Count();
    window->OpenPaths(c.files);
    ASSERT_TRUE(Ended(first + c.files.size() - 1));
    EXPECT_TRUE(WaitUntil([&] { return !shown.empty(); }, 60000));
    QApplication::processEvents();
    EXPECT_EQ(shown, c.shown);
  }
}

TEST_F(NotifyTest, AShortRunOrAnActiveWindowIsNotNotified) {
  TempFolder folder;
  const QByteArray a = QFile::encodeName(folder.Copy("text/grammar.lsp"));
  window->hide();
  window->SetNotifyAfter(3600 * 1000);  // longer than the run
  ASSERT_TRUE(window->AddFile(a));
  ASSERT_TRUE(Ended(0));
  ASSERT_TRUE(WaitUntil([&] { return window->windowTitle() == QLatin1String("Zendrix"); }));
  window->SetNotifyAfter(0);
  window->show();
  QApplication::setActiveWindow(window.get());
  ASSERT_TRUE(WaitUntil([&] { return window->isActiveWindow(); }, 5000));
  QFile::remove(QFile::decodeName(a).chopped(3) + QStringLiteral("zdx"));
  ASSERT_TRUE(window->AddFile(a));
  ASSERT_TRUE(Ended(1));
  ASSERT_TRUE(WaitUntil([&] { return window->windowTitle() == QLatin1String("Zendrix"); }));
  QApplication::processEvents();
  EXPECT_TRUE(shown.empty());
}

// Help › About names the version and says what Zendrix does.
TEST_F(NotifyTest, HelpAboutShowsTheVersionAndWhatZendrixDoes) {
  const std::string text = AboutText().toStdString();
  EXPECT_NE(text.find(std::string("Zendrix ") + ZDX_VERSION), std::string::npos) << text;
  EXPECT_NE(text.find("Compresses files"), std::string::npos) << text;
  EXPECT_TRUE(window->Form().menuHelp->actions().contains(window->Form().actionAbout)) << "in the Help menu";
  QString seen;
  QTimer answer;
  QObject::connect(&answer, &QTimer::timeout, [&] {
    auto* box = window->findChild<QMessageBox*>(QStringLiteral("aboutBox"));
    if (!box || !box->isVisible()) return;
    seen = box->text();
    box->close();
  });
  answer.start(10);
  window->Form().actionAbout->trigger();  // returns when the box is closed
  answer.stop();
  EXPECT_EQ(seen, AboutText());
}

}  // namespace
