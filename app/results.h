// What a finished row offers: the folder that holds its output (double-click or Enter), the
// output itself in the desktop's default application ("Open"), and the output's path on the
// clipboard ("Copy Path"). Main thread only.
#pragma once

#include <QByteArray>
#include <QUrl>

#include <functional>

#include "app/list_model.h"
#include "app/services.h"

struct Request;

// The menu and context-menu commands on a row's result.
inline constexpr FourCharCode kCommandOpenFolder = FourCC("fold");
inline constexpr FourCharCode kCommandOpenOutput = FourCC("outp");
inline constexpr FourCharCode kCommandCopyPath = FourCC("copy");

// The file a request's job wrote, as the file system's bytes: its target, for a request that
// ended "Compressed" or "Expanded" (an expanded file is named by the extension stored in the
// container, so the name cannot be guessed from the input's). Empty for every other request:
// waiting, in work, failed, or left alone because its output existed (that job wrote nothing).
// Read the request under g_lock, or after its FinalState().
QByteArray OutputPathOf(const Request& request);
// The same for the request shown in row `itemID`, read without g_lock like the cells.
QByteArray RowOutputPath(ItemID itemID);

// Hands a URL to the desktop: a folder to the file manager, a file to its default application.
// Answers whether an application took it. QDesktopServices::openUrl unless replaced (tests
// replace it, so that nothing is launched); an empty opener puts that one back.
using UrlOpener = std::function<bool(const QUrl&)>;
void SetUrlOpener(UrlOpener opener);

// Opens the folder that holds the row's output, or the output itself. False, with nothing
// launched, for a row without an output; false with the reason in the status line when the
// output (or its folder) is gone or no application took it.
bool OpenRowFolder(ItemID itemID);
bool OpenRowOutput(ItemID itemID);
// Puts the output paths of the selected rows that have one on the clipboard, one a line, in
// list order; returns how many.
int CopySelectedOutputPaths();

// Enables "Open Containing Folder" and "Open" while the current row has an output, and
// "Copy Path" while a selected row has one.
void EnableResultCommands();
