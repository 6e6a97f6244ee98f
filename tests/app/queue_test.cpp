// The queue as a whole: its count on the thin bar, the notification at the end of a run of
// several files, and Help › About. No test needs a session bus: the notifier is replaced, or
// the bus is absent on purpose.
#include <QAction>
#include <QApplication>
#include <QMainWindow>
#include <QMenu>
#include <QMessageBox>
#include <QProgressBar>
#include <QTimer>

#include <cstring>
#include <string>
#include <vector>

#include "app/about.h"
#include "app/queue.h"
#include "app/shell.h"
#include "app_test_support.h"
#include "jobs/errors.h"
#include "jobs/requests.h"

namespace {

Request Make(int32_t state, JobError reason = JobError::None) {
  Request request;
  request.szPath.Assign("/home/u/file");
  request.SetReason(static_cast<int32_t>(reason));
  request.SetFinalState(state);
  return request;
}

void Append(CStructArray& requests, Request request) {
  ASSERT_TRUE(requests.Insert(requests.nCount, 1, &request));
}

void SetState(CStructArray& requests, long index, int32_t state,
              JobError reason = JobError::None) {
  Request* r = requests.At<Request>(index);
  r->SetReason(static_cast<int32_t>(reason));
  r->SetFinalState(state);
}

// A run ends once nothing waits or is in work; it counts the requests added since the previous
// run ended, each by how it ended, and ends only once.
TEST(QueueRun, ARunEndsOnceWithTheOutcomeOfItsOwnRequests) {
  CStructArray requests(sizeof(Request), 16);
  QueueRunWatch watch;
  QueueOutcome outcome;
  EXPECT_FALSE(watch.Update(requests, &outcome)) << "an empty queue never ran";

  for (int32_t state : {kStateWait, kStateWait, kStateWait, kStateWait, kStateWait}) {
    Append(requests, Make(state));
  }
  EXPECT_FALSE(watch.Update(requests, &outcome));
  SetState(requests, 0, kStateCompressed);
  SetState(requests, 1, kStateProcess);
  EXPECT_FALSE(watch.Update(requests, &outcome)) << "one in work";
  SetState(requests, 1, kStateError, JobError::Cancelled);
  SetState(requests, 2, kStateExists, JobError::OutputExists);
  SetState(requests, 3, kStateError, JobError::Damaged);
  EXPECT_FALSE(watch.Update(requests, &outcome)) << "one still waits";
  SetState(requests, 4, kStateExpanded);
  ASSERT_TRUE(watch.Update(requests, &outcome));
  EXPECT_EQ(outcome.nSucceeded, 2);
  EXPECT_EQ(outcome.nFailed, 1);
  EXPECT_EQ(outcome.nCancelled, 1);
  EXPECT_EQ(outcome.nExists, 1);
  EXPECT_FALSE(watch.Update(requests, &outcome)) << "a run ends once";

  // The next run: only its own two requests, however many came before.
  Append(requests, Make(kStateWait));
  Append(requests, Make(kStateWait));
  EXPECT_FALSE(watch.Update(requests, &outcome));
  SetState(requests, 5, kStateCompressed);
  SetState(requests, 6, kStateError, JobError::ReadInput);
  ASSERT_TRUE(watch.Update(requests, &outcome));
  EXPECT_EQ(outcome.nSucceeded, 1);
  EXPECT_EQ(outcome.nFailed, 1);
  EXPECT_EQ(outcome.Total(), 2);
}

TEST(QueueRun, TheMessageSaysHowManySucceededAndFailed) {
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

class QueueWindowTest : public WindowTest {
 protected:
  void SetUp() override {
    WindowTest::SetUp();
    ResetQueueRun();
    SetDesktopNotifier([this](const QString& summary, const QString& body) {
      shown.push_back(summary + QStringLiteral(" / ") + body);
      return true;
    });
  }
  void TearDown() override {
    SetDesktopNotifier({});
    ResetQueueRun();
    WindowTest::TearDown();
  }
  void Add(int32_t state, JobError reason = JobError::None) {
    Append(g_requests, Make(state, reason));
    ASSERT_EQ(model->AddItem(static_cast<ItemID>(g_requests.nCount)), kNoErr);
  }

  std::vector<QString> shown;
};

// One notification when a run of more than one file ends while the window is not active; none
// for a single file, for an active window, or when the user stopped the work.
TEST_F(QueueWindowTest, ARunOfSeveralFilesEndingInTheBackgroundIsNotifiedOnce) {
  struct Case {
    const char* name;
    int files;
    bool bActive;
    bool bQuiet;
    bool bNotified;
  };
  const Case cases[] = {
      {"two files in the background", 2, false, false, true},
      {"one file", 1, false, false, false},
      {"window active", 3, true, false, false},
      {"stopped by the user", 3, false, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    shown.clear();
    if (c.bActive) {
      wndMain->show();
      QApplication::setActiveWindow(wndMain);
      ASSERT_TRUE(WaitUntil([] { return wndMain->isActiveWindow(); }, 5000));
    } else {
      wndMain->hide();
    }
    const long first = g_requests.nCount;
    for (int i = 0; i < c.files; ++i) Add(kStateWait);
    EXPECT_FALSE(FollowQueueRun(wndMain, c.bQuiet));
    for (long i = first; i < g_requests.nCount; ++i) SetState(g_requests, i, kStateCompressed);
    SetState(g_requests, first, kStateError, JobError::Damaged);
    EXPECT_EQ(FollowQueueRun(wndMain, c.bQuiet), c.bNotified);
    EXPECT_FALSE(FollowQueueRun(wndMain, c.bQuiet)) << "once";
    ASSERT_EQ(shown.size(), c.bNotified ? 1u : 0u);
    if (c.bNotified) {
      EXPECT_EQ(shown[0].toStdString(), "Zendrix finished 2 files / 1 succeeded, 1 failed");
    }
  }
}

// The thin bar counts the finished rows of those shown, and is never a busy indicator.
TEST_F(QueueWindowTest, TheQueueBarCountsTheFinishedRowsShown) {
  auto* bar = wndMain->findChild<QProgressBar*>(QLatin1String(kQueueBarName));
  ASSERT_NE(bar, nullptr);
  ShowQueueProgress(bar);
  EXPECT_NE(bar->maximum(), 0) << "an empty list does not make the bar busy";
  EXPECT_EQ(bar->value(), 0);
  Add(kStateCompressed);
  Add(kStateError, JobError::Damaged);
  Add(kStateProcess);
  Add(kStateWait);
  ShowQueueProgress(bar);
  EXPECT_EQ(bar->maximum(), 4);
  EXPECT_EQ(bar->value(), 2);
  EXPECT_EQ(bar->toolTip().toStdString(), "2 of 4 done");
  EXPECT_EQ(bar->accessibleDescription(), bar->toolTip());
  ClearFinishedRows();
  ShowQueueProgress(bar);
  EXPECT_EQ(bar->toolTip().toStdString(), "0 of 2 done");
}

// Help › About names the version and says what Zendrix does.
TEST_F(QueueWindowTest, HelpAboutShowsTheVersionAndWhatZendrixDoes) {
  const std::string text = AboutText().toStdString();
  EXPECT_NE(text.find(std::string("Zendrix ") + ZDX_VERSION), std::string::npos) << text;
  EXPECT_NE(text.find("Compresses files"), std::string::npos) << text;
  ASSERT_EQ(InstallCommandHandler(wndMain, AppCommandHandler), kNoErr);
  QAction* about = nullptr;
  for (QMenu* menu : wndMain->findChildren<QMenu*>()) {
    if (menu->title() != QLatin1String("&Help")) continue;
    for (QAction* action : menu->actions()) {
      if (action->property("command").toString() == QLatin1String("abou")) about = action;
    }
  }
  ASSERT_NE(about, nullptr) << "in the Help menu";
  QString seen;
  QTimer answer;
  QObject::connect(&answer, &QTimer::timeout, [&] {
    auto* box = wndMain->findChild<QMessageBox*>(QStringLiteral("aboutBox"));
    if (!box || !box->isVisible()) return;
    seen = box->text();
    box->close();
  });
  answer.start(10);
  about->trigger();  // returns when the box is closed
  answer.stop();
  EXPECT_EQ(seen, AboutText());
}

// Without a session bus the notification is not shown, and nothing fails.
Report NotifyWithoutABus() {
  Report report;
  qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/zendrix-test-bus");
  report.Expect(!NotifyOverDBus(QStringLiteral("Zendrix finished 2 files"),
                                QStringLiteral("2 succeeded, 0 failed")),
                "nothing handed over without a bus");
  return report;
}

TEST(QueueNotification, WithoutASessionBusNothingIsShownAndNothingFails) {
  EXPECT_CLEAN_IN_CHILD(NotifyWithoutABus());
}

}  // namespace
