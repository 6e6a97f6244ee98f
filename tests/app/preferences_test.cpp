// Where results go, and what the window remembers: QSettings keep the preferences, the window's
// size, its columns and the last folder of "Add Files…".
#include <QApplication>
#include <QCheckBox>
#include <QMessageBox>
#include <QDir>
#include <QFile>
#include <QHeaderView>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSettings>
#include <QTableView>
#include <QTimer>

#include "app/preferences.h"
#include "app_test_support.h"

namespace {

using PreferencesTest = WindowTest;

TEST_F(PreferencesTest, ResultsGoBesideEachInputUnlessAFolderIsChosen) {
  EXPECT_EQ(window->CurrentPreferences().place, Preferences::Place::BesideInput) << "the default";
  TempFolder folder;
  TempFolder results;
  const QString text = folder.Copy("text/alice29.txt");
  Preferences chosen;
  chosen.place = Preferences::Place::Folder;
  chosen.folder = results.Path(QString());
  window->SetPreferences(chosen);
  StartQueue();
  ASSERT_TRUE(window->AddFile(QFile::encodeName(text)));
  ASSERT_TRUE(Ended(0));
  EXPECT_EQ(StateOf(0), kStateCompressed);
  EXPECT_EQ(results.Listing(), "alice29.zdx");
  EXPECT_EQ(folder.Listing(), "alice29.txt") << "nothing beside the input";

  // A container expands into the folder under the name stored in it.
  const QString packed = folder.Path(QStringLiteral("sent.zdx"));
  ASSERT_TRUE(QFile::rename(results.Path(QStringLiteral("alice29.zdx")), packed));
  ASSERT_TRUE(window->AddFile(QFile::encodeName(packed)));
  ASSERT_TRUE(Ended(1));
  EXPECT_EQ(StateOf(1), kStateExpanded);
  EXPECT_EQ(results.Listing(), "sent.txt");
  EXPECT_EQ(ReadAll(results.Path(QStringLiteral("sent.txt"))), ReadAll(text));

  // An existing file there is kept as anywhere else.
  ASSERT_TRUE(window->AddFile(QFile::encodeName(packed)));
  ASSERT_TRUE(Ended(2));
  EXPECT_EQ(StateOf(2), kStateExists);

  // Back to beside the input.
  window->SetPreferences(Preferences{});
  ASSERT_TRUE(window->AddFile(QFile::encodeName(text)));
  ASSERT_TRUE(Ended(3));
  EXPECT_EQ(folder.Listing(), "alice29.txt alice29.zdx sent.zdx");
}

// The dialog shows the preferences, keeps a change only on OK, and refuses a folder that is not
// there; a new window (the next session) finds them again.
TEST_F(PreferencesTest, TheDialogChangesThemOnlyOnOkAndTheyOutliveTheWindow) {
  TempFolder results;
  struct Step {
    const char* name;
    bool bFolder;
    QString folder;
    bool bAccept;
    Preferences::Place expected;
  };
  const Step steps[] = {
      {"cancelled", true, results.Path(QString()), false, Preferences::Place::BesideInput},
      {"a folder that is not there", true, results.Path(QStringLiteral("missing")), true,
       Preferences::Place::BesideInput},
      {"a folder", true, results.Path(QString()), true, Preferences::Place::Folder},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    bool seen = false;
    // A refused folder is said in a message box over the dialog; it is closed, then the dialog.
    QTimer boxes;
    QObject::connect(&boxes, &QTimer::timeout, [&] {
      for (QWidget* top : QApplication::topLevelWidgets()) {
        if (auto* box = qobject_cast<QMessageBox*>(top); box && box->isVisible()) box->accept();
      }
    });
    boxes.start(10);
    QTimer answer;
    QObject::connect(&answer, &QTimer::timeout, [&] {
      auto* dialog = window->findChild<PreferencesDialog*>();
      if (!dialog || !dialog->isVisible()) return;
      if (!seen) {
        seen = true;
        EXPECT_TRUE(dialog->besideButton()->isChecked());
        (step.bFolder ? dialog->folderButton() : dialog->besideButton())->setChecked(true);
        dialog->folderEdit()->setText(step.folder);
        if (step.bAccept) {
          dialog->accept();
          if (dialog->isVisible()) dialog->reject();  // refused: the dialog stays up
        } else {
          dialog->reject();
        }
      }
    });
    answer.start(10);
    window->Form().actionPreferences->trigger();
    answer.stop();
    boxes.stop();
    EXPECT_TRUE(seen);
    EXPECT_EQ(window->CurrentPreferences().place, step.expected);
  }
  window.reset();
  window = std::make_unique<MainWindow>();
  EXPECT_EQ(window->CurrentPreferences().place, Preferences::Place::Folder);
  EXPECT_EQ(window->CurrentPreferences().folder, results.Path(QString()));
}

TEST_F(PreferencesTest, TheWindowsSizeAndColumnsOutliveTheWindow) {
  window->resize(700, 350);
  window->List()->horizontalHeader()->resizeSection(static_cast<int>(Column::Size), 151);
  window->Form().actionDetails->setChecked(true);
  window.reset();
  window = std::make_unique<MainWindow>();
  EXPECT_EQ(window->size(), QSize(700, 350));
  EXPECT_EQ(window->List()->horizontalHeader()->sectionSize(static_cast<int>(Column::Size)), 151);
  EXPECT_TRUE(window->Form().actionDetails->isChecked());
  const QSettings settings;
  for (const char* key : {"window/geometry", "window/columns", "results/place"}) {
    EXPECT_TRUE(settings.contains(QLatin1String(key))) << key;
  }
}

}  // namespace
