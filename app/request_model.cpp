/*
 * Holds the window's table of requests. Free helpers copy a queue Request into a RowSnapshot and
 * format its cells. RequestModel keeps those snapshots in rows_, and rowOf_ maps each request
 * index to its row number. Every change to a row runs as Tally(-1), then the change, then
 * Tally(+1), so the working, waiting and awaiting counters stay equal to what the rows hold
 * without a rescan; Changed() then tells the view. data() answers each cell and role from the
 * snapshot alone. The state icons are drawn once, in the constructor.
 */
#include "app/request_model.h"

#include <QColor>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

#include "jobs/container.h"
#include "jobs/ratio.h"

namespace {

// One entry per Column. The title is only marked for translation here; headerData translates it
// with tr when asked.
struct ColumnInfo {
  const char* title;
  bool bNumber;  // right-aligned
};

// The entries are indexed by the Column value, so they must stay in Column order with exactly
// kColumnCount entries; a new column needs its entry at the same position.
constexpr ColumnInfo kColumns[kColumnCount] = {
    {QT_TRANSLATE_NOOP("RequestModel", "File"), false},
    {QT_TRANSLATE_NOOP("RequestModel", "State"), false},
    {QT_TRANSLATE_NOOP("RequestModel", "Size"), true},
    {QT_TRANSLATE_NOOP("RequestModel", "Result"), true},
    {QT_TRANSLATE_NOOP("RequestModel", "Ratio"), true},
};

// The column must be in 0..kColumnCount-1, which data and headerData check first. Cells and
// headers are also centred vertically.
Qt::Alignment AlignmentOf(int column) {
  return (kColumns[column].bNumber ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter;
}

// The icons' kinds, in the order of RequestModel::icons_.
enum Sign { kWaitSign, kWorkSign, kDoneSign, kExistsSign, kErrorSign, kCancelSign };

// Colours that read on light and dark backgrounds alike.
const QColor kRed(0xE0, 0x1B, 0x24);
const QColor kAmber(0xC6, 0x64, 0x00);
const QColor kGreen(0x26, 0xA2, 0x69);
const QColor kBlue(0x35, 0x84, 0xE4);
const QColor kGrey(0x86, 0x86, 0x86);

// A state's sign, drawn for any size, so that it is sharp on any screen: a distinct shape for
// each, so that the states are told apart without their colours.
QIcon DrawSign(Sign sign) {
  QIcon icon;
  // Four sizes go into one QIcon, so the view picks the nearest one instead of scaling a single
  // bitmap. With pen = s/8, a 16 px sign has a 2 px stroke and a 12 px box; a 48 px sign has a 6
  // px stroke and a 36 px box.
  for (const int size : {16, 24, 32, 48}) {
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    const qreal s = size;
    const qreal pen = s / 8;
    // The box is inset by a whole pen width, so a stroke centred on its edge stays inside the
    // pixmap.
    const QRectF box(pen, pen, s - 2 * pen, s - 2 * pen);
    // Switches to outline-only drawing. Filled signs first paint with no pen and a brush, then
    // call this to draw their white marks on top.
    auto stroke = [&](const QColor& color) {
      p.setPen(QPen(color, pen, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
      p.setBrush(Qt::NoBrush);
    };
    switch (sign) {
      case kWaitSign:  // a hollow circle with a clock's hands
        stroke(kGrey);
        p.drawEllipse(box);
        p.drawLine(QPointF(s / 2, s / 2), QPointF(s / 2, s * 0.3));
        p.drawLine(QPointF(s / 2, s / 2), QPointF(s * 0.66, s / 2));
        break;
      case kWorkSign: {  // a circle half filled
        stroke(kBlue);
        p.drawEllipse(box);
        p.setBrush(kBlue);
        p.setPen(Qt::NoPen);
        // Qt counts angles in sixteenths of a degree: the pie starts at 12 o'clock (90°) and
        // sweeps 180° clockwise, filling the right half.
        p.drawPie(box, 90 * 16, -180 * 16);
        break;
      }
      case kDoneSign:  // a filled circle with a tick
        p.setPen(Qt::NoPen);
        p.setBrush(kGreen);
        p.drawEllipse(box);
        stroke(Qt::white);
        p.drawPolyline(QPolygonF({QPointF(s * 0.3, s * 0.52), QPointF(s * 0.45, s * 0.67), QPointF(s * 0.72, s * 0.36)}));
        break;
      case kExistsSign: {  // a triangle with an exclamation mark
        QPainterPath triangle;
        // The corners sit half a pen in from the edges. The triangle is filled without a pen, so
        // it uses nearly the whole pixmap.
        triangle.moveTo(s / 2, pen / 2);
        triangle.lineTo(s - pen / 2, s - pen / 2);
        triangle.lineTo(pen / 2, s - pen / 2);
        triangle.closeSubpath();
        p.setPen(Qt::NoPen);
        p.setBrush(kAmber);
        p.drawPath(triangle);
        stroke(Qt::white);
        p.drawLine(QPointF(s / 2, s * 0.38), QPointF(s / 2, s * 0.62));
        p.drawPoint(QPointF(s / 2, s * 0.8));
        break;
      }
      case kErrorSign:  // a filled circle with a cross
        p.setPen(Qt::NoPen);
        p.setBrush(kRed);
        p.drawEllipse(box);
        stroke(Qt::white);
        p.drawLine(QPointF(s * 0.35, s * 0.35), QPointF(s * 0.65, s * 0.65));
        p.drawLine(QPointF(s * 0.65, s * 0.35), QPointF(s * 0.35, s * 0.65));
        break;
      case kCancelSign:  // a hollow circle struck through
        stroke(kGrey);
        p.drawEllipse(box);
        p.drawLine(QPointF(s * 0.28, s * 0.72), QPointF(s * 0.72, s * 0.28));
        break;
    }
    // Painting must end before the pixmap is added; otherwise the painter would still be active on
    // it until the loop iteration ends.
    p.end();
    icon.addPixmap(pixmap);
  }
  return icon;
}

}  // namespace

// An input that IsContainerPath accepts is its own container, whatever its state. Otherwise only a
// compressed output is a container, so expanded, failed and waiting rows give an empty path.
QByteArray RowSnapshot::Container() const {
  if (IsContainerPath(path.constData())) return path;
  return state == kStateCompressed ? target : QByteArray();
}

// Copies everything the cells need, so drawing never reads the request again. answered and check
// keep their defaults here; UpdateRequest carries them over from the old row.
RowSnapshot SnapshotOf(long index, const Request& request) {
  RowSnapshot row;
  row.index = index;
  row.path = QByteArray(request.szPath.c_str());
  row.state = request.FinalState();
  row.srcSize = request.SrcSize();
  row.dstSize = request.DstSize();
  row.reason = static_cast<JobError>(request.Reason());
  row.target = QByteArray(request.szTarget.c_str());
  row.reasonText = QString::fromUtf8(RequestReasonText(request));
  return row;
}

// Cancelled is tested first because a cancelled row is stored as kStateError with the Cancelled
// reason. A state outside 0..kStateCount-1 gives empty text rather than an index past
// cfStatusString.
QString StateText(const RowSnapshot& row) {
  if (row.Cancelled()) return RequestModel::tr("Cancelled");
  if (row.state < 0 || row.state >= kStateCount) return {};
  return QLatin1String(cfStatusString[row.state]);
}

QString DisplayPath(const QByteArray& path) { return QFile::decodeName(path); }

// For example, 999 gives only "999 bytes". 3,721,000 adds the SI form with one decimal in front:
// "3.7 MB (3,721,000 bytes)". Separators follow the default QLocale.
QString ReadableSize(uint64_t bytes) {
  const QLocale locale;
  const QString exact = bytes == 1 ? RequestModel::tr("1 byte")
                                   : RequestModel::tr("%1 bytes").arg(locale.toString(static_cast<qulonglong>(bytes)));
  if (bytes < 1000) return exact;
  return QStringLiteral("%1 (%2)").arg(locale.formattedDataSize(static_cast<qint64>(bytes), 1, QLocale::DataSizeSIFormat),
                                       exact);
}

QString SavedText(const RowSnapshot& row) {
  // Gives empty text for unfinished or failed rows, and whenever either size is zero; the zero
  // test also keeps the division below from dividing by zero.
  if (!row.Succeeded() || row.srcSize == 0 || row.dstSize == 0) return {};
  const QLocale locale;
  auto size = [&locale](uint64_t n) {
    return locale.formattedDataSize(static_cast<qint64>(n), 1, QLocale::DataSizeSIFormat);
  };
  // For an expanded row, dstSize is the restored file and srcSize is the container it came from.
  if (row.state == kStateExpanded) {
    return RequestModel::tr("%1 restored from %2").arg(size(row.dstSize), size(row.srcSize));
  }
  if (row.dstSize <= row.srcSize) {
    // Example: src 2,000,000 and dst 900,000 give 1,100,000 saved and smaller = 55.0, so the text
    // is "1.1 MB saved (55.0 % smaller)". The dst <= src test keeps the unsigned subtraction from
    // wrapping.
    const double smaller = 100.0 * static_cast<double>(row.srcSize - row.dstSize) / static_cast<double>(row.srcSize);
    return RequestModel::tr("%1 saved (%2 % smaller)").arg(size(row.srcSize - row.dstSize)).arg(smaller, 0, 'f', 1);
  }
  // The output grew, so dstSize - srcSize is positive here.
  return RequestModel::tr("%1 larger than the file: it was compressed already")
      .arg(size(row.dstSize - row.srcSize));
}

RequestModel::RequestModel(QObject* parent) : QAbstractTableModel(parent) {
  // Builds one icon per Sign, in enum order, so icons_[kWaitSign] and the rest match. The count 6
  // is both the number of Sign values and the array size.
  for (int i = 0; i < 6; ++i) icons_[i] = DrawSign(static_cast<Sign>(i));
}

// sign is +1 or -1. A waiting row counts toward both working_ and waiting_, so subtracting the old
// row and adding the new one keeps both counters right.
void RequestModel::Tally(const RowSnapshot& row, int sign) {
  if (row.Working()) working_ += sign;
  if (row.state == kStateWait) waiting_ += sign;
  if (row.AwaitsAnswer()) awaiting_ += sign;
}

// Reports every column as changed, since any cell or role may depend on the snapshot.
void RequestModel::Changed(int row) { Q_EMIT dataChanged(index(row, 0), index(row, kColumnCount - 1)); }

// If the index is already in rowOf_, it is remapped to this new row, and RowOf then finds only the
// newest one.
int RequestModel::AddRow(const RowSnapshot& row) {
  const int at = Count();
  beginInsertRows({}, at, at);
  rows_.push_back(row);
  rowOf_[row.index] = at;
  Tally(row, +1);
  endInsertRows();
  return at;
}

int RequestModel::RowOf(long index) const {
  const auto it = rowOf_.find(index);
  return it == rowOf_.end() ? -1 : it->second;
}

// The new snapshot replaces what the queue reports. answered, check and checkText belong to the
// window and are copied from the old row. Tally runs around the swap so the counters follow the
// state change.
bool RequestModel::UpdateRequest(long index, const Request& request) {
  const int row = RowOf(index);
  if (row < 0) return false;
  RowSnapshot& r = rows_[static_cast<size_t>(row)];
  Tally(r, -1);
  RowSnapshot fresh = SnapshotOf(index, request);
  fresh.answered = r.answered;
  fresh.check = r.check;
  fresh.checkText = r.checkText;
  r = std::move(fresh);
  Tally(r, +1);
  Changed(row);
  return true;
}

// The row must be in range; nothing checks it. The old index is erased first, so RowOf(old) gives
// -1 afterwards. If fresh.index was mapped to another row, it now points here.
void RequestModel::Repoint(int row, const RowSnapshot& fresh) {
  RowSnapshot& r = rows_[static_cast<size_t>(row)];
  Tally(r, -1);
  rowOf_.erase(r.index);
  r = fresh;
  rowOf_[r.index] = row;
  Tally(r, +1);
  Changed(row);
}

// answered only changes AwaitsAnswer, but Tally runs on both sides so awaiting_ follows.
void RequestModel::SetAnswered(int row, bool answered) {
  RowSnapshot& r = rows_[static_cast<size_t>(row)];
  Tally(r, -1);
  r.answered = answered;
  Tally(r, +1);
  Changed(row);
}

// The Test result is not counted by Tally, so no recount is needed.
void RequestModel::SetCheck(int row, RowSnapshot::Check check, const QString& text) {
  RowSnapshot& r = rows_[static_cast<size_t>(row)];
  r.check = check;
  r.checkText = text;
  Changed(row);
}

// Example with rows F F W F F (F = finished): rows 3..4 go as one run, row 2 is skipped, then rows
// 0..1 go. One row remains and 4 is returned. Working from the end keeps the lower row numbers
// valid while removing.
int RequestModel::RemoveFinished() {
  int removed = 0;
  // From the end, a run of finished rows at a time, so that the view drops each run at once.
  for (int last = Count() - 1; last >= 0;) {
    if (!At(last).Finished()) {
      --last;
      continue;
    }
    int first = last;
    while (first > 0 && At(first - 1).Finished()) --first;
    beginRemoveRows({}, first, last);
    for (int i = first; i <= last; ++i) Tally(At(i), -1);
    rows_.erase(rows_.begin() + first, rows_.begin() + last + 1);
    endRemoveRows();
    removed += last - first + 1;
    last = first - 1;
  }
  if (removed > 0) {
    // Rows after a removed run have moved down, so the map is rebuilt from scratch rather than
    // adjusted.
    rowOf_.clear();
    for (int i = 0; i < Count(); ++i) rowOf_[At(i).index] = i;
  }
  return removed;
}

// The table is flat: any valid parent has no children.
int RequestModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : Count(); }

int RequestModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : kColumnCount; }

QVariant RequestModel::data(const QModelIndex& index, int role) const {
  // Ignores stale or foreign indexes, such as one past rows removed since.
  if (!index.isValid() || index.row() >= Count() || index.column() >= kColumnCount) return {};
  const RowSnapshot& row = At(index.row());
  const auto column = static_cast<Column>(index.column());
  switch (role) {
    case Qt::DisplayRole:
      switch (column) {
        case Column::File:
          // The whole path: the view elides its middle, so that the name stays in sight.
          return DisplayPath(row.path);
        case Column::State:
          return StateText(row);
        case Column::Size:
          // Sizes are unsigned 64-bit: a file of 5 GB shows its whole size, never a wrapped one.
          return QString::number(row.srcSize);
        case Column::Result:
          // Result and Ratio stay empty while dstSize is 0, meaning no output size has been
          // reported.
          return row.dstSize == 0 ? QVariant() : QVariant(QString::number(row.dstSize));
        case Column::Ratio:
          if (row.dstSize == 0 || row.srcSize == 0) return {};
          return QString::fromStdString(RatioText(row.dstSize, row.srcSize));
      }
      return {};
    case Qt::ToolTipRole:
      switch (column) {
        case Column::File: {
          // QFileInfo splits the decoded path, so the tip shows the name on one line and its
          // folder on the next.
          const QFileInfo info(DisplayPath(row.path));
          return tr("%1\nin %2").arg(info.fileName(), info.path());
        }
        case Column::State:
          return row.reasonText.isEmpty() ? QVariant() : QVariant(row.reasonText);
        case Column::Size:
          return ReadableSize(row.srcSize);
        case Column::Result:
          return row.dstSize == 0 ? QVariant() : QVariant(ReadableSize(row.dstSize));
        case Column::Ratio: {
          const QString saved = SavedText(row);
          return saved.isEmpty() ? QVariant() : QVariant(saved);
        }
      }
      return {};
    case Qt::DecorationRole:
      if (column != Column::State) return {};
      // Only the State column shows an icon.
      return IconOf(row);
    case Qt::AccessibleDescriptionRole:
      // A screen reader reads the reason with the state, as the tip shows it.
      if (column != Column::State || row.reasonText.isEmpty()) return {};
      return row.reasonText;
    case Qt::TextAlignmentRole:
      // Every column answers with its alignment from kColumns.
      return QVariant::fromValue(AlignmentOf(index.column()));
    case Qt::ForegroundRole:
      if (column != Column::State) return {};
      // Tested before kStateError, since a cancelled row is also in the error state. Cancelled
      // shows grey and other errors red.
      if (row.Cancelled()) return kGrey;
      if (row.state == kStateError) return kRed;
      if (row.state == kStateExists) return kAmber;
      return {};
    default:
      return {};
  }
}

// Both success states share the tick. Every other state, including out-of-range ones, falls to the
// error or cancel sign.
QIcon RequestModel::IconOf(const RowSnapshot& row) const {
  switch (row.state) {
    case kStateWait:
      return icons_[kWaitSign];
    case kStateProcess:
      return icons_[kWorkSign];
    case kStateExpanded:
    case kStateCompressed:
      return icons_[kDoneSign];
    case kStateExists:
      return icons_[kExistsSign];
    default:
      return icons_[row.Cancelled() ? kCancelSign : kErrorSign];
  }
}

QVariant RequestModel::headerData(int section, Qt::Orientation orientation, int role) const {
  // Vertical headers and sections out of range go to the base class.
  if (orientation != Qt::Horizontal || section < 0 || section >= kColumnCount) {
    return QAbstractTableModel::headerData(section, orientation, role);
  }
  // tr at call time translates the title marked with QT_TRANSLATE_NOOP, in the RequestModel
  // context.
  if (role == Qt::DisplayRole) return tr(kColumns[section].title);
  if (role == Qt::TextAlignmentRole) return QVariant::fromValue(AlignmentOf(section));
  return {};
}

// Rows can be selected but not edited.
Qt::ItemFlags RequestModel::flags(const QModelIndex& index) const {
  if (!index.isValid()) return Qt::NoItemFlags;
  return Qt::ItemIsEnabled | Qt::ItemIsSelectable;
}
