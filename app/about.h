// Help › About: the version and what Zendrix is for.
#pragma once

#include <QString>

#include "app/services.h"

class QWidget;

// The menu command "About Zendrix".
inline constexpr FourCharCode kCommandAbout = FourCC("abou");

// "Zendrix 0.1.0" and one line on what it does, as plain text.
QString AboutText();
// Shows AboutText in a dialog, modal on `parent`; returns when it is closed.
void ShowAbout(QWidget* parent);
