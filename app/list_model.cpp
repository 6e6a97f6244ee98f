#include "app/list_model.h"

#include <QAbstractItemView>
#include <QAction>
#include <QApplication>
#include <QColor>
#include <QFile>
#include <QFontMetrics>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QVBoxLayout>
#include <QPointer>
#include <QStyle>
#include <QTableView>

#include <algorithm>
#include <cstring>
#include <vector>

#include "app/notices.h"
#include "app/results.h"
#include "app/shell.h"
#include "jobs/errors.h"
#include "jobs/ratio.h"
#include "jobs/requests.h"

namespace {

struct ColumnInfo {
  PropertyID property;
  const char* title;
  bool bNumber;        // right-aligned
  const char* sample;  // the widest text the column is sized for; null: takes the free width
};

constexpr ColumnInfo kColumns[kColumnCount] = {
    {kPropFile, "File", false, nullptr},
    {kPropProc, "State", false, "Compressed"},
    {kPropSrcl, "Size", true, "999999999"},
    {kPropDstl, "Result", true, "999999999"},
    {kPropRtio, "Ratio", true, "100.0 %"},
};

int ColumnOf(PropertyID property) {
  for (int i = 0; i < kColumnCount; ++i) {
    if (kColumns[i].property == property) return i;
  }
  return -1;
}

Qt::Alignment AlignmentOf(int column) {
  return (kColumns[column].bNumber ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter;
}

// The request shown in a row, or null. Read without g_lock (see ListItemDataCallback).
const Request* RequestOf(ItemID itemID) {
  if (!g_requests.HaveData() || itemID < 1 || itemID > static_cast<ItemID>(g_requests.nCount)) {
    return nullptr;
  }
  return g_requests.At<Request>(static_cast<long>(itemID) - 1);
}

QString ShownPath(const Request& request) {
  // Paths are the file system's bytes; show them as the file system's encoding reads them.
  return QFile::decodeName(QByteArray(request.szPath.c_str()));
}

// Widths follow the font, so they suit any screen density and font size.
void LayOutColumns(QTableView* table) {
  QHeaderView* header = table->horizontalHeader();
  const QFontMetrics metrics(table->font());
  const int margin = 2 * table->style()->pixelMetric(QStyle::PM_HeaderMargin, nullptr, header) +
                     metrics.horizontalAdvance(QStringLiteral("MM"));
  header->setStretchLastSection(false);
  header->setMinimumSectionSize(metrics.horizontalAdvance(QStringLiteral("MMMM")));
  for (int i = 0; i < kColumnCount; ++i) {
    if (!kColumns[i].sample) {
      header->setSectionResizeMode(i, QHeaderView::Stretch);
      continue;
    }
    const int text = std::max(metrics.horizontalAdvance(QLatin1String(kColumns[i].sample)),
                              metrics.horizontalAdvance(QLatin1String(kColumns[i].title)));
    header->setSectionResizeMode(i, QHeaderView::Interactive);
    header->resizeSection(i, text + margin);
  }
  table->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  table->verticalHeader()->setDefaultSectionSize(metrics.height() + metrics.height() / 2);
}

}  // namespace

PropertyID ColumnProperty(Column column) { return kColumns[static_cast<int>(column)].property; }

Status SetItemDataText(ItemData* itemData, const QString& text) {
  if (!itemData) return kStatusItemNotFound;
  itemData->text = text;
  itemData->bHasText = true;
  return kNoErr;
}

Status ListItemDataCallback(ProcListModel* /*browser*/, ItemID itemID, PropertyID property,
                            ItemData* itemData, bool setValue) {
  const Request* request = RequestOf(itemID);
  if (!request) return kStatusNoRecord;
  if (setValue) return kStatusReadOnly;

  QString text;
  switch (property) {
    case kPropProc: {
      const int32_t state = request->State();
      if (state < 0 || state >= kStateCount) return kNoErr;
      return SetItemDataText(itemData, QLatin1String(cfStatusString[state]));
    }
    case kPropFile:
      text = ShownPath(*request);
      break;
    case kPropSrcl:
      // Sizes are unsigned 64-bit: a file of 5 GB shows its whole size, never a wrapped one.
      text = QString::number(request->SrcSize());
      break;
    case kPropDstl: {
      const uint64_t dst = request->DstSize();
      if (dst == 0) return kNoErr;
      text = QString::number(dst);
      break;
    }
    case kPropRtio: {
      const uint64_t dst = request->DstSize();
      const uint64_t src = request->SrcSize();
      if (dst == 0 || src == 0) return kNoErr;
      text = QString::fromStdString(RatioText(dst, src));
      break;
    }
    default:
      return kNoErr;
  }
  return SetItemDataText(itemData, text);
}

Status ProcListModel::AddItem(ItemID itemID) {
  if (itemID != static_cast<ItemID>(nItems) + 1) return kStatusItemNotAdded;
  beginInsertRows({}, nItems, nItems);
  ++nItems;
  endInsertRows();
  return kNoErr;
}

Status ProcListModel::UpdateItem(ItemID itemID, PropertyID property) {
  const int column = ColumnOf(property);
  if (itemID < 1 || itemID > static_cast<ItemID>(nItems) || column < 0) return kStatusItemNotFound;
  const QModelIndex cell = index(static_cast<int>(itemID) - 1, column);
  Q_EMIT dataChanged(cell, cell);
  return kNoErr;
}

Status ProcListModel::RevealItem(QAbstractItemView* view, ItemID itemID) const {
  if (!view || view->model() != this || itemID < 1 || itemID > static_cast<ItemID>(nItems)) {
    return kStatusItemNotFound;
  }
  view->scrollTo(index(static_cast<int>(itemID) - 1, 0), QAbstractItemView::PositionAtCenter);
  return kNoErr;
}

int ProcListModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : nItems;
}

int ProcListModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : kColumnCount;
}

QVariant ProcListModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.column() >= kColumnCount) return {};
  const ItemID itemID = static_cast<ItemID>(index.row()) + 1;
  const Column column = static_cast<Column>(index.column());
  switch (role) {
    case Qt::DisplayRole: {
      ItemData cell;
      if (ListItemDataCallback(const_cast<ProcListModel*>(this), itemID, ColumnProperty(column),
                               &cell, false) != kNoErr ||
          !cell.bHasText) {
        return {};
      }
      return cell.text;
    }
    case Qt::ToolTipRole: {
      const Request* request = RequestOf(itemID);
      if (!request) return {};
      // The path cell is elided in the middle when it is too narrow; its tip shows it whole.
      if (column == Column::File) return ShownPath(*request);
      if (column == Column::State) {
        const QString reason = RowReasonText(itemID);
        if (!reason.isEmpty()) return reason;
      }
      return {};
    }
    case Qt::DecorationRole: {
      // A failed row and a row left alone are told by a sign as well as by their colour, so
      // that they stand out for those who do not see the colours apart.
      const Request* request = RequestOf(itemID);
      if (column != Column::State || !request) return {};
      if (request->State() == kStateError) {
        return QApplication::style()->standardIcon(QStyle::SP_MessageBoxCritical);
      }
      if (request->State() == kStateExists) {
        return QApplication::style()->standardIcon(QStyle::SP_MessageBoxWarning);
      }
      return {};
    }
    case Qt::AccessibleDescriptionRole: {
      // A screen reader reads the reason with the state, as the tip shows it.
      if (column != Column::State) return {};
      const QString reason = RowReasonText(itemID);
      return reason.isEmpty() ? QVariant() : QVariant(reason);
    }
    case Qt::TextAlignmentRole:
      return QVariant::fromValue(AlignmentOf(index.column()));
    case Qt::ForegroundRole: {
      // A red that reads on light and dark backgrounds alike.
      const Request* request = RequestOf(itemID);
      if (column == Column::State && request && request->State() == kStateError) {
        return QColor(0xE0, 0x1B, 0x24);
      }
      // An amber for a file that was left alone and waits for the user's word.
      if (column == Column::State && request && request->State() == kStateExists) {
        return QColor(0xC6, 0x46, 0x00);
      }
      return {};
    }
    default:
      return {};
  }
}

QVariant ProcListModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || section < 0 || section >= kColumnCount) {
    return QAbstractTableModel::headerData(section, orientation, role);
  }
  if (role == Qt::DisplayRole) return tr(kColumns[section].title);
  if (role == Qt::TextAlignmentRole) return QVariant::fromValue(AlignmentOf(section));
  return {};
}

Qt::ItemFlags ProcListModel::flags(const QModelIndex& index) const {
  if (!index.isValid()) return Qt::NoItemFlags;
  return Qt::ItemIsEnabled | Qt::ItemIsSelectable;
}

bool ProcListModel::setData(const QModelIndex& index, const QVariant& /*value*/, int /*role*/) {
  if (!index.isValid()) return false;
  ItemData ignored;
  return ListItemDataCallback(this, static_cast<ItemID>(index.row()) + 1,
                              ColumnProperty(static_cast<Column>(index.column())), &ignored,
                              true) == kNoErr;
}

namespace {

// The list control, looked up once by InitProcList; null once it is destroyed.
QPointer<QAbstractItemView> sView;

}  // namespace

Status GetProcList(QAbstractItemView** view, ProcListModel** model) {
  *model = nullptr;
  *view = sView.data();
  if (!*view) return kStatusControlNotFound;
  *model = qobject_cast<ProcListModel*>((*view)->model());
  return *model ? kNoErr : kStatusControlNotFound;
}

Status InitProcList() {
  QAbstractItemView* view = nullptr;
  sView = nullptr;
  const Status status = GetControlByID(wndMain, kListCtrlID, &view);
  if (status != kNoErr) return status;
  sView = view;
  auto* model = new ProcListModel(view);
  view->setModel(model);
  view->setEditTriggers(QAbstractItemView::NoEditTriggers);
  if (auto* table = qobject_cast<QTableView*>(view)) LayOutColumns(table);
  // The selected row's reason goes to the status line, where the keyboard reaches it; the
  // context menu offers what the menu bar offers for the selection.
  auto follow = [] { SelectionChanged(); };
  QObject::connect(view->selectionModel(), &QItemSelectionModel::selectionChanged, view, follow);
  QObject::connect(view->selectionModel(), &QItemSelectionModel::currentChanged, view, follow);
  view->setContextMenuPolicy(Qt::ActionsContextMenu);
  // An empty list says how to fill it. The hint lets the mouse and drops through to the list.
  auto* hint = new QLabel(ProcListModel::tr("Drop files here, or choose File \u203A Add Files\u2026"),
                          view->viewport());
  hint->setObjectName(QLatin1String(kListHintName));
  hint->setAccessibleName(hint->text());
  hint->setAlignment(Qt::AlignCenter);
  hint->setWordWrap(true);
  hint->setEnabled(false);  // drawn in the muted colour of the style
  hint->setAttribute(Qt::WA_TransparentForMouseEvents);
  auto* layout = new QVBoxLayout(view->viewport());
  layout->addWidget(hint);
  QObject::connect(model, &QAbstractItemModel::rowsInserted, view, [] { UpdateListHint(); });
  // The context menu: what can be done with a row's result, then with the row itself.
  const QList<QAction*> actions = wndMain->findChildren<QAction*>();
  auto offer = [&](const char* command) {
    for (QAction* action : actions) {
      if (action->property("command").toString() == QLatin1String(command)) view->addAction(action);
    }
  };
  offer("fold");
  offer("outp");
  offer("copy");
  auto* separator = new QAction(view);
  separator->setSeparator(true);
  view->addAction(separator);
  offer("repl");
  offer("cncl");
  // A double-click opens the folder of the row's output, as Enter does for the current row.
  QObject::connect(view, &QAbstractItemView::doubleClicked, view, [](const QModelIndex& index) {
    if (index.isValid()) OpenRowFolder(static_cast<ItemID>(index.row()) + 1);
  });
  return kNoErr;
}

QString RowReasonText(ItemID itemID) {
  const Request* request = RequestOf(itemID);
  // The outcome's fields are stored before the final state, which is loaded first.
  return request ? QString::fromUtf8(RequestReasonText(*request)) : QString();
}

namespace {

std::vector<ItemID> SelectedItems() {
  std::vector<ItemID> items;
  QAbstractItemView* view = nullptr;
  ProcListModel* model = nullptr;
  if (GetProcList(&view, &model) != kNoErr || !view->selectionModel()) return items;
  for (const QModelIndex& row : view->selectionModel()->selectedRows()) {
    items.push_back(static_cast<ItemID>(row.row()) + 1);
  }
  std::sort(items.begin(), items.end());
  return items;
}

bool IsExists(ItemID itemID) {
  const Request* request = RequestOf(itemID);
  return request && request->FinalState() == kStateExists;
}

}  // namespace

void SelectionChanged() {
  QAbstractItemView* view = nullptr;
  ProcListModel* model = nullptr;
  if (GetProcList(&view, &model) != kNoErr) return;
  const std::vector<ItemID> selected = SelectedItems();
  EnableCommand(wndMain, kCommandReplace,
                std::any_of(selected.begin(), selected.end(), IsExists));
  EnableResultCommands();
  const ItemID itemID = CurrentItemID();
  if (itemID != 0) ShowStatusLine(RowStatusText(itemID));
}

ItemID CurrentItemID() {
  QAbstractItemView* view = nullptr;
  ProcListModel* model = nullptr;
  if (GetProcList(&view, &model) != kNoErr || !view->selectionModel()) return 0;
  // The current row is the one the keyboard is on; without one, the first selected.
  const QModelIndex current = view->currentIndex();
  if (current.isValid() && view->selectionModel()->isRowSelected(current.row(), {})) {
    return static_cast<ItemID>(current.row()) + 1;
  }
  const std::vector<ItemID> selected = SelectedItems();
  return selected.empty() ? 0 : selected.front();
}

std::vector<ItemID> SelectedItemIDs() { return SelectedItems(); }

int ClearFinishedRows() {
  QAbstractItemView* view = nullptr;
  ProcListModel* model = nullptr;
  if (GetProcList(&view, &model) != kNoErr) return 0;
  auto* table = qobject_cast<QTableView*>(view);
  if (!table) return 0;
  int hidden = 0;
  for (int row = 0; row < model->rowCount(); ++row) {
    const Request* request = RequestOf(static_cast<ItemID>(row) + 1);
    if (!request || table->isRowHidden(row) || request->FinalState() < kStateExpanded) continue;
    table->setRowHidden(row, true);
    // A hidden row is no longer the user's choice.
    table->selectionModel()->select(model->index(row, 0),
                                    QItemSelectionModel::Deselect | QItemSelectionModel::Rows);
    ++hidden;
  }
  UpdateListHint();
  return hidden;
}

void QueueProgress(int* done, int* total) {
  *done = 0;
  *total = 0;
  QAbstractItemView* view = nullptr;
  ProcListModel* model = nullptr;
  if (GetProcList(&view, &model) != kNoErr) return;
  auto* table = qobject_cast<QTableView*>(view);
  for (int row = 0; row < model->rowCount(); ++row) {
    const Request* request = RequestOf(static_cast<ItemID>(row) + 1);
    if (!request || (table && table->isRowHidden(row))) continue;
    ++*total;
    if (request->State() != kStateWait) ++*done;
  }
}

QString QueueTitle() {
  int done = 0;
  int total = 0;
  QueueProgress(&done, &total);
  bool working = false;
  QAbstractItemView* view = nullptr;
  ProcListModel* model = nullptr;
  if (GetProcList(&view, &model) == kNoErr) {
    auto* table = qobject_cast<QTableView*>(view);
    for (int row = 0; row < model->rowCount() && !working; ++row) {
      const Request* request = RequestOf(static_cast<ItemID>(row) + 1);
      working = request && !(table && table->isRowHidden(row)) &&
                (request->State() == kStateWait || request->State() == kStateProcess);
    }
  }
  const QString name = QStringLiteral("Zendrix");
  if (!working) return name;
  return QStringLiteral("%1 \u2014 %2 of %3").arg(name).arg(done).arg(total);
}

void UpdateListHint() {
  QAbstractItemView* view = nullptr;
  ProcListModel* model = nullptr;
  if (GetProcList(&view, &model) != kNoErr) return;
  if (auto* hint = view->viewport()->findChild<QLabel*>(QLatin1String(kListHintName))) {
    hint->setVisible(ListShowsNoRow());
  }
}

bool ListShowsNoRow() {
  QAbstractItemView* view = nullptr;
  ProcListModel* model = nullptr;
  if (GetProcList(&view, &model) != kNoErr) return true;
  auto* table = qobject_cast<QTableView*>(view);
  for (int row = 0; row < model->rowCount(); ++row) {
    if (!table || !table->isRowHidden(row)) return false;
  }
  return true;
}

QString RowStatusText(ItemID itemID) {
  const Request* request = RequestOf(itemID);
  if (!request) return {};
  const QString reason = RowReasonText(itemID);
  const QString name = ShownPath(*request);
  const int32_t state = request->FinalState();
  if (state < 0 || state >= kStateCount) return name;
  const QLatin1String word(cfStatusString[state]);
  return reason.isEmpty() ? QStringLiteral("%1: %2").arg(name, word)
                          : QStringLiteral("%1: %2: %3").arg(name, word, reason);
}

std::vector<QByteArray> SelectedExistsPaths() {
  std::vector<QByteArray> paths;
  for (const ItemID itemID : SelectedItems()) {
    if (!IsExists(itemID)) continue;
    paths.emplace_back(RequestOf(itemID)->szPath.c_str());
  }
  return paths;
}
