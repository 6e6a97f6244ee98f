/*
 * Loads and saves where results go, and builds the dialog that edits it. Load reads two string
 * keys and Save writes them back. The dialog is filled from a Preferences and keeps the folder
 * field and its Choose button enabled only while the one-folder choice is checked. It refuses OK
 * for a folder that does not exist, and Value reads the choice back as a Preferences the caller
 * can compare and save.
 */
#include "app/preferences.h"

#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QSettings>
#include <QVBoxLayout>

Preferences Preferences::Load(const QSettings& settings) {
  Preferences p;
  // Any stored value but "folder", or none at all, keeps the default, beside each input.
  if (settings.value(QLatin1String(kPlaceKey)).toString() == QLatin1String("folder")) p.place = Place::Folder;
  p.folder = settings.value(QLatin1String(kFolderKey)).toString();
  // So a loaded Preferences never holds Place::Folder with an empty folder.
  if (p.folder.isEmpty()) p.place = Place::BesideInput;
  return p;
}

void Preferences::Save(QSettings& settings) const {
  settings.setValue(QLatin1String(kPlaceKey),
                    place == Place::Folder ? QStringLiteral("folder") : QStringLiteral("beside"));
  // The folder is saved even when beside is chosen, and Load reads it back either way, so choosing
  // one folder again finds it filled in.
  settings.setValue(QLatin1String(kFolderKey), folder);
}

PreferencesDialog::PreferencesDialog(const Preferences& preferences, QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("preferencesDialog"));
  setWindowTitle(tr("Zendrix Preferences"));
  setAccessibleName(tr("Preferences"));

  auto* heading = new QLabel(tr("Put each result"), this);
  beside_ = new QRadioButton(tr("&Beside its file, in the same folder"), this);
  inFolder_ = new QRadioButton(tr("All in &one folder:"), this);
  folder_ = new QLineEdit(this);
  folder_->setAccessibleName(tr("Folder for results"));
  folder_->setPlaceholderText(tr("Choose a folder"));
  folder_->setClearButtonEnabled(true);
  choose_ = new QPushButton(tr("&Choose\u2026"), this);
  choose_->setAccessibleName(tr("Choose the folder for results"));
  heading->setBuddy(beside_);

  auto* folderRow = new QHBoxLayout;
  // The left margin of 24 indents the field and its button under the radio button they belong to.
  folderRow->setContentsMargins(24, 0, 0, 0);
  folderRow->addWidget(folder_, 1);
  folderRow->addWidget(choose_);

  auto* note = new QLabel(tr("Existing files are never replaced unless you ask; the window offers Replace, "
                             "Keep Both and Skip for a file whose result is already there."),
                          this);
  note->setWordWrap(true);
  // Disabled, so the label is drawn dimmed, as a side note.
  note->setEnabled(false);

  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  connect(buttons, &QDialogButtonBox::accepted, this, &PreferencesDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &PreferencesDialog::reject);

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(heading);
  layout->addWidget(beside_);
  layout->addWidget(inFolder_);
  layout->addLayout(folderRow);
  layout->addSpacing(8);
  layout->addWidget(note);
  layout->addStretch(1);
  layout->addWidget(buttons);

  (preferences.place == Preferences::Place::Folder ? inFolder_ : beside_)->setChecked(true);
  folder_->setText(preferences.folder);
  // Only beside_ is connected: with two exclusive buttons every switch toggles it, whichever way
  // the switch goes.
  connect(beside_, &QRadioButton::toggled, this, &PreferencesDialog::Follow);
  connect(choose_, &QPushButton::clicked, this, [this] {
    const QString chosen = QFileDialog::getExistingDirectory(
        this, tr("Folder for Results"), folder_->text().isEmpty() ? QDir::homePath() : folder_->text());
    // A cancelled picker returns an empty path and changes nothing.
    if (chosen.isEmpty()) return;
    folder_->setText(chosen);
    // Picking a folder also selects the one-folder choice, which toggles beside_ and so enables
    // the field through Follow.
    inFolder_->setChecked(true);
  });
  // Called by hand because the initial setChecked ran before the connection, so no toggled signal
  // reached Follow.
  Follow();
  // At least 460 pixels wide; the height is whatever the layout asks for.
  resize(sizeHint().expandedTo(QSize(460, 0)));
}

void PreferencesDialog::Follow() {
  const bool folder = inFolder_->isChecked();
  folder_->setEnabled(folder);
  choose_->setEnabled(folder);
}

Preferences PreferencesDialog::Value() const {
  Preferences p;
  p.folder = folder_->text().trimmed();
  // The text is trimmed first, so a checked folder choice whose field holds only spaces reads back
  // as BesideInput.
  p.place = inFolder_->isChecked() && !p.folder.isEmpty() ? Preferences::Place::Folder : Preferences::Place::BesideInput;
  return p;
}

void PreferencesDialog::accept() {
  // A folder that is not there is said now, not at the first file that fails to be written.
  if (inFolder_->isChecked()) {
    const QFileInfo folder(folder_->text().trimmed());
    // Relative paths are refused as well: "out" is refused, while "/tmp/out" passes if it is an
    // existing folder. The beside choice skips every check.
    if (folder_->text().trimmed().isEmpty() || !folder.isDir() || !folder.isAbsolute()) {
      QMessageBox::warning(this, windowTitle(), tr("Choose an existing folder for the results."));
      folder_->setFocus();
      // Returning without QDialog::accept keeps the dialog open, with focus on the field to
      // correct.
      return;
    }
  }
  QDialog::accept();
}
