// The details pane beside the list: the current row's file, state, sizes and output, and for a
// container (a .zdx input, or the output of a compressed file) what its headers say: the stored
// extension, the filter, the sizes, the ratio and how many containers the file holds; with the
// result of the last Test.
#pragma once

#include <QString>
#include <QWidget>

#include "app/request_model.h"
#include "jobs/scan.h"

class QAction;
class QFormLayout;
class QLabel;
class QPushButton;

class DetailsPane : public QWidget {
  Q_OBJECT

 public:
  explicit DetailsPane(QWidget* parent = nullptr);

  // The row to describe; null: none is selected.
  void ShowRow(const RowSnapshot* row);
  // The container's headers, as read off the window's thread, for the row shown (`path`);
  // ignored when another row is shown by now.
  void ShowScan(const QByteArray& path, const ContainerList& list);
  // The button that runs a Test follows `test`.
  void SetTestAction(QAction* test);

  // Every line shown, "Label: value" each, for tests and screen readers.
  QString Text() const;
  // The container of the row shown, or empty.
  const QByteArray& ContainerShown() const { return container_; }

 private:
  void Set(QLabel* value, const QString& text);

  QLabel* title_;
  QFormLayout* form_;
  QLabel *folder_, *state_, *size_, *result_, *saved_, *output_, *reason_;
  QLabel* containerTitle_;
  QFormLayout* containerForm_;
  QLabel *ext_, *filter_, *original_, *packed_, *ratio_, *count_, *test_;
  QPushButton* testButton_;
  QByteArray container_;
};

// A filter mode in words: "none", "8-bit", "16-bit", "24-bit", "stereo 16-bit".
QString FilterText(unsigned mode);
