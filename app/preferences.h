// Where results go, kept with QSettings: beside each input (the default), or all in one folder of
// the user's choosing; and the small dialog that changes it.
#pragma once

#include <QDialog>
#include <QString>

class QButtonGroup;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QSettings;

struct Preferences {
  enum class Place { BesideInput, Folder };
  Place place = Place::BesideInput;
  QString folder;  // where results go with Place::Folder

  // The settings' keys.
  static constexpr char kPlaceKey[] = "results/place";
  static constexpr char kFolderKey[] = "results/folder";

  static Preferences Load(const QSettings& settings);
  void Save(QSettings& settings) const;
  // The folder results go to, or empty: beside each input. A chosen folder that is empty means
  // beside each input too.
  QString ResultFolder() const { return place == Place::Folder ? folder : QString(); }
  bool operator==(const Preferences&) const = default;
};

class PreferencesDialog : public QDialog {
  Q_OBJECT

 public:
  explicit PreferencesDialog(const Preferences& preferences, QWidget* parent = nullptr);
  Preferences Value() const;

  QRadioButton* besideButton() const { return beside_; }
  QRadioButton* folderButton() const { return inFolder_; }
  QLineEdit* folderEdit() const { return folder_; }
  QPushButton* chooseButton() const { return choose_; }

 public Q_SLOTS:
  void accept() override;

 private:
  void Follow();

  QRadioButton* beside_;
  QRadioButton* inFolder_;
  QLineEdit* folder_;
  QPushButton* choose_;
};
