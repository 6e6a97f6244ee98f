/*
 * Turns a list row into its job's output and acts on it. RowOutputPath maps a 1-based ItemID to
 * request ItemID-1 in g_requests, and OutputPathOf gives the target only for Compressed or
 * Expanded. Open first checks that the folder or file is still there, then hands a file URL to
 * sOpener, or to QDesktopServices when none is set. Copy puts the selected outputs on the
 * clipboard, and EnableResultCommands enables the menu items by the same test.
 */
#include "app/results.h"

#include <QClipboard>
#include <QDesktopServices>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMainWindow>
#include <QStringList>

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

#include "app/notices.h"
#include "app/shell.h"
#include "jobs/requests.h"

namespace {

// Empty until SetUrlOpener sets it. An empty std::function converts to false, so OpenUrl falls
// back to QDesktopServices.
UrlOpener sOpener;

bool OpenUrl(const QUrl& url) {
  return sOpener ? sOpener(url) : QDesktopServices::openUrl(url);
}

// Hands `path` (a folder or the output) to the desktop, after checking that it is still there.
bool Open(const QString& path, bool bFolder) {
  const QFileInfo info(path);
  // A folder must be a directory; an output only has to exist.
  if (bFolder ? !info.isDir() : !info.exists()) {
    ShowStatusLine(QMainWindow::tr("%1 is no longer there").arg(path));
    return false;
  }
  if (!OpenUrl(QUrl::fromLocalFile(info.absoluteFilePath()))) {
    ShowStatusLine(QMainWindow::tr("No application could open %1").arg(path));
    return false;
  }
  return true;
}

}  // namespace

QByteArray OutputPathOf(const Request& request) {
  const int32_t state = request.FinalState();
  if (state != kStateCompressed && state != kStateExpanded) return {};
  return QByteArray(request.szTarget.c_str());
}

QByteArray RowOutputPath(ItemID itemID) {
  // ItemIDs are 1-based: ItemID 1 is request 0. Zero, values past nCount, or no data give an empty
  // path.
  if (!g_requests.HaveData() || itemID < 1 || itemID > static_cast<ItemID>(g_requests.nCount)) {
    return {};
  }
  return OutputPathOf(*g_requests.At<Request>(static_cast<long>(itemID) - 1));
}

void SetUrlOpener(UrlOpener opener) { sOpener = std::move(opener); }

bool OpenRowFolder(ItemID itemID) {
  const QByteArray output = RowOutputPath(itemID);
  if (output.isEmpty()) return false;
  return Open(QFileInfo(QFile::decodeName(output)).absolutePath(), true);
}

bool OpenRowOutput(ItemID itemID) {
  const QByteArray output = RowOutputPath(itemID);
  if (output.isEmpty()) return false;
  return Open(QFile::decodeName(output), false);
}

int CopySelectedOutputPaths() {
  QStringList paths;
  for (const ItemID itemID : SelectedItemIDs()) {
    const QByteArray output = RowOutputPath(itemID);
    if (!output.isEmpty()) paths << QFile::decodeName(output);
  }
  // The clipboard is left alone when no selected row has an output.
  if (paths.isEmpty()) return 0;
  QGuiApplication::clipboard()->setText(paths.join(QLatin1Char('\n')));
  ShowStatusLine(paths.size() == 1 ? QMainWindow::tr("Copied %1").arg(paths.front())
                                   : QMainWindow::tr("Copied %1 paths").arg(paths.size()));
  return static_cast<int>(paths.size());
}

void EnableResultCommands() {
  // Open and Open Containing Folder follow only the current row; Copy Path follows any selected
  // row.
  const bool current = !RowOutputPath(CurrentItemID()).isEmpty();
  const std::vector<ItemID> selected = SelectedItemIDs();
  const bool any = std::any_of(selected.begin(), selected.end(),
                               [](ItemID itemID) { return !RowOutputPath(itemID).isEmpty(); });
  EnableCommand(wndMain, kCommandOpenFolder, current);
  EnableCommand(wndMain, kCommandOpenOutput, current);
  EnableCommand(wndMain, kCommandCopyPath, any);
}
