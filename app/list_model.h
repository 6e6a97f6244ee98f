// The request list: a table model that holds no data of its own, only its row count. Row k
// (item ID k + 1) shows the request at index k of g_requests, and every cell is computed on
// demand by ListItemDataCallback. Intake adds rows one at a time, the display timer refreshes
// single cells; the model is never reset.
#pragma once

#include <QAbstractTableModel>
#include <QByteArray>

#include <cstdint>
#include <vector>

#include "app/services.h"

class QAbstractItemView;

// Item IDs count from 1: item i + 1 shows request i.
using ItemID = uint32_t;
using PropertyID = FourCharCode;

// The columns, in display order. Each carries the property ID below.
enum class Column : int { File, State, Size, Result, Ratio };
inline constexpr int kColumnCount = 5;

inline constexpr PropertyID kPropFile = FourCC("FILE");  // the path
inline constexpr PropertyID kPropProc = FourCC("PROC");  // the state's display string
inline constexpr PropertyID kPropSrcl = FourCC("SRCL");  // the source size
inline constexpr PropertyID kPropDstl = FourCC("DSTL");  // the result size, empty while 0
inline constexpr PropertyID kPropRtio = FourCC("RTIO");  // result / source in percent

PropertyID ColumnProperty(Column column);

// The request list and the progress bar in the main window.
inline constexpr ControlID kListCtrlID{FourCC("ZDXC"), 0};
inline constexpr ControlID kProgCtrlID{FourCC("ZDXC"), 1};

// One cell's content as the data callback hands it to the list: no text, or a text.
struct ItemData {
  QString text;
  bool bHasText = false;
};
Status SetItemDataText(ItemData* itemData, const QString& text);

class ProcListModel : public QAbstractTableModel {
  Q_OBJECT

 public:
  using QAbstractTableModel::QAbstractTableModel;

  // Adds one row at the end. Item IDs continue the list's numbering: `itemID` must be the row
  // count plus one, else kStatusItemNotAdded and nothing changes.
  Status AddItem(ItemID itemID);
  // Asks the views to fetch one cell again.
  Status UpdateItem(ItemID itemID, PropertyID property);
  // Scrolls `view` (showing this model) so that the row is visible and centred, without
  // selecting it.
  Status RevealItem(QAbstractItemView* view, ItemID itemID) const;

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;
  // Always refused: every cell is read-only.
  bool setData(const QModelIndex& index, const QVariant& value, int role) override;

 private:
  int nItems = 0;
};

// The text of the cell `property` of row `itemID`, read from g_requests WITHOUT g_lock: the list
// asks for cells while the main thread already holds the lock (adding a row, refreshing a
// cell), and the lock is not recursive. Reading without it is safe because only the main thread
// changes the array's size or storage, and the worker's changes to a queued request (state,
// result size, reason) are single 32-bit words read whole.
//
// kStatusNoRecord when the array holds no such request, kStatusReadOnly when `setValue` is true,
// else kNoErr with the text set, or with no text for an empty cell or an unknown property.
Status ListItemDataCallback(ProcListModel* browser, ItemID itemID, PropertyID property,
                            ItemData* itemData, bool setValue);

// Gives the list control of wndMain its model, its column layout, its selection handling and its
// context menu. Start-up installs its drop handling (app/intake.h).
// kStatusControlNotFound when the window has no list.
Status InitProcList();

// The reason of the row's outcome in words ("cannot open input: Permission denied", "output
// exists: /home/u/notes.txt"); empty for a row without one. Read without g_lock, like the cells.
QString RowReasonText(ItemID itemID);

// What the status line says of a row: "name: State", or "name: State: reason".
QString RowStatusText(ItemID itemID);

// Follows the list's selection: the status line shows the current row's name, state and
// reason, "Replace Existing File" is enabled while an "Exists" row is selected, and the
// commands on results follow the rows' outputs (EnableResultCommands).
void SelectionChanged();

// Hides the rows of finished requests ("Expanded", "Compressed", "Exists", "Error") from the
// list; the row in work and the waiting rows stay. The requests stay in g_requests and each row
// keeps its item ID, so later posts and added rows land where they did. Returns how many rows
// were hidden now.
int ClearFinishedRows();
// Whether no row of the list is shown (none added, or every one cleared).
bool ListShowsNoRow();

// The queue's progress over the rows shown: how many are finished or in work, of how many;
// `total` is 0 when no row is shown. Read without g_lock, like the cells.
void QueueProgress(int* done, int* total);
// "Zendrix — 3 of 10" while a shown row waits or is in work, else "Zendrix".
QString QueueTitle();
// Shows the centred hint on the list while it shows no row, hides it otherwise.
void UpdateListHint();
inline constexpr char kListHintName[] = "listHint";

// The selected rows' item IDs, in list order.
std::vector<ItemID> SelectedItemIDs();
// The row the commands on one row act on: the current row when it is selected, else the first
// selected row; 0 without a selection.
ItemID CurrentItemID();

// The paths of the selected "Exists" rows, in list order (read without g_lock, like the cells).
std::vector<QByteArray> SelectedExistsPaths();

// The list control that InitProcList found and its model; kStatusControlNotFound before it
// or once the list is gone.
Status GetProcList(QAbstractItemView** view, ProcListModel** model);
