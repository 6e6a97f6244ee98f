// Test and details of a container: a check of every checksum and the size that writes nothing,
// run off the window's thread, and what the container's headers say.
#include <QAction>
#include <QFile>
#include <QFileInfo>
#include <QPushButton>

#include "app/details.h"
#include "app_test_support.h"
#include "jobs/requests.h"

namespace {

class CheckTest : public WindowTest {
 protected:
  void SetUp() override {
    WindowTest::SetUp();
    StartQueue();
  }
  void Select(int row) { list->setCurrentIndex(model->index(row, 0)); }
};

// A sound container passes, a damaged one fails with its reason; the command returns at once and
// the result comes to the row later; nothing is written either way.
TEST_F(CheckTest, TestChecksAContainerWithoutWritingAndWithoutHoldingTheWindow) {
  TempFolder folder;
  const QString text = folder.Copy("text/alice29.txt");
  ASSERT_TRUE(AddAndWait(text, 0, "Compressed"));
  const QString packed = folder.Path(QStringLiteral("alice29.zdx"));
  QByteArray damaged = ReadAll(packed);
  damaged[damaged.size() / 2] = static_cast<char>(damaged[damaged.size() / 2] ^ 0x55);
  const QString bad = folder.Write(QStringLiteral("bad.zdx"), damaged);
  // Its expansion would be bad.txt: only a check may leave nothing behind.
  const QString other = folder.Copy("text/cp.html");
  ASSERT_TRUE(AddAndWait(other, 1, "Compressed"));

  EXPECT_FALSE(window->Form().actionTest->isEnabled()) << "nothing selected";
  Select(0);  // a compressed file: its output is the container
  EXPECT_TRUE(window->Form().actionTest->isEnabled());
  window->Form().actionTest->trigger();
  EXPECT_EQ(model->At(0).check, RowSnapshot::Check::Running) << "the check runs off the window's thread";
  EXPECT_FALSE(window->Form().actionTest->isEnabled()) << "not twice at once";
  ASSERT_TRUE(WaitUntil([&] { return model->At(0).check != RowSnapshot::Check::Running; }));
  EXPECT_EQ(model->At(0).check, RowSnapshot::Check::Passed);
  EXPECT_TRUE(model->At(0).checkText.startsWith(QStringLiteral("passed: every checksum and the size are right")))
      << model->At(0).checkText.toStdString();
  EXPECT_TRUE(window->StatusText().contains(QStringLiteral("Test passed"))) << window->StatusText().toStdString();

  // A .zdx input that is not expanded (its output exists): its input is the container.
  folder.Write(QStringLiteral("bad.txt"), "in the way");
  const std::string before = folder.Listing();
  ASSERT_TRUE(AddAndWait(bad, 2, "Exists"));
  ASSERT_TRUE(window->TestRow(2));
  ASSERT_TRUE(WaitUntil([&] { return model->At(2).check != RowSnapshot::Check::Running; }));
  EXPECT_EQ(model->At(2).check, RowSnapshot::Check::Failed);
  EXPECT_TRUE(model->At(2).checkText.startsWith(QStringLiteral("failed: "))) << model->At(2).checkText.toStdString();
  EXPECT_EQ(folder.Listing(), before) << "nothing written";
  EXPECT_EQ(ReadAll(folder.Path(QStringLiteral("bad.txt"))), "in the way");

  // A row without a container offers no Test.
  AppendRow(MakeRequest("/home/u/a.txt", kStateError, 100, 0, JobError::OpenInput));
  Select(3);
  EXPECT_FALSE(window->Form().actionTest->isEnabled());
  EXPECT_FALSE(window->TestRow(3));
}

// The details pane describes the current row, and for a container what its headers say.
TEST_F(CheckTest, DetailsShowWhatAContainerHolds) {
  TempFolder folder;
  const QString audio = folder.Copy("audio/Front_Center.wav");
  ASSERT_TRUE(AddAndWait(audio, 0, "Compressed"));
  window->show();
  window->Form().actionDetails->setChecked(true);
  DetailsPane* pane = window->Details();
  EXPECT_TRUE(pane->isVisible());
  EXPECT_TRUE(pane->Text().startsWith(QStringLiteral("No file selected")));
  Select(0);
  ASSERT_TRUE(WaitUntil([&] { return pane->Text().contains(QStringLiteral("Extension:")); }));
  const QString text = pane->Text();
  const qint64 size = QFileInfo(audio).size();
  const qint64 packed = QFileInfo(folder.Path(QStringLiteral("Front_Center.zdx"))).size();
  for (const QString& line : {QStringLiteral("Front_Center.wav"), QStringLiteral("State: Compressed"),
                              QStringLiteral("Extension: wav"), QStringLiteral("Containers: 1"),
                              QStringLiteral("Filter: "), QStringLiteral("Test: not tested yet"),
                              QStringLiteral("Original: ") + ReadableSize(static_cast<uint64_t>(size)),
                              QStringLiteral("Compressed: ") + ReadableSize(static_cast<uint64_t>(packed))}) {
    EXPECT_TRUE(text.contains(line)) << line.toStdString() << " in\n" << text.toStdString();
  }
  EXPECT_FALSE(text.contains(QStringLiteral("Filter: none"))) << "audio is filtered:\n" << text.toStdString();

  // Two containers in one file, as `zdx -c a b > ab.zdx` makes.
  const QByteArray one = ReadAll(folder.Path(QStringLiteral("Front_Center.zdx")));
  QFile::remove(audio);
  const QString twice = folder.Write(QStringLiteral("twice.zdx"), one + one);
  ASSERT_TRUE(AddAndWait(twice, 1, "Expanded"));
  Select(1);
  ASSERT_TRUE(WaitUntil([&] { return pane->Text().contains(QStringLiteral("Containers: 2")); }))
      << pane->Text().toStdString();
  window->Form().actionDetails->setChecked(false);
  EXPECT_FALSE(pane->isVisible());
}

}  // namespace
