// The window for those who use a screen reader, the keyboard only, or do not see colours apart.
#include <QAction>
#include <QIcon>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>

#include <cstring>
#include <map>
#include <string>

#include "app/shell.h"
#include "app_test_support.h"
#include "jobs/errors.h"
#include "jobs/requests.h"

namespace {

using AccessibilityTest = WindowTest;

// The mnemonic letter of a menu text ("C&lear" -> 'l'), lower case; 0 without one.
char Mnemonic(const QString& text) {
  for (qsizetype i = 0; i + 1 < text.size(); ++i) {
    if (text[i] != QLatin1Char('&')) continue;
    if (text[i + 1] == QLatin1Char('&')) {
      ++i;
      continue;
    }
    return static_cast<char>(text[i + 1].toLower().toLatin1());
  }
  return 0;
}

// Every control of the window, from the form or made by the code, tells a screen reader what
// it is; the widgets Qt makes inside a control (scroll bars, headers, the viewport) belong to
// that control and are named by it.
TEST_F(AccessibilityTest, EveryControlHasAnAccessibleName) {
  // The Stop button appears only while the window finishes: the closing test checks its name.
  int walked = 0;
  for (QWidget* widget : wndMain->findChildren<QWidget*>()) {
    const QString name = widget->objectName();
    if (name.isEmpty() || name.startsWith(QLatin1String("qt_")) ||
        widget->metaObject() == &QWidget::staticMetaObject) {
      continue;
    }
    ++walked;
    EXPECT_FALSE(widget->accessibleName().isEmpty())
        << name.toStdString() << " (" << widget->metaObject()->className() << ")";
  }
  EXPECT_GE(walked, 9) << "the list, both bars, the status line, the notices, the hint, the menus";
}

// Every command is in a menu of the menu bar, where the keyboard reaches it through the menu's
// mnemonic and its own; no two items of one menu, and no two menus, share a letter.
TEST_F(AccessibilityTest, EveryCommandIsReachableFromTheKeyboard) {
  auto* bar = wndMain->findChild<QMenuBar*>(QLatin1String(kFormMenuBarName));
  ASSERT_NE(bar, nullptr);
  std::map<char, std::string> menuLetters;
  std::map<QAction*, bool> inMenu;
  for (QAction* top : bar->actions()) {
    QMenu* menu = top->menu();
    ASSERT_NE(menu, nullptr);
    const char letter = Mnemonic(menu->title());
    EXPECT_NE(letter, 0) << menu->title().toStdString();
    EXPECT_TRUE(menuLetters.emplace(letter, menu->title().toStdString()).second)
        << menu->title().toStdString() << " shares its letter with " << menuLetters[letter];
    std::map<char, std::string> letters;
    for (QAction* action : menu->actions()) {
      if (action->isSeparator()) continue;
      inMenu[action] = true;
      const char itemLetter = Mnemonic(action->text());
      EXPECT_NE(itemLetter, 0) << action->text().toStdString();
      EXPECT_TRUE(letters.emplace(itemLetter, action->text().toStdString()).second)
          << action->text().toStdString() << " shares its letter with " << letters[itemLetter];
    }
  }
  int commands = 0;
  for (QAction* action : wndMain->findChildren<QAction*>()) {
    if (action->property("command").toString().isEmpty()) continue;
    ++commands;
    EXPECT_TRUE(inMenu[action]) << action->text().toStdString() << " is in no menu";
  }
  EXPECT_GE(commands, 9);
}

// A failed row and a row left alone carry a sign in their state cell besides their colour, each
// its own; the state's text stays as it is.
TEST_F(AccessibilityTest, ErrorAndExistsAreToldBySignsNotOnlyByColour) {
  const int32_t states[] = {kStateWait,       kStateProcess, kStateExpanded,
                            kStateCompressed, kStateExists,  kStateError};
  for (const int32_t state : states) {
    Request request;
    request.szPath.Assign("/home/u/file");
    request.SetReason(static_cast<int32_t>(state == kStateError    ? JobError::Damaged
                                           : state == kStateExists ? JobError::OutputExists
                                                                   : JobError::None));
    request.SetFinalState(state);
    ASSERT_TRUE(g_requests.Insert(g_requests.nCount, 1, &request));
    ASSERT_EQ(model->AddItem(static_cast<ItemID>(g_requests.nCount)), kNoErr);
  }
  for (int row = 0; row < model->rowCount(); ++row) {
    SCOPED_TRACE(states[row]);
    const QModelIndex cell = model->index(row, static_cast<int>(Column::State));
    const QIcon icon = model->data(cell, Qt::DecorationRole).value<QIcon>();
    const bool marked = states[row] == kStateError || states[row] == kStateExists;
    EXPECT_EQ(!icon.isNull(), marked);
    EXPECT_EQ(CellText(model, row, Column::State), cfStatusString[states[row]]);
    // A screen reader hears the reason with the state.
    EXPECT_EQ(model->data(cell, Qt::AccessibleDescriptionRole).toString().isEmpty(),
              states[row] != kStateError && states[row] != kStateExists);
  }
  auto sign = [this](int row) {
    const QModelIndex cell = model->index(row, static_cast<int>(Column::State));
    return model->data(cell, Qt::DecorationRole).value<QIcon>().pixmap(16, 16).toImage();
  };
  EXPECT_NE(sign(4), sign(5)) << "each its own sign";
}

}  // namespace
