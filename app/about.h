// Help › About: the version and what Zendrix is for.
#pragma once

#include <QString>

class QWidget;

// "Zendrix 0.1.0" and one line on what it does, as plain text.
QString AboutText();
// Shows AboutText in a dialog, modal on `parent`; returns when it is closed.
void ShowAbout(QWidget* parent);
