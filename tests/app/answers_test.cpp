// An existing result is never replaced unasked: the window asks, and Replace, Keep Both (a
// numbered name) and Skip answer for the row or for every row whose result exists.
#include <QCheckBox>
#include <QFile>
#include <QFileInfo>
#include <QPushButton>

#include "app/output_names.h"
#include "app_test_support.h"
#include "jobs/requests.h"

namespace {

TEST(OutputNames, ANumberedNameGoesBeforeTheExtensionOfTheFilesOwnName) {
  struct Case {
    const char* path;
    int n;
    const char* numbered;
  };
  const Case cases[] = {
      {"/home/u/report.zdx", 2, "/home/u/report (2).zdx"},
      {"/home/u/archive.tar.zdx", 3, "/home/u/archive.tar (3).zdx"},
      {"/home/u/notes", 2, "/home/u/notes (2)"},
      {"/home/u/.profile", 2, "/home/u/.profile (2)"},
      {"/home/u/v1.2/notes", 2, "/home/u/v1.2/notes (2)"},
      {"report.txt", 10, "report (10).txt"},
  };
  for (const Case& c : cases) EXPECT_EQ(NumberedName(c.path, c.n).toStdString(), c.numbered);
  EXPECT_EQ(InFolder("/out", "/in/b.zdx").toStdString(), "/out/b.zdx");
  EXPECT_EQ(InFolder("/out/", "b.zdx").toStdString(), "/out/b.zdx");
}

TEST(OutputNames, TheFirstFreeNumberIsTakenAndNamesSpokenForAreSkipped) {
  TempFolder folder;
  const QByteArray report = QFile::encodeName(folder.Write(QStringLiteral("report.zdx"), "one"));
  folder.Write(QStringLiteral("report (2).zdx"), "two");
  // A dangling link is a name taken all the same.
  ASSERT_TRUE(QFile::link(folder.Path(QStringLiteral("nowhere")), folder.Path(QStringLiteral("report (3).zdx"))));
  const QByteArray four = QFile::encodeName(folder.Path(QStringLiteral("report (4).zdx")));
  const QByteArray five = QFile::encodeName(folder.Path(QStringLiteral("report (5).zdx")));
  EXPECT_EQ(FreeNumberedName(report), four);
  EXPECT_EQ(FreeNumberedName(report, [&](const QByteArray& name) { return name == four; }), five);
}

TEST(OutputNames, TheOutputBesideTheInputIsTheJobsOwn) {
  TempFolder folder;
  const QByteArray text = QFile::encodeName(folder.Write(QStringLiteral("notes.md"), "notes"));
  QByteArray output;
  ASSERT_EQ(DerivedOutput(text, &output), JobError::None);
  EXPECT_EQ(output, QFile::encodeName(folder.Path(QStringLiteral("notes.zdx"))));
  // A container is named by the extension stored in it, whatever its own name.
  static constexpr char kHeader[] = "ZDX1\x02md\x01\x05\0\0\0\0\0\0\0";
  const QByteArray mail = QFile::encodeName(folder.Write(QStringLiteral("sent by mail.zdx"),
                                                         QByteArray(kHeader, sizeof kHeader - 1)));
  ASSERT_EQ(DerivedOutput(mail, &output), JobError::None);
  EXPECT_EQ(output, QFile::encodeName(folder.Path(QStringLiteral("sent by mail.md"))));
  const QByteArray junk = QFile::encodeName(folder.Write(QStringLiteral("junk.zdx"), "junk"));
  EXPECT_EQ(DerivedOutput(junk, &output), JobError::NotContainer);
}

class AnswersTest : public WindowTest {
 protected:
  void SetUp() override {
    WindowTest::SetUp();
    StartQueue();
  }
};

// Keep Both runs the file again under the first free numbered name, in the same row; the file in
// the way stays as it was.
TEST_F(AnswersTest, KeepBothWritesANumberedNameAndKeepsTheFileInTheWay) {
  TempFolder folder;
  const QString report = folder.Copy("text/alice29.txt");
  const QString inTheWay = folder.Write(QStringLiteral("alice29.zdx"), "a file of the user's");
  folder.Write(QStringLiteral("alice29 (2).zdx"), "another one");
  ASSERT_TRUE(AddAndWait(report, 0, "Exists"));
  EXPECT_TRUE(window->Form().existsBar->isVisibleTo(window.get()));

  window->Form().keepBothButton->click();
  EXPECT_EQ(model->rowCount(), 1) << "the same row";
  ASSERT_TRUE(WaitUntil([&] { return CellText(model, 0, Column::State) == "Compressed"; }));
  const QString numbered = folder.Path(QStringLiteral("alice29 (3).zdx"));
  EXPECT_EQ(model->At(0).Output(), QFile::encodeName(numbered));
  EXPECT_EQ(ReadAll(inTheWay), "a file of the user's");
  EXPECT_EQ(ReadAll(folder.Path(QStringLiteral("alice29 (2).zdx"))), "another one");
  EXPECT_GT(QFileInfo(numbered).size(), 1000);
  EXPECT_FALSE(window->Form().existsBar->isVisibleTo(window.get())) << "nothing left to ask";

  // And it expands back: the container's own name does not matter.
  QFile::remove(report);
  ASSERT_TRUE(AddAndWait(numbered, 1, "Expanded"));
  EXPECT_EQ(ReadAll(folder.Path(QStringLiteral("alice29 (3).txt"))), ReadAll(CorpusFile("text/alice29.txt")));
}

// Answered "for all", the bar answers every row whose result exists, and the rows of this run that
// end so later; Skip leaves the files alone and stops asking.
TEST_F(AnswersTest, AnAnswerForAllCoversEveryRowThatEndsExists) {
  TempFolder folder;
  const QString a = folder.Write(QStringLiteral("a.txt"), "new a");
  const QString b = folder.Write(QStringLiteral("b.txt"), "new b");
  folder.Write(QStringLiteral("a.zdx"), "old a");
  folder.Write(QStringLiteral("b.zdx"), "old b");
  ASSERT_TRUE(AddAndWait(a, 0, "Exists"));
  ASSERT_TRUE(AddAndWait(b, 1, "Exists"));
  EXPECT_TRUE(window->Form().existsText->FullText().contains(QStringLiteral("1 more"))) << "two to answer";
  window->Form().existsForAll->setChecked(true);
  window->Form().skipButton->click();
  EXPECT_EQ(CellText(model, 0, Column::State), "Exists") << "a skipped row stays as it ended";
  EXPECT_EQ(model->AwaitingAnswerCount(), 0);
  EXPECT_FALSE(window->Form().existsBar->isVisibleTo(window.get()));
  EXPECT_EQ(ReadAll(folder.Path(QStringLiteral("a.zdx"))), "old a");

  // Keep Both for all: two files whose results share a name get two numbered names.
  const QString c = folder.Write(QStringLiteral("c.txt"), "new c");
  const QString cToo = folder.Write(QStringLiteral("c.md"), "new c too");
  folder.Write(QStringLiteral("c.zdx"), "old c");
  ASSERT_TRUE(AddAndWait(c, 2, "Exists"));
  ASSERT_TRUE(AddAndWait(cToo, 3, "Exists"));
  window->Form().existsForAll->setChecked(true);
  window->Form().keepBothButton->click();
  ASSERT_TRUE(WaitUntil([&] {
    return CellText(model, 2, Column::State) == "Compressed" && CellText(model, 3, Column::State) == "Compressed";
  }));
  EXPECT_EQ(model->At(2).Output(), QFile::encodeName(folder.Path(QStringLiteral("c (2).zdx"))));
  EXPECT_EQ(model->At(3).Output(), QFile::encodeName(folder.Path(QStringLiteral("c (3).zdx"))));
  EXPECT_EQ(ReadAll(folder.Path(QStringLiteral("c.zdx"))), "old c");
  EXPECT_EQ(CellText(model, 0, Column::State), "Exists") << "a row answered before is not answered again";
}

}  // namespace
