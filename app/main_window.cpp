#include "app/main_window.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QEventLoop>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QHeaderView>
#include <QFocusEvent>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QMimeData>
#include <QPropertyAnimation>
#include <QScreen>
#include <QStyle>
#include <QTableView>
#include <QVBoxLayout>

#include <algorithm>
#include <cstring>
#include <thread>

#include "app/about.h"
#include "app/details.h"
#include "app/elided_label.h"
#include "app/output_names.h"
#include "jobs/container.h"
#include "jobs/scan.h"

namespace {

// How often the fallback timer takes the queue's news, were a wake ever lost.
constexpr int kDeliverEveryMs = 100;

// The settings' keys besides the preferences'.
constexpr char kGeometryKey[] = "window/geometry";
constexpr char kSplitterKey[] = "window/splitter";
constexpr char kColumnsKey[] = "window/columns";
constexpr char kDetailsKey[] = "window/details";
constexpr char kLastFolderKey[] = "intake/lastFolder";

// The widest texts the number columns are sized for.
constexpr const char* kColumnSamples[kColumnCount] = {nullptr, "Compressed", "9999999999", "9999999999", "100.0 %"};

QString FinishingText(int n) {
  return n == 1 ? MainWindow::tr("Finishing 1 file\u2026") : MainWindow::tr("Finishing %1 files\u2026").arg(n);
}

// The keyboard's way into the list: when the list takes the focus, or a key that moves in it is
// pressed, with nothing selected, its current row (the first, unless one was chosen before) is
// selected first, so that the commands have a row to act on and the frame the style draws is not
// a selection that is not there. (Home on the framed first row would otherwise move nowhere and
// select nothing.)
class KeyboardSelects final : public QObject {
 public:
  using QObject::QObject;

  bool eventFilter(QObject* watched, QEvent* event) override {
    switch (event->type()) {
      case QEvent::FocusIn:
        // A click makes its own selection.
        if (static_cast<QFocusEvent*>(event)->reason() != Qt::MouseFocusReason) SelectCurrent(watched);
        break;
      case QEvent::KeyPress:
        switch (static_cast<QKeyEvent*>(event)->key()) {
          case Qt::Key_Home:
          case Qt::Key_End:
          case Qt::Key_Up:
          case Qt::Key_Down:
          case Qt::Key_PageUp:
          case Qt::Key_PageDown:
            SelectCurrent(watched);
            break;
          default:
            break;
        }
        break;
      default:
        break;
    }
    return false;
  }

 private:
  static void SelectCurrent(QObject* watched) {
    auto* table = static_cast<QTableView*>(watched);
    QItemSelectionModel* selection = table->selectionModel();
    if (selection->hasSelection() || table->model()->rowCount() == 0) return;
    QModelIndex current = table->currentIndex();
    if (!current.isValid()) current = table->model()->index(0, 0);
    selection->setCurrentIndex(current, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  }
};

// The drags over the list: files are only read, so a drop is taken only as a copy (a source told
// "moved" might delete its file).
class DropFilter final : public QObject {
 public:
  DropFilter(MainWindow* window, QObject* parent) : QObject(parent), window_(window) {}

  bool eventFilter(QObject* /*watched*/, QEvent* event) override {
    switch (event->type()) {
      case QEvent::DragEnter:
      case QEvent::DragMove: {
        auto* drag = static_cast<QDropEvent*>(event);
        const bool files = DragHoldsFiles(drag->mimeData());
        const bool copy = drag->possibleActions() & Qt::CopyAction;
        // Said while the drag hovers: a refused drag never gets to drop.
        if (files && !copy && event->type() == QEvent::DragEnter) {
          window_->ShowStatus(MainWindow::tr("Drop refused: the files can only be moved, and Zendrix only reads them"));
        }
        Answer(drag, files && copy);
        return true;
      }
      case QEvent::Drop: {
        auto* drop = static_cast<QDropEvent*>(event);
        const bool copy = drop->possibleActions() & Qt::CopyAction;
        Answer(drop, copy && window_->DropFiles(drop->mimeData()));
        return true;
      }
      default:
        return false;
    }
  }

 private:
  static void Answer(QDropEvent* event, bool accept) {
    if (accept) {
      event->setDropAction(Qt::CopyAction);
      event->accept();
    } else {
      event->ignore();
    }
  }

  MainWindow* window_;
};

// A button that does what an action does, and is enabled with it.
void Mirror(QPushButton* button, QAction* action) {
  QString text = action->text();
  text.remove(QLatin1Char('&'));
  button->setText(text);
  auto follow = [button, action] {
    button->setEnabled(action->isEnabled());
    button->setToolTip(action->toolTip());
  };
  QObject::connect(action, &QAction::changed, button, follow);
  QObject::connect(button, &QPushButton::clicked, action, &QAction::trigger);
  follow();
}

}  // namespace

MainWindow::MainWindow(QWidget* parent)
    : QMainWindow(parent), intake_([this](const QByteArray& path) { AddFile(path); }) {
  ui_.setupUi(this);
  model_ = new RequestModel(this);
  events_.setParent(this);
  intake_.setParent(this);
  // Every job's options: every core, the window's temporary-file list, and nothing replaced
  // unless the user asks for that row.
  JobOptions options;
  options.threads = 0;
  options.tempFiles = &tempFiles_;
  queue_ = std::make_unique<JobQueue>(events_, options);
  events_.Attach(queue_.get());
  connect(&events_, &QueueEvents::rowChanged, this, &MainWindow::OnRowChanged);
  connect(&events_, &QueueEvents::progress, this, &MainWindow::OnProgress);
  connect(&events_, &QueueEvents::finished, this, &MainWindow::OnFinished);
  background_ = std::make_unique<BackgroundTasks>();

  opener_ = [](const QUrl& url) { return QDesktopServices::openUrl(url); };
  notifier_ = NotifyOverDBus;

  SetUpList();
  SetUpActions();
  ui_.detailsPane->SetTestAction(ui_.actionTest);
  ui_.noticeList->setUniformItemSizes(true);
  ui_.splitter->setStretchFactor(0, 3);
  ui_.splitter->setStretchFactor(1, 1);
  LoadSettings();
  UpdateQueueState();
  UpdateCommands();
}

MainWindow::~MainWindow() {
  SaveSettings();
  // Background work first: it reports to this window.
  backgroundStop_.store(true);
  background_.reset();
  // The queue stops and joins its worker while the adapter it reports to still exists.
  queue_.reset();
}

bool MainWindow::Start() {
  if (!queue_->Start()) return false;
  started_ = true;
  deliverTimer_.setInterval(kDeliverEveryMs);
  connect(&deliverTimer_, &QTimer::timeout, &events_, &QueueEvents::Deliver);
  deliverTimer_.start();
  return true;
}

QTableView* MainWindow::List() const { return ui_.requestView; }
QProgressBar* MainWindow::FileBar() const { return ui_.fileBar; }
QProgressBar* MainWindow::QueueBar() const { return ui_.queueBar; }
DetailsPane* MainWindow::Details() const { return ui_.detailsPane; }

void MainWindow::SetUpList() {
  QTableView* table = ui_.requestView;
  table->setModel(model_);
  // Widths follow the font, so that they suit any screen density and font size.
  QHeaderView* header = table->horizontalHeader();
  const QFontMetrics metrics(table->font());
  const int margin = 2 * table->style()->pixelMetric(QStyle::PM_HeaderMargin, nullptr, header) +
                     metrics.horizontalAdvance(QStringLiteral("MM")) + 20;  // room for the state's sign
  header->setStretchLastSection(false);
  header->setMinimumSectionSize(metrics.horizontalAdvance(QStringLiteral("MMMM")));
  for (int i = 0; i < kColumnCount; ++i) {
    if (!kColumnSamples[i]) {
      header->setSectionResizeMode(i, QHeaderView::Stretch);
      continue;
    }
    const int text = std::max(metrics.horizontalAdvance(QLatin1String(kColumnSamples[i])),
                              metrics.horizontalAdvance(model_->headerData(i, Qt::Horizontal, Qt::DisplayRole).toString()));
    header->setSectionResizeMode(i, QHeaderView::Interactive);
    header->resizeSection(i, text + margin);
  }
  table->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  table->verticalHeader()->setDefaultSectionSize(metrics.height() + metrics.height() / 2);
  table->setIconSize(QSize(metrics.height(), metrics.height()));

  connect(table->selectionModel(), &QItemSelectionModel::selectionChanged, this, &MainWindow::SelectionChanged);
  connect(table->selectionModel(), &QItemSelectionModel::currentChanged, this, &MainWindow::SelectionChanged);
  // A double-click opens the folder of the row's output, as Enter does for the current row.
  connect(table, &QAbstractItemView::doubleClicked, this, [this](const QModelIndex& index) {
    if (index.isValid()) OpenRowFolder(index.row());
  });

  // An empty list says how to fill it. The hint lets the mouse and drops through to the list.
  auto* hint = new QLabel(tr("Drop files here, or choose File \u203A Add Files\u2026"), table->viewport());
  hint->setObjectName(QStringLiteral("listHint"));
  hint->setAccessibleName(hint->text());
  hint->setAlignment(Qt::AlignCenter);
  hint->setWordWrap(true);
  hint->setEnabled(false);  // drawn in the muted colour of the style
  hint->setAttribute(Qt::WA_TransparentForMouseEvents);
  auto* layout = new QVBoxLayout(table->viewport());
  layout->addWidget(hint);
  auto showHint = [this, hint] { hint->setVisible(model_->Count() == 0); };
  connect(model_, &QAbstractItemModel::rowsInserted, hint, showHint);
  connect(model_, &QAbstractItemModel::rowsRemoved, hint, showHint);
  // Every row added or removed moves the queue's count (kept by the model, so this costs the
  // same for the 100,000th row as for the first).
  connect(model_, &QAbstractItemModel::rowsInserted, this, &MainWindow::UpdateQueueState);
  connect(model_, &QAbstractItemModel::rowsRemoved, this, &MainWindow::UpdateQueueState);

  table->viewport()->installEventFilter(new DropFilter(this, table));
  table->installEventFilter(new KeyboardSelects(table));
  table->viewport()->setAcceptDrops(true);
}

void MainWindow::SetUpActions() {
  connect(ui_.actionAddFiles, &QAction::triggered, this, &MainWindow::ChooseFiles);
  connect(ui_.actionPreferences, &QAction::triggered, this, &MainWindow::ShowPreferences);
  connect(ui_.actionQuit, &QAction::triggered, this, &MainWindow::close);
  connect(ui_.actionOpenFolder, &QAction::triggered, this, [this] { OpenRowFolder(CurrentRow()); });
  connect(ui_.actionOpen, &QAction::triggered, this, [this] { OpenRowOutput(CurrentRow()); });
  connect(ui_.actionCopyPath, &QAction::triggered, this, [this] { CopyOutputPaths(SelectedRows()); });
  connect(ui_.actionTest, &QAction::triggered, this, [this] {
    for (const int row : SelectedRows()) TestRow(row);
  });
  connect(ui_.actionReplace, &QAction::triggered, this, [this] { AnswerRows(SelectedRows(), Answer::Replace); });
  connect(ui_.actionKeepBoth, &QAction::triggered, this, [this] { AnswerRows(SelectedRows(), Answer::KeepBoth); });
  connect(ui_.actionSkip, &QAction::triggered, this, [this] { AnswerRows(SelectedRows(), Answer::Skip); });
  connect(ui_.actionCancel, &QAction::triggered, this, [this] { CancelRows(SelectedRows()); });
  connect(ui_.actionClear, &QAction::triggered, this, &MainWindow::ClearFinished);
  connect(ui_.actionAbout, &QAction::triggered, this, [this] { ShowAbout(this); });
  connect(ui_.actionDetails, &QAction::toggled, this, [this](bool on) {
    ui_.detailsPane->setVisible(on);
    if (on) ScanCurrent();
  });

  // The row's context menu: what can be done with its result, then with the row itself. The
  // actions that act on the list's rows are the list's own (Enter, Ctrl+Return, Ctrl+C).
  QTableView* table = ui_.requestView;
  table->setContextMenuPolicy(Qt::ActionsContextMenu);
  auto separator = [table] {
    auto* line = new QAction(table);
    line->setSeparator(true);
    return line;
  };
  table->addActions({ui_.actionOpenFolder, ui_.actionOpen, ui_.actionCopyPath, separator(), ui_.actionTest,
                     separator(), ui_.actionReplace, ui_.actionKeepBoth, ui_.actionSkip, separator(),
                     ui_.actionCancel});

  Mirror(ui_.addButton, ui_.actionAddFiles);
  Mirror(ui_.cancelButton, ui_.actionCancel);
  Mirror(ui_.clearButton, ui_.actionClear);
  connect(ui_.replaceButton, &QPushButton::clicked, this, [this] { AnswerFromBar(Answer::Replace); });
  connect(ui_.keepBothButton, &QPushButton::clicked, this, [this] { AnswerFromBar(Answer::KeepBoth); });
  connect(ui_.skipButton, &QPushButton::clicked, this, [this] { AnswerFromBar(Answer::Skip); });
  connect(ui_.dismissButton, &QPushButton::clicked, this, [this] {
    ClearNotices();
    UpdateCommands();
  });
  connect(ui_.stopButton, &QPushButton::clicked, this, [this] {
    StopWork();
    ui_.stopButton->setEnabled(false);
  });

  // Tab moves between the parts of the window; the arrows move within the list.
  setTabOrder(ui_.requestView, ui_.detailsPane);
  setTabOrder(ui_.detailsPane, ui_.noticeList);
  setTabOrder(ui_.noticeList, ui_.dismissButton);
  setTabOrder(ui_.dismissButton, ui_.statusLine);
  setTabOrder(ui_.statusLine, ui_.addButton);
  setTabOrder(ui_.addButton, ui_.cancelButton);
  setTabOrder(ui_.cancelButton, ui_.clearButton);
  setTabOrder(ui_.clearButton, ui_.stopButton);
}

void MainWindow::LoadSettings() {
  prefs_ = Preferences::Load(settings_);
  lastFolder_ = settings_.value(QLatin1String(kLastFolderKey)).toString();
  if (!restoreGeometry(settings_.value(QLatin1String(kGeometryKey)).toByteArray())) {
    // The form's size is in device-independent pixels; a large scale factor on a small screen
    // could still make it too big.
    if (const QScreen* screen = this->screen()) resize(size().boundedTo(screen->availableSize() * 9 / 10));
  }
  ui_.requestView->horizontalHeader()->restoreState(settings_.value(QLatin1String(kColumnsKey)).toByteArray());
  ui_.splitter->restoreState(settings_.value(QLatin1String(kSplitterKey)).toByteArray());
  ui_.actionDetails->setChecked(settings_.value(QLatin1String(kDetailsKey), false).toBool());
  ui_.detailsPane->setVisible(ui_.actionDetails->isChecked());
}

void MainWindow::SaveSettings() {
  prefs_.Save(settings_);
  settings_.setValue(QLatin1String(kLastFolderKey), lastFolder_);
  settings_.setValue(QLatin1String(kGeometryKey), saveGeometry());
  settings_.setValue(QLatin1String(kColumnsKey), ui_.requestView->horizontalHeader()->saveState());
  settings_.setValue(QLatin1String(kSplitterKey), ui_.splitter->saveState());
  settings_.setValue(QLatin1String(kDetailsKey), ui_.actionDetails->isChecked());
  settings_.sync();
}

void MainWindow::SetPreferences(const Preferences& preferences) {
  prefs_ = preferences;
  prefs_.Save(settings_);
  settings_.sync();
}

void MainWindow::ShowPreferences() {
  PreferencesDialog dialog(prefs_, this);
  dialog.setWindowModality(Qt::WindowModal);
  if (dialog.exec() == QDialog::Accepted) SetPreferences(dialog.Value());
}

// ---- intake ------------------------------------------------------------------------------------

void MainWindow::BeginRunIfIdle() {
  if (!run_.active) run_.Begin(queue_->Count());
}

long MainWindow::Enqueue(const QByteArray& path, uint64_t size, bool replace, const QByteArray& output, int row) {
  BeginRunIfIdle();
  const std::string_view pathView(path.constData(), static_cast<size_t>(path.size()));
  const std::string_view outputView(output.constData(), static_cast<size_t>(output.size()));
  // The row is added (or repointed) while the queue holds its lock, so that the worker never
  // takes a request the list does not show yet.
  return queue_->Add(
      pathView, size, replace,
      [&](long index) {
        RowSnapshot fresh;
        fresh.index = index;
        fresh.path = path;
        fresh.srcSize = size;
        if (row < 0) {
          model_->AddRow(fresh);
        } else {
          model_->Repoint(row, fresh);
        }
        return true;
      },
      outputView);
}

bool MainWindow::AddFile(const QByteArray& path) {
  if (path.isEmpty()) return false;
  if (intake_.Closed()) {
    Refuse(path, tr("Zendrix is closing"));
    return false;
  }
  uint64_t size = 0;
  const QString why = RefusalOf(path, &size);
  if (!why.isEmpty()) {
    Refuse(path, why);
    return false;
  }
  // Results in a folder of the user's: the name the job would make, in that folder. A container
  // whose header cannot be read is queued as it is, and its job says why it fails.
  QByteArray output;
  const QString folder = prefs_.ResultFolder();
  if (!folder.isEmpty()) {
    QByteArray derived;
    if (DerivedOutput(path, &derived) == JobError::None) output = InFolder(QFile::encodeName(folder), derived);
  }
  if (Enqueue(path, size, false, output, -1) < 0) {
    Refuse(path, QString::fromUtf8(JobErrorText(JobError::NoMemory)));
    return false;
  }
  return true;
}

void MainWindow::OpenPaths(const QList<QByteArray>& paths) { intake_.HandOver(paths); }

void MainWindow::OpenDocuments(const QStringList& files) {
  QList<QByteArray> paths;
  paths.reserve(files.size());
  for (const QString& file : files) paths << QFile::encodeName(file);
  intake_.HandOver(std::move(paths));
}

bool MainWindow::DropFiles(const QMimeData* drop) {
  if (!drop || !drop->hasUrls() || intake_.Closed()) return false;
  // The drop is taken when it holds a file; the file system is asked only until one is found. A
  // folder among the files is named by intake ("a folder"), in its place.
  bool file = false;
  QList<QByteArray> paths;
  for (const QUrl& url : drop->urls()) {
    QByteArray path;
    if (!UrlPath(url, &path)) {
      Refuse(url.toString().toUtf8(), tr("not a local file"));
      continue;
    }
    if (!file) file = !IsFolder(path);
    paths << path;
  }
  if (!file) {
    for (const QByteArray& path : paths) Refuse(path, tr("a folder"));
    return false;
  }
  intake_.HandOver(std::move(paths));
  return true;
}

void MainWindow::ChooseFiles() {
  QFileDialog dialog(this, tr("Add Files"), lastFolder_);
  dialog.setWindowModality(Qt::WindowModal);
  dialog.setAcceptMode(QFileDialog::AcceptOpen);
  dialog.setFileMode(QFileDialog::ExistingFiles);
  const int result = dialog.exec();
  lastFolder_ = dialog.directory().absolutePath();
  settings_.setValue(QLatin1String(kLastFolderKey), lastFolder_);
  if (result != QDialog::Accepted) return;
  // In the order the dialog gives them, which is the order the user sees in its name field.
  OpenDocuments(dialog.selectedFiles());
}

// ---- notices -----------------------------------------------------------------------------------

void MainWindow::Refuse(const QByteArray& path, const QString& reason) { Note(DisplayPath(path), reason); }

void MainWindow::Note(const QString& what, const QString& reason) {
  const QString text = tr("Not added: %1: %2").arg(what, reason);
  // A hand-over of many missing files refuses thousands in one pass of the event loop: they
  // reach the list together at the next pass, or laying the list out for each would take minutes.
  pendingNotices_ << text;
  if (!noticesScheduled_) {
    noticesScheduled_ = true;
    QTimer::singleShot(0, this, &MainWindow::FlushNotices);
  }
  ui_.noticePane->setVisible(true);
  ShowStatus(text);
  ui_.actionClear->setEnabled(true);
}

void MainWindow::FlushNotices() {
  noticesScheduled_ = false;
  if (pendingNotices_.isEmpty()) return;
  ui_.noticeList->addItems(pendingNotices_);
  ui_.noticeList->scrollToBottom();
  pendingNotices_.clear();
}

void MainWindow::ClearNotices() {
  pendingNotices_.clear();
  ui_.noticeList->clear();
  ui_.noticePane->setVisible(false);
}

bool MainWindow::HasNotices() const { return !pendingNotices_.isEmpty() || ui_.noticeList->count() > 0; }

QStringList MainWindow::Notices() const {
  QStringList texts;
  for (int i = 0; i < ui_.noticeList->count(); ++i) texts << ui_.noticeList->item(i)->text();
  return texts + pendingNotices_;
}

QString MainWindow::StatusText() const { return ui_.statusLine->FullText(); }

void MainWindow::ShowStatus(const QString& text) { ui_.statusLine->SetFullText(text); }

// ---- the queue's news --------------------------------------------------------------------------

void MainWindow::OnRowChanged(long index, const Request& request) {
  const int row = model_->RowOf(index);
  if (row < 0) return;
  // A row change carries the request as it is when it is delivered: a job that ends quickly may
  // show its end twice. Only the first counts.
  const bool ended = !model_->At(row).Finished();
  model_->UpdateRequest(index, request);
  const RowSnapshot& r = model_->At(row);
  QProgressBar* bar = ui_.fileBar;
  if (r.state == kStateProcess) {
    // The row in work comes into sight, centred, whatever is selected.
    ui_.requestView->scrollTo(model_->index(row, 0), QAbstractItemView::PositionAtCenter);
    bar->setFormat(QStringLiteral("%1 \u2014 %p%").arg(QFileInfo(DisplayPath(r.path)).fileName()));
    bar->setTextVisible(true);
  } else {
    bar->setTextVisible(false);
  }
  bar->setValue(0);
  if (r.Finished() && ended) {
    if (run_.Holds(index)) run_.outcome.Count(r);
    if (r.AwaitsAnswer()) ExistsArrived(row);
  }

  // The selected row may be the one that changed: its reason and the commands follow it. Without
  // a selection, a job that failed or left an existing file alone says why at once.
  QItemSelectionModel* selection = ui_.requestView->selectionModel();
  if (selection->isRowSelected(row, {})) {
    SelectionChanged();
  } else if (!selection->hasSelection() && (r.state == kStateError || r.state == kStateExists)) {
    ShowStatus(RowStatusText(row));
  }
  UpdateQueueState();
}

void MainWindow::OnProgress(long /*index*/, long value, bool hasMaximum, long maximum) {
  if (hasMaximum) ui_.fileBar->setMaximum(static_cast<int>(maximum));
  ui_.fileBar->setValue(static_cast<int>(value));
}

void MainWindow::OnFinished() {
  UpdateQueueState();
  if (!run_.active) return;
  run_.active = false;
  answerForAll_.reset();
  const qint64 elapsed = run_.clock.elapsed();
  if (ShouldNotify(isActiveWindow(), userStopped_ || queue_->Stopped(), elapsed, notifyAfterMs_) &&
      run_.outcome.Total() > 0) {
    notifier_(QueueDoneSummary(run_.outcome), QueueDoneBody(run_.outcome));
  }
}

void MainWindow::UpdateQueueState() {
  const int total = model_->Count();
  const int finished = model_->FinishedCount();
  if (!finishing_) {
    // The title counts the queue while it runs: files finished or in work, of the files shown.
    const int working = model_->WorkingCount();
    setWindowTitle(working == 0 ? QStringLiteral("Zendrix")
                                : QStringLiteral("Zendrix \u2014 %1 of %2").arg(total - model_->WaitingCount()).arg(total));
  }
  QProgressBar* bar = ui_.queueBar;
  // A range of 0 to 0 would make the bar a busy indicator.
  bar->setRange(0, total > 0 ? total : 1);
  bar->setValue(finished);
  const QString text = total == 0 ? QString() : tr("%1 of %2 done").arg(finished).arg(total);
  bar->setToolTip(text);
  bar->setAccessibleDescription(text);
  ui_.actionClear->setEnabled(finished > 0 || HasNotices());
  UpdateExistsBar();
}

// ---- rows and their commands -------------------------------------------------------------------

std::vector<int> MainWindow::SelectedRows() const {
  std::vector<int> rows;
  for (const QModelIndex& index : ui_.requestView->selectionModel()->selectedRows()) rows.push_back(index.row());
  std::sort(rows.begin(), rows.end());
  return rows;
}

int MainWindow::CurrentRow() const {
  const QItemSelectionModel* selection = ui_.requestView->selectionModel();
  // The current row is the one the keyboard is on; without one, the first selected.
  const QModelIndex current = ui_.requestView->currentIndex();
  if (current.isValid() && selection->isRowSelected(current.row(), {})) return current.row();
  const std::vector<int> rows = SelectedRows();
  return rows.empty() ? -1 : rows.front();
}

QString MainWindow::RowStatusText(int row) const {
  if (row < 0 || row >= model_->Count()) return {};
  const RowSnapshot& r = model_->At(row);
  const QString name = DisplayPath(r.path);
  if (!r.reasonText.isEmpty()) return QStringLiteral("%1: %2: %3").arg(name, StateText(r), r.reasonText);
  if (r.check == RowSnapshot::Check::Passed || r.check == RowSnapshot::Check::Failed) {
    return QStringLiteral("%1: %2: %3").arg(name, StateText(r), r.checkText);
  }
  return QStringLiteral("%1: %2").arg(name, StateText(r));
}

void MainWindow::SelectionChanged() {
  UpdateCommands();
  const int row = CurrentRow();
  if (row >= 0) ShowStatus(RowStatusText(row));
  ui_.detailsPane->ShowRow(row >= 0 ? &model_->At(row) : nullptr);
  ScanCurrent();
}

void MainWindow::UpdateCommands() {
  const std::vector<int> rows = SelectedRows();
  auto any = [&](auto pred) {
    return std::any_of(rows.begin(), rows.end(), [&](int row) { return pred(model_->At(row)); });
  };
  const int current = CurrentRow();
  const bool output = current >= 0 && !model_->At(current).Output().isEmpty();
  ui_.actionOpenFolder->setEnabled(output);
  ui_.actionOpen->setEnabled(output);
  ui_.actionCopyPath->setEnabled(any([](const RowSnapshot& r) { return !r.Output().isEmpty(); }));
  ui_.actionTest->setEnabled(any([](const RowSnapshot& r) {
    return !r.Container().isEmpty() && r.check != RowSnapshot::Check::Running;
  }));
  const bool exists = any([](const RowSnapshot& r) { return r.state == kStateExists; });
  const bool working = !finishing_;
  ui_.actionReplace->setEnabled(exists && working);
  ui_.actionKeepBoth->setEnabled(exists && working);
  ui_.actionSkip->setEnabled(any([](const RowSnapshot& r) { return r.AwaitsAnswer(); }));
  ui_.actionCancel->setEnabled(any([](const RowSnapshot& r) { return r.Working(); }));
  ui_.actionClear->setEnabled(model_->FinishedCount() > 0 || HasNotices());
}

int MainWindow::CancelRows(const std::vector<int>& rows) {
  std::vector<long> indexes;
  for (const int row : rows) {
    if (row >= 0 && row < model_->Count() && model_->At(row).Working()) indexes.push_back(model_->At(row).index);
  }
  // A waiting request ends at once (its row change comes straight back); the one in work at its
  // next chunk.
  const int cancelled = indexes.empty() ? 0 : queue_->Cancel(indexes);
  UpdateCommands();
  return cancelled;
}

int MainWindow::ClearFinished() {
  const int removed = model_->RemoveFinished();
  ClearNotices();
  UpdateQueueState();
  UpdateCommands();
  return removed;
}

void MainWindow::ExistsArrived(int row) {
  const long index = model_->At(row).index;
  if (answerForAll_ && !finishing_) {
    // Answered beforehand for every file of this run whose result exists.
    const Answer answer = *answerForAll_;
    QTimer::singleShot(0, this, [this, index, answer] {
      const int now = model_->RowOf(index);
      if (now >= 0 && model_->At(now).AwaitsAnswer()) AnswerRows({now}, answer);
    });
    return;
  }
  awaiting_.push_back(index);
}

void MainWindow::UpdateExistsBar() {
  while (!awaiting_.empty()) {
    const int row = model_->RowOf(awaiting_.front());
    if (row >= 0 && model_->At(row).AwaitsAnswer()) break;
    awaiting_.pop_front();
  }
  const int n = model_->AwaitingAnswerCount();
  const bool show = n > 0 && !awaiting_.empty() && !finishing_;
  ui_.existsBar->setVisible(show);
  if (!show) return;
  const RowSnapshot& first = model_->At(model_->RowOf(awaiting_.front()));
  const QString name = QFileInfo(DisplayPath(first.target)).fileName();
  ui_.existsText->SetFullText(n == 1 ? tr("%1 is already there.").arg(name)
                                     : tr("%1 and %2 more are already there.").arg(name).arg(n - 1));
  ui_.existsText->setToolTip(DisplayPath(first.target));
}

void MainWindow::AnswerFromBar(Answer answer) {
  std::vector<int> rows;
  if (ui_.existsForAll->isChecked()) {
    for (int row = 0; row < model_->Count(); ++row) {
      if (model_->At(row).AwaitsAnswer()) rows.push_back(row);
    }
    // And so for the rest of this run.
    if (run_.active) answerForAll_ = answer;
  } else if (!awaiting_.empty()) {
    rows.push_back(model_->RowOf(awaiting_.front()));
  }
  AnswerRows(rows, answer);
}

int MainWindow::AnswerRows(const std::vector<int>& rows, Answer answer) {
  int answered = 0;
  for (const int row : rows) {
    if (row < 0 || row >= model_->Count()) continue;
    const RowSnapshot old = model_->At(row);
    if (old.state != kStateExists) continue;
    if (answer == Answer::Skip) {
      model_->SetAnswered(row, true);
      ++answered;
      continue;
    }
    if (finishing_) continue;
    QByteArray output = old.target;
    if (answer == Answer::KeepBoth) {
      output = FreeNumberedName(old.target, [this](const QByteArray& name) { return reserved_.count(name) > 0; });
      if (output.isEmpty()) {
        ShowStatus(tr("%1: no free numbered name beside %2").arg(DisplayPath(old.path), DisplayPath(old.target)));
        continue;
      }
      reserved_.insert(output);
    }
    // The row is answered: it shows the new request from now on, and this run no longer counts
    // the file as left alone.
    if (run_.Holds(old.index)) run_.outcome.Count(old, -1);
    uint64_t size = old.srcSize;
    if (const QString why = RefusalOf(old.path, &size); !why.isEmpty()) {
      Refuse(old.path, why);
      continue;
    }
    if (Enqueue(old.path, size, answer == Answer::Replace, output, row) >= 0) ++answered;
  }
  UpdateQueueState();
  if (!rows.empty()) SelectionChanged();
  return answered;
}

bool MainWindow::OpenUrl(const QString& path, bool folder) {
  const QFileInfo info(path);
  if (folder ? !info.isDir() : !info.exists()) {
    ShowStatus(tr("%1 is no longer there").arg(path));
    return false;
  }
  if (!opener_(QUrl::fromLocalFile(info.absoluteFilePath()))) {
    const QString text = folder ? tr("No file manager could open %1").arg(path) : tr("No application could open %1").arg(path);
    ShowStatus(text);
    if (!toldNoOpener_) {
      // Once: a desktop without a file manager stays without one.
      toldNoOpener_ = true;
      auto* box = new QMessageBox(QMessageBox::Information, tr("Zendrix"), text, QMessageBox::Ok, this);
      box->setObjectName(QStringLiteral("noOpenerBox"));
      box->setInformativeText(tr("Copy Path (Ctrl+C) puts the result's path on the clipboard instead."));
      box->setAttribute(Qt::WA_DeleteOnClose);
      box->setWindowModality(Qt::WindowModal);
      box->open();
    }
    return false;
  }
  return true;
}

bool MainWindow::OpenRowFolder(int row) {
  if (row < 0 || row >= model_->Count()) return false;
  const QByteArray output = model_->At(row).Output();
  if (output.isEmpty()) return false;
  return OpenUrl(QFileInfo(DisplayPath(output)).absolutePath(), true);
}

bool MainWindow::OpenRowOutput(int row) {
  if (row < 0 || row >= model_->Count()) return false;
  const QByteArray output = model_->At(row).Output();
  if (output.isEmpty()) return false;
  return OpenUrl(DisplayPath(output), false);
}

int MainWindow::CopyOutputPaths(const std::vector<int>& rows) {
  QStringList paths;
  for (const int row : rows) {
    const QByteArray output = model_->At(row).Output();
    if (!output.isEmpty()) paths << DisplayPath(output);
  }
  if (paths.isEmpty()) return 0;
  QGuiApplication::clipboard()->setText(paths.join(QLatin1Char('\n')));
  ShowStatus(paths.size() == 1 ? tr("Copied %1").arg(paths.front()) : tr("Copied %1 paths").arg(paths.size()));
  return static_cast<int>(paths.size());
}

// ---- Test and details --------------------------------------------------------------------------

bool MainWindow::TestRow(int row) {
  if (row < 0 || row >= model_->Count()) return false;
  const RowSnapshot& r = model_->At(row);
  const QByteArray container = r.Container();
  if (container.isEmpty() || r.check == RowSnapshot::Check::Running) return false;
  const long index = r.index;
  model_->SetCheck(row, RowSnapshot::Check::Running, tr("testing\u2026"));
  ShowStatus(tr("Testing %1\u2026").arg(DisplayPath(container)));
  // Like `zdx -t`: every checksum and the size checked, nothing written, off this thread.
  background_->Run([this, container, index]() -> BackgroundTasks::Done {
    JobOptions options;
    options.verifyOnly = true;
    options.direction = JobDirection::Expand;
    options.threads = 0;
    options.stopFlag = &backgroundStop_;
    ChunkBuffers buffers;
    JobOutcome outcome;
    if (buffers.Allocate()) {
      outcome = RunJob(container.constData(), false, options, buffers, nullptr);
    } else {
      outcome.fail = {JobError::NoMemory, 0};
    }
    return [this, index, outcome] { TestDone(index, outcome); };
  });
  UpdateCommands();
  if (CurrentRow() == row) ui_.detailsPane->ShowRow(&model_->At(row));
  return true;
}

void MainWindow::TestDone(long index, const JobOutcome& outcome) {
  const int row = model_->RowOf(index);
  if (row >= 0) {
    const bool passed = outcome.fail.e == JobError::None;
    QString text;
    if (passed) {
      text = tr("passed: every checksum and the size are right (%1)").arg(ReadableSize(outcome.nDstSize));
    } else {
      text = tr("failed: %1").arg(QString::fromUtf8(JobErrorText(outcome.fail.e)));
      if (outcome.fail.err != 0) text += QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(outcome.fail.err));
    }
    model_->SetCheck(row, passed ? RowSnapshot::Check::Passed : RowSnapshot::Check::Failed, text);
    ShowStatus(QStringLiteral("%1: %2").arg(DisplayPath(model_->At(row).Container()), tr("Test %1").arg(text)));
    if (CurrentRow() == row) ui_.detailsPane->ShowRow(&model_->At(row));
    UpdateCommands();
  }
  Q_EMIT testEnded(index);
}

void MainWindow::ScanCurrent() {
  if (!ui_.detailsPane->isVisible()) return;
  const QByteArray container = ui_.detailsPane->ContainerShown();
  if (container.isEmpty()) return;
  // Reading every header decodes each stream to its end: a large file takes a while.
  background_->Run([this, container]() -> BackgroundTasks::Done {
    const ContainerList list = ScanContainers(container.constData());
    return [this, container, list] { ui_.detailsPane->ShowScan(container, list); };
  });
}

// ---- closing -----------------------------------------------------------------------------------

void MainWindow::closeEvent(QCloseEvent* event) {
  // The window stays: it shows the remaining work until the queue is empty, then goes.
  event->ignore();
  if (!finishing_) Q_EMIT closeRequested();
}

void MainWindow::StopWork() {
  userStopped_ = true;
  queue_->Stop();
  setWindowTitle(tr("Stopping\u2026"));
  ShowStatus(tr("Stopping\u2026"));
}

void MainWindow::Finish() {
  if (finishing_) return;
  finishing_ = true;
  if (const size_t left = intake_.Close(); left > 0) {
    const int n = static_cast<int>(std::min<size_t>(left, INT_MAX));
    Note(n == 1 ? tr("1 more file") : tr("%L1 more files").arg(n), tr("Zendrix is closing"));
  }
  ui_.requestView->viewport()->setAcceptDrops(false);
  ui_.actionAddFiles->setEnabled(false);
  ui_.actionPreferences->setEnabled(false);
  UpdateExistsBar();
  UpdateCommands();

  // The window says at once that it is finishing, keeps the list live, and offers to stop.
  QTimer progress;
  const QString title = windowTitle();
  auto showFinishing = [this] {
    if (queue_->Stopped()) return;
    const int n = model_->WorkingCount();
    if (n == 0) return;
    setWindowTitle(FinishingText(n));
    ShowStatus(FinishingText(n) + tr(" Press Stop to stop now."));
  };
  if (model_->WorkingCount() > 0) {
    ui_.stopButton->setVisible(true);
    ui_.stopButton->setEnabled(true);
    ui_.stopButton->setFocus();
    showFinishing();
    connect(&progress, &QTimer::timeout, this, showFinishing);
    progress.start(kDeliverEveryMs);
  }

  // The worker is joined on a helper thread while this loop keeps the window painting and taking
  // the queue's news. Its posts still wait for the window, which takes them; only once nobody
  // will take them any more (after the join) is the quit flag set.
  if (started_) {
    QEventLoop loop;
    std::thread joiner([this, &loop] {
      queue_->Finish();
      // Queued: the loop quits on its own thread, even if the join ends before the loop runs.
      QMetaObject::invokeMethod(&loop, "quit", Qt::QueuedConnection);
    });
    loop.exec();
    events_.Deliver();  // the worker's last posts
    queue_->Quit();
    joiner.join();
  }
  deliverTimer_.stop();
  // A stop marks the waiting requests without a post each: their rows are read again, at once.
  if (queue_->Stopped()) model_->RefreshWorking([this](long index) { return queue_->At(index); });
  progress.stop();
  ui_.stopButton->setVisible(false);
  UpdateQueueState();
  setWindowTitle(model_->WorkingCount() == 0 ? QStringLiteral("Zendrix") : title);
}

void MainWindow::FadeOut() {
  if (!isVisible()) return;
  // Platforms without a screen have nothing to fade (and would warn at every step). Where the
  // window system cannot make windows translucent, the fade simply does not show.
  const QString platform = QGuiApplication::platformName();
  if (platform == QLatin1String("offscreen") || platform == QLatin1String("minimal")) {
    hide();
    return;
  }
  QPropertyAnimation fade(this, "windowOpacity");
  fade.setDuration(200);
  fade.setStartValue(1.0);
  fade.setEndValue(0.0);
  QEventLoop loop;
  connect(&fade, &QPropertyAnimation::finished, &loop, &QEventLoop::quit);
  fade.start();
  loop.exec();
  hide();
}
