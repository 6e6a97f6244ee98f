// File intake: what AddNewFile accepts and refuses, drops on the list, open-documents, the
// "Add Files…" dialog.
#include <QAbstractItemView>
#include <QApplication>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QListWidget>
#include <QLocale>
#include <QDir>
#include <QMainWindow>
#include <QMimeData>
#include <QTimer>
#include <QUrl>

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <vector>

#include "app/intake.h"
#include "app_test_support.h"
#include "jobs/requests.h"

namespace {


// A regular file whose path is exactly `length` bytes, under `root`, made of nested folders.
QString FileWithPathLength(const QString& root, int length) {
  QString path = root;
  while (length - path.size() > 201) path += QLatin1Char('/') + QString(200, QLatin1Char('d'));
  EXPECT_TRUE(QDir().mkpath(path));
  path += QLatin1Char('/') + QString(length - static_cast<int>(path.size()) - 1, QLatin1Char('f'));
  QFile file(path);
  EXPECT_TRUE(file.open(QIODevice::WriteOnly));
  file.write("x");
  return path;
}

// A sparse file of `size` bytes; false where the file system cannot hold one.
bool SparseFile(const QString& path, qint64 size) {
  QFile file(path);
  return file.open(QIODevice::WriteOnly) && file.resize(size);
}

// Sends a drag over the list and drops it; answers whether the drag and the drop were taken.
std::pair<bool, bool> DragAndDrop(QAbstractItemView* list, const QList<QUrl>& urls,
                                  Qt::DropActions actions = Qt::CopyAction | Qt::MoveAction) {
  QMimeData data;
  data.setUrls(urls);
  QWidget* target = list->viewport();
  const QPoint at = target->rect().center();
  QDragEnterEvent enter(at, actions, &data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(target, &enter);
  QDropEvent drop(at, actions, &data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(target, &drop);
  EXPECT_TRUE(!drop.isAccepted() || drop.dropAction() == Qt::CopyAction) << "files are only read";
  return {enter.isAccepted(), drop.isAccepted()};
}

class IntakeTest : public WindowTest {
 protected:
  std::string RequestPath(long index) { return window->Queue().At(index).szPath.c_str(); }
  std::vector<std::string> QueuedPaths() { return ::QueuedPaths(window->Queue()); }
  long Queued() { return window->Queue().Count(); }
  QStringList Notices() { return window->Notices(); }
  QString StatusLineText() { return window->StatusText(); }
  bool AddNewFile(const char* path) { return path && window->AddFile(QByteArray(path)); }
};

TEST_F(IntakeTest, RefusesFilesThatCannotBeQueuedAndNamesEachWithItsReason) {
  TempFolder folder;
  const QString root = folder.Path(QStringLiteral("long"));
  ASSERT_TRUE(QDir().mkpath(folder.Path(QStringLiteral("folder"))));
  ASSERT_EQ(::mkfifo(QFile::encodeName(folder.Path(QStringLiteral("pipe"))).constData(), 0600), 0);
  struct Case {
    const char* name;
    QString path;
    const char* reason;  // null: nothing to name
  };
  std::vector<Case> cases = {
      {"empty path", QString(), nullptr},
      {"missing file", folder.Path(QStringLiteral("missing.txt")),
       "cannot open input: No such file or directory"},
      {"empty file", folder.Write(QStringLiteral("empty.txt"), QByteArray()), "empty file"},
      {"folder", folder.Path(QStringLiteral("folder")), "a folder"},
      // Longer than the system takes: no file can have it.
      {"path of PATH_MAX bytes", root + QLatin1Char('/') + QString(PATH_MAX, QLatin1Char('p')), "name too long"},
      {"device", QStringLiteral("/dev/zero"), "not a regular file"},
      {"named pipe without a writer", folder.Path(QStringLiteral("pipe")), "not a regular file"},
  };
  if (geteuid() != 0) {
    const QString locked = folder.Write(QStringLiteral("locked.txt"), "secret");
    QFile::setPermissions(locked, QFileDevice::Permissions());
    cases.push_back({"unreadable", locked, "cannot open input: Permission denied"});
  }
  QStringList expected;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(AddNewFile(QFile::encodeName(c.path).constData()));
    if (!c.reason) continue;
    const QString notice = QStringLiteral("Not added: %1: %2").arg(c.path, QLatin1String(c.reason));
    expected << notice;
    EXPECT_EQ(StatusLineText(), notice) << "the status line names the latest";
  }
  EXPECT_FALSE(AddNewFile(nullptr));
  EXPECT_EQ(Notices(), expected) << "every refused file is named, in order";
  QWidget* notices = window->Form().noticeList;
  EXPECT_FALSE(window->Form().noticePane->isHidden()) << "the list shows itself";
  EXPECT_NE(notices->focusPolicy(), Qt::NoFocus) << "the keyboard reaches it";
  EXPECT_EQ(Queued(), 0);
  EXPECT_EQ(model->rowCount(), 0);
  // Dismissed with its button, or with Clear Finished: the pane hides when empty.
  window->Form().dismissButton->click();
  EXPECT_TRUE(Notices().isEmpty());
  EXPECT_TRUE(window->Form().noticePane->isHidden());
  AddNewFile(QFile::encodeName(cases[1].path).constData());
  EXPECT_FALSE(window->Form().noticePane->isHidden());
  EXPECT_TRUE(window->Form().actionClear->isEnabled()) << "Clear Finished can act on the notices";
  window->Form().actionClear->trigger();
  EXPECT_TRUE(window->Form().noticePane->isHidden());
  EXPECT_FALSE(window->Form().actionClear->isEnabled()) << "and now has nothing to act on";
}

// A name that is not valid UTF-8 (Latin-1 "café.html") keeps its bytes from every way in, and
// is shown decoded.
TEST_F(IntakeTest, NamesThatAreNotUtf8KeepTheirBytes) {
  TempFolder folder;
  const QByteArray dir = QFile::encodeName(folder.Path(QString()));
  const QByteArray path = dir + "/caf\xe9.html";
  {
    FILE* f = std::fopen(path.constData(), "wb");
    ASSERT_NE(f, nullptr);
    std::fputs("<p>hello</p>", f);
    std::fclose(f);
  }
  const QUrl url = QUrl::fromEncoded("file://" + path.toPercentEncoding("/"));
  ASSERT_TRUE(url.isLocalFile());

  EXPECT_TRUE(AddNewFile(path.constData()));
  window->OpenPaths({path});
  EXPECT_EQ(DragAndDrop(list, {url}), std::make_pair(true, true));
  ASSERT_EQ(Queued(), 3);
  for (long i = 0; i < 3; ++i) EXPECT_EQ(QByteArray(window->Queue().At(i).szPath.c_str()), path) << i;
  EXPECT_EQ(CellText(model, 0, Column::File),
            (QFile::decodeName(dir) + QStringLiteral("/caf\uFFFD.html")).toStdString());
  EXPECT_TRUE(Notices().isEmpty());
}

// The files are only read: a drop that could only move them is refused, and says why.
TEST_F(IntakeTest, DropThatOffersOnlyAMoveIsRefused) {
  TempFolder folder;
  const QString a = folder.Copy("text/grammar.lsp");
  EXPECT_EQ(DragAndDrop(list, {QUrl::fromLocalFile(a)}, Qt::MoveAction), std::make_pair(false, false));
  EXPECT_EQ(Queued(), 0);
  EXPECT_TRUE(StatusLineText().contains(QStringLiteral("moved"))) << StatusLineText().toStdString();
  EXPECT_EQ(DragAndDrop(list, {QUrl::fromLocalFile(a)}, Qt::CopyAction), std::make_pair(true, true));
  EXPECT_EQ(Queued(), 1);
}

TEST_F(IntakeTest, QueuesEachAcceptedFileWithItsRow) {
  TempFolder folder;
  const QString text = folder.Copy("text/grammar.lsp");
  // Far past the 260 bytes of the old host's path buffer.
  const QString longest = FileWithPathLength(folder.Path(QStringLiteral("l")), 1000);
  std::vector<std::pair<QString, uint64_t>> files = {
      {text, 3721}, {text, 3721}, {longest, 1}};  // the same file twice is queued twice
  // Sizes on both sides of 4 GiB are queued with their whole length.
  for (const uint64_t size : {uint64_t{0xFFFFFFFF}, uint64_t{5'000'000'000}}) {
    const QString big = folder.Path(QStringLiteral("big%1").arg(size));
    if (SparseFile(big, static_cast<qint64>(size))) {
      files.push_back({big, size});
    } else {
      ADD_FAILURE() << "no sparse file of " << size << " bytes here; that case is not covered";
    }
  }
  for (const auto& [path, size] : files) {
    EXPECT_TRUE(AddNewFile(QFile::encodeName(path).constData())) << path.toStdString();
  }
  ASSERT_EQ(Queued(), static_cast<long>(files.size()));
  EXPECT_EQ(model->rowCount(), Queued());
  for (long i = 0; i < Queued(); ++i) {
    const Request request = window->Queue().At(i);
    EXPECT_EQ(model->RowOf(i), i) << "each request its row";
    EXPECT_EQ(request.szPath.view(), files[i].first.toStdString());
    EXPECT_EQ(request.nSrcSize, files[i].second);
    EXPECT_EQ(request.State(), kStateWait);
    EXPECT_EQ(request.DstSize(), 0u);
    EXPECT_EQ(CellText(model, static_cast<int>(i), Column::State), "Wait");
    EXPECT_EQ(CellText(model, static_cast<int>(i), Column::Size), std::to_string(files[i].second));
  }
}

TEST_F(IntakeTest, DropQueuesTheFilesInOrderAndNeverAFolder) {
  TempFolder folder;
  const QString first = folder.Copy("text/alice29.txt");
  const QString a = folder.Copy("text/grammar.lsp");
  const QString b = folder.Copy("text/xargs.1");
  ASSERT_TRUE(QDir().mkpath(folder.Path(QStringLiteral("sub.txt"))));
  // A folder is told by the file system: this URL does not end in '/'.
  const QUrl sub = QUrl::fromLocalFile(folder.Path(QStringLiteral("sub.txt")));
  const QUrl subSlash(sub.toString() + QLatin1Char('/'));
  ASSERT_TRUE(AddNewFile(QFile::encodeName(first).constData()));

  EXPECT_EQ(DragAndDrop(list, {sub, subSlash}), std::make_pair(false, false));
  EXPECT_EQ(DragAndDrop(list, {QUrl(QStringLiteral("https://example.org/a.txt"))}),
            std::make_pair(false, false));
  EXPECT_EQ(Queued(), 1);
  const int noticesBefore = static_cast<int>(Notices().size());

  EXPECT_EQ(DragAndDrop(list, {sub, QUrl::fromLocalFile(b), subSlash, QUrl::fromLocalFile(a)}),
            std::make_pair(true, true));
  const std::vector<std::string> expected = {first.toStdString(), b.toStdString(),
                                             a.toStdString()};
  EXPECT_EQ(QueuedPaths(), expected);
  EXPECT_EQ(model->rowCount(), 3);
  EXPECT_EQ(CellText(model, 1, Column::File), b.toStdString());
  EXPECT_EQ(CellText(model, 2, Column::File), a.toStdString());
  // The folders of the drop that was taken are named, not dropped in silence.
  const QStringList notices = Notices().mid(noticesBefore);
  ASSERT_EQ(notices.size(), 2);
  EXPECT_TRUE(notices[0].endsWith(QStringLiteral("sub.txt: a folder"))) << notices[0].toStdString();
}

// A handover of many files is queued a batch per pass of the event loop, so the window keeps
// answering; a later handover waits behind it, and the order is the order given.
TEST_F(IntakeTest, ManyFilesAreQueuedInBatchesAndLaterFilesWaitTheirTurn) {
  TempFolder folder;
  const QByteArray a = QFile::encodeName(folder.Copy("text/grammar.lsp"));
  const QString b = folder.Copy("text/xargs.1");
  const QList<QByteArray> many(2500, a);  // the same file given again is queued again
  window->OpenPaths(many);
  const long first = Queued();
  EXPECT_GT(first, 0) << "the first batch before the call returns";
  EXPECT_LE(first, 1000) << "and a batch only";
  window->OpenDocuments({b});
  EXPECT_EQ(Queued(), first) << "a later file waits for the files before it";
  ASSERT_TRUE(WaitUntil([this] { return Queued() == 2501; }));
  EXPECT_EQ(model->rowCount(), 2501);
  EXPECT_EQ(RequestPath(2499), a.toStdString());
  EXPECT_EQ(RequestPath(2500), b.toStdString());
}

// Refused files reach the list of notices together, many per addition: each addition lays the
// whole list out and scrolls it, so that 100,000 refused one at a time took many minutes.
TEST_F(IntakeTest, RefusedFilesReachTheNoticesTogetherInTheirOrder) {
  TempFolder folder;
  QListWidget* notices = window->Form().noticeList;
  int additions = 0;
  QObject::connect(notices->model(), &QAbstractItemModel::rowsInserted, notices, [&] { ++additions; });
  constexpr int kMissing = 20000;
  QList<QByteArray> missing;
  for (int i = 0; i < kMissing; ++i) missing << QFile::encodeName(folder.Path(QString::number(i)));
  window->OpenPaths(missing);
  ASSERT_TRUE(WaitUntil([&] { return notices->count() == kMissing; }));
  EXPECT_LT(additions, kMissing / 10) << "notices added one at a time";
  const QString reason = QStringLiteral(": cannot open input: No such file or directory");
  EXPECT_EQ(notices->item(0)->text(), QStringLiteral("Not added: ") + QFile::decodeName(missing[0]) + reason);
  EXPECT_EQ(notices->item(kMissing - 1)->text(),
            QStringLiteral("Not added: ") + QFile::decodeName(missing.back()) + reason);
  EXPECT_EQ(StatusLineText(), notices->item(kMissing - 1)->text()) << "the status line names the latest";
  EXPECT_EQ(Notices().size(), kMissing);
}

// Files handed over and not yet queued when the window closes are not queued; one notice says
// how many.
TEST_F(IntakeTest, FilesNotYetQueuedWhenIntakeClosesAreNamedByOneNotice) {
  TempFolder folder;
  const QByteArray a = QFile::encodeName(folder.Copy("text/grammar.lsp"));
  window->OpenPaths(QList<QByteArray>(2500, a));
  const long queued = Queued();
  EXPECT_LT(queued, 2500) << "files still to queue";
  window->Finish();
  const QString notice = QStringLiteral("Not added: %1 more files: Zendrix is closing")
                             .arg(QLocale().toString(2500 - static_cast<int>(queued)));
  EXPECT_EQ(Notices(), QStringList{notice});
  EXPECT_FALSE(window->Form().noticePane->isHidden());
  QCoreApplication::processEvents();
  EXPECT_EQ(Queued(), queued) << "nothing queued after the close";
  EXPECT_FALSE(AddNewFile(a.constData()));
  EXPECT_EQ(DragAndDrop(list, {QUrl::fromLocalFile(QFile::decodeName(a))}), std::make_pair(false, false));
  EXPECT_EQ(Queued(), queued);
}

TEST_F(IntakeTest, OpenDocumentsQueuesInOrderAndSkipsWhatCannotBeQueued) {
  TempFolder folder;
  const QString a = folder.Copy("text/grammar.lsp");
  const QString b = folder.Copy("text/xargs.1");
  window->OpenDocuments({b, folder.Path(QStringLiteral("missing")), a, QString(300, QLatin1Char('x')), b});
  const std::vector<std::string> expected = {b.toStdString(), a.toStdString(), b.toStdString()};
  EXPECT_EQ(QueuedPaths(), expected);
  EXPECT_EQ(model->rowCount(), 3);
}

TEST_F(IntakeTest, AddFileDialogQueuesTheChosenFileOnly) {
  TempFolder folder;
  const QString file = folder.Copy("text/grammar.lsp");
  struct Case {
    const char* name;
    bool bChoose;
    long queued;
  };
  for (const Case& c : {Case{"cancel", false, 0}, Case{"choose", true, 1}}) {
    SCOPED_TRACE(c.name);
    bool bSeen = false;
    // Answers the dialog once it is up; the command returns when the dialog has closed.
    QTimer answer;
    QObject::connect(&answer, &QTimer::timeout, [&] {
      auto* dialog = window->findChild<QFileDialog*>();
      if (!dialog || !dialog->isVisible()) return;
      bSeen = true;
      EXPECT_EQ(dialog->windowModality(), Qt::WindowModal);
      EXPECT_EQ(dialog->fileMode(), QFileDialog::ExistingFiles);
      if (c.bChoose) {
        dialog->selectFile(file);
        static_cast<QDialog*>(dialog)->accept();  // checks the choice like the OK button
      } else {
        dialog->reject();
      }
    });
    answer.start(10);
    window->Form().actionAddFiles->trigger();
    answer.stop();
    EXPECT_TRUE(bSeen);
    EXPECT_EQ(Queued(), c.queued);
  }
  ASSERT_EQ(Queued(), 1);
  EXPECT_EQ(RequestPath(0), file.toStdString());
}

// Several files chosen at once are queued in the order the dialog gives them; the next dialog
// opens in the folder the last one ended in.
TEST_F(IntakeTest, AddFilesDialogQueuesSeveralInOrderAndRemembersTheFolder) {
  TempFolder folder;
  const QString a = folder.Copy("text/grammar.lsp");
  const QString b = folder.Copy("text/alice29.txt");
  const QString c = folder.Copy("text/cp.html");
  QString openedIn;
  QTimer answer;
  QObject::connect(&answer, &QTimer::timeout, [&] {
    auto* dialog = window->findChild<QFileDialog*>();
    if (!dialog || !dialog->isVisible()) return;
    openedIn = dialog->directory().absolutePath();
    dialog->setDirectory(folder.Path(QString()));
    auto* names = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    ASSERT_NE(names, nullptr);
    // Not in the folder's order: the user's order is kept.
    names->setText(QStringLiteral("\"cp.html\" \"grammar.lsp\" \"alice29.txt\""));
    static_cast<QDialog*>(dialog)->accept();
  });
  answer.start(10);
  window->Form().actionAddFiles->trigger();
  const std::vector<std::string> expected = {c.toStdString(), a.toStdString(), b.toStdString()};
  EXPECT_EQ(QueuedPaths(), expected);
  EXPECT_EQ(model->rowCount(), 3);

  answer.disconnect();
  QObject::connect(&answer, &QTimer::timeout, [&] {
    auto* dialog = window->findChild<QFileDialog*>();
    if (!dialog || !dialog->isVisible()) return;
    openedIn = dialog->directory().absolutePath();
    dialog->reject();
  });
  window->Form().actionAddFiles->trigger();
  EXPECT_EQ(openedIn, QDir(folder.Path(QString())).absolutePath());
  EXPECT_EQ(Queued(), 3);
  // A new window (the next session) opens the dialog in that folder too.
  window.reset();
  window = std::make_unique<MainWindow>();
  openedIn.clear();
  window->Form().actionAddFiles->trigger();
  answer.stop();
  EXPECT_EQ(openedIn, QDir(folder.Path(QString())).absolutePath()) << "the last folder is kept";
}

}  // namespace
