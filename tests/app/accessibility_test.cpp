// The window for those who use a screen reader, the keyboard only, or do not see colours apart.
#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QTest>

#include <cstring>
#include <map>
#include <string>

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
  for (QWidget* widget : window->findChildren<QWidget*>()) {
    const QString name = widget->objectName();
    if (name.isEmpty() || name.startsWith(QLatin1String("qt_")) ||
        widget->metaObject() == &QWidget::staticMetaObject) {
      continue;
    }
    ++walked;
    EXPECT_FALSE(widget->accessibleName().isEmpty())
        << name.toStdString() << " (" << widget->metaObject()->className() << ")";
  }
  EXPECT_GE(walked, 20) << "the list, the panes, the bars, the status line, the buttons, the menus";
}

// Every command is in a menu of the menu bar, where the keyboard reaches it through the menu's
// mnemonic and its own; no two items of one menu, and no two menus, share a letter.
TEST_F(AccessibilityTest, EveryCommandIsReachableFromTheKeyboard) {
  QMenuBar* bar = window->menuBar();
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
  for (QAction* action : window->findChildren<QAction*>()) {
    if (action->isSeparator() || action->menu() || action->text().isEmpty()) continue;
    ++commands;
    EXPECT_TRUE(inMenu[action]) << action->text().toStdString() << " is in no menu";
  }
  EXPECT_GE(commands, 14);
}

// Tab moves from part to part of the window, never from cell to cell: the arrows move within
// the list.
TEST_F(AccessibilityTest, TabMovesBetweenTheListThePanesAndTheButtons) {
  EXPECT_FALSE(list->tabKeyNavigation());
  window->Form().actionDetails->setChecked(true);
  AppendRow(MakeRequest("/home/u/a", kStateCompressed, 100, 40, JobError::None, "/home/u/a.zdx"));
  window->show();
  QApplication::setActiveWindow(window.get());
  list->setFocus();
  ASSERT_TRUE(WaitUntil([this] { return list->hasFocus(); }, 5000));
  std::vector<std::string> order;
  for (int i = 0; i < 8; ++i) {
    QWidget* focus = QApplication::focusWidget();
    order.push_back(focus ? focus->objectName().toStdString() : "<none>");
    QTest::keyClick(focus, Qt::Key_Tab);
  }
  // The list (which selects its row as it takes the focus), the details pane's Test, the status
  // line and the buttons that can act, then the list again.
  const std::vector<std::string> expected = {"requestView", "testButton", "statusLine", "addButton",
                                             "clearButton", "requestView", "testButton", "statusLine"};
  EXPECT_EQ(order, expected);
}

}  // namespace
