/*
 * Builds a pane of two forms of selectable plain-text labels: one for the selected row, one for
 * the container that row names. Every form row whose value is empty is hidden. ShowRow fills the
 * row's fields from a RowSnapshot and clears the container's fields whenever the container
 * changes; the count then says "Reading…" until ShowScan brings the headers for that same path.
 * ShowScan drops a list for any other path, so a scan that ends after the selection moved changes
 * nothing. The Test button follows a QAction's enabled state and tip and triggers it, and Text
 * turns the visible rows into lines.
 */
#include "app/details.h"

#include <QAction>
#include <QFileInfo>
#include <QFormLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <cstring>

#include "jobs/ratio.h"

namespace {

// Selectable but never focused, so Tab passes over the values; the small minimum width lets a long
// value wrap instead of setting the pane's width.
QLabel* Value(QWidget* parent) {
  auto* label = new QLabel(parent);
  label->setTextFormat(Qt::PlainText);
  label->setWordWrap(true);
  label->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  label->setFocusPolicy(Qt::NoFocus);
  label->setMinimumWidth(40);
  return label;
}

}  // namespace

// Modes 2 to 5 name the sample filters; every other value, 0 and 1 included, reads "none".
QString FilterText(unsigned mode) {
  switch (mode) {
    case 2:
      return DetailsPane::tr("8-bit samples");
    case 3:
      return DetailsPane::tr("16-bit samples");
    case 4:
      return DetailsPane::tr("24-bit samples");
    case 5:
      return DetailsPane::tr("stereo 16-bit samples");
    default:
      return DetailsPane::tr("none");
  }
}

DetailsPane::DetailsPane(QWidget* parent) : QWidget(parent) {
  setMinimumWidth(260);
  title_ = new QLabel(this);
  title_->setTextFormat(Qt::PlainText);
  title_->setWordWrap(true);
  QFont bold = title_->font();
  bold.setBold(true);
  title_->setFont(bold);

  form_ = new QFormLayout;
  // The row fields stay beside their labels, whatever the pane's width.
  form_->setRowWrapPolicy(QFormLayout::DontWrapRows);
  form_->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
  // Adds a label row to the given form and returns its value label. Set later finds the form again
  // from the label itself.
  auto add = [this](QFormLayout* form, const QString& label) {
    QLabel* value = Value(this);
    form->addRow(label, value);
    return value;
  };
  folder_ = add(form_, tr("Folder:"));
  state_ = add(form_, tr("State:"));
  size_ = add(form_, tr("Size:"));
  result_ = add(form_, tr("Result:"));
  saved_ = add(form_, tr("Saved:"));
  output_ = add(form_, tr("Output:"));
  reason_ = add(form_, tr("Reason:"));

  containerTitle_ = new QLabel(tr("Container"), this);
  containerTitle_->setFont(bold);
  containerForm_ = new QFormLayout;
  // Short labels leave the values room for "137.1 kB (137,134 bytes)" on one line; in a pane
  // narrower still, a value goes below its label.
  containerForm_->setRowWrapPolicy(QFormLayout::WrapLongRows);
  containerForm_->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
  ext_ = add(containerForm_, tr("Extension:"));
  filter_ = add(containerForm_, tr("Filter:"));
  original_ = add(containerForm_, tr("Original:"));
  packed_ = add(containerForm_, tr("Compressed:"));
  ratio_ = add(containerForm_, tr("Ratio:"));
  count_ = add(containerForm_, tr("Containers:"));
  test_ = add(containerForm_, tr("Test:"));

  testButton_ = new QPushButton(tr("Test"), this);
  testButton_->setObjectName(QStringLiteral("testButton"));
  testButton_->setAccessibleName(tr("Test the container"));

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(8, 0, 0, 0);
  layout->addWidget(title_);
  layout->addLayout(form_);
  layout->addSpacing(8);
  layout->addWidget(containerTitle_);
  layout->addLayout(containerForm_);
  layout->addWidget(testButton_, 0, Qt::AlignLeft);
  layout->addStretch(1);
  // Starts empty: "No file selected", every row hidden, no container part.
  ShowRow(nullptr);
}

void DetailsPane::SetTestAction(QAction* test) {
  auto follow = [this, test] {
    testButton_->setEnabled(test->isEnabled());
    testButton_->setToolTip(test->toolTip());
  };
  // QAction::changed fires on any change of the action, so the button keeps its enabled state and
  // tip; follow() below copies the state it has now.
  connect(test, &QAction::changed, this, follow);
  connect(testButton_, &QPushButton::clicked, test, &QAction::trigger);
  follow();
}

void DetailsPane::Set(QLabel* value, const QString& text) {
  value->setText(text);
  // A value not in form_ is in containerForm_. An empty text hides the whole row, label included,
  // so a cleared field takes no space.
  QFormLayout* form = form_->indexOf(value) >= 0 ? form_ : containerForm_;
  form->setRowVisible(value, !text.isEmpty());
}

void DetailsPane::ShowRow(const RowSnapshot* row) {
  const QByteArray container = row ? row->Container() : QByteArray();
  // Keeping the scan's fields while the same container stays shown lets a refresh of the row, such
  // as a new state, keep the headers already read.
  if (container != container_) {
    // Another container: its headers are read again (ShowScan).
    for (QLabel* value : {ext_, filter_, original_, packed_, ratio_, count_}) Set(value, {});
  }
  container_ = container;
  if (!row) {
    title_->setText(tr("No file selected"));
    for (QLabel* value : {folder_, state_, size_, result_, saved_, output_, reason_}) Set(value, {});
  } else {
    const QFileInfo input(DisplayPath(row->path));
    title_->setText(input.fileName());
    Set(folder_, input.path());
    Set(state_, StateText(*row));
    Set(size_, ReadableSize(row->srcSize));
    // A result size of 0 means there is no output yet, and hides the row.
    Set(result_, row->dstSize ? ReadableSize(row->dstSize) : QString());
    Set(saved_, SavedText(*row));
    Set(output_, DisplayPath(row->Output()));
    Set(reason_, row->reasonText);
  }
  // With no row, container is empty, so this returns before the switch below reads `row`.
  const bool hasContainer = !container_.isEmpty();
  containerTitle_->setVisible(hasContainer);
  testButton_->setVisible(hasContainer);
  if (!hasContainer) {
    for (QLabel* value : {ext_, filter_, original_, packed_, ratio_, count_, test_}) Set(value, {});
    return;
  }
  // The extension row is empty after each change of container until ShowScan sets it; until then
  // the count row says the headers are being read.
  if (ext_->text().isEmpty()) Set(count_, tr("Reading\u2026"));
  switch (row->check) {
    case RowSnapshot::Check::None:
      Set(test_, tr("not tested yet"));
      break;
    case RowSnapshot::Check::Running:
      Set(test_, tr("testing\u2026"));
      break;
    case RowSnapshot::Check::Passed:
    case RowSnapshot::Check::Failed:
      Set(test_, row->checkText);
      break;
  }
}

void DetailsPane::ShowScan(const QByteArray& path, const ContainerList& list) {
  if (path != container_) return;
  // Nothing could be read: only the count row stays, with the error's text, followed by strerror's
  // text when an errno was kept.
  if (list.failure.e != JobError::None && list.containers == 0) {
    for (QLabel* value : {ext_, filter_, original_, packed_, ratio_}) Set(value, {});
    QString why = QString::fromUtf8(JobErrorText(list.failure.e));
    if (list.failure.err != 0) why += QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(list.failure.err));
    Set(count_, tr("cannot be read: %1").arg(why));
    return;
  }
  const ContainerHeader& first = list.first;
  Set(ext_, first.nExtLen ? QString::fromUtf8(first.szExt, first.nExtLen) : tr("none"));
  // The file's containers differ in filter, so no single mode is named.
  Set(filter_, list.mixedFilters ? tr("mixed") : FilterText(first.nFilterMode));
  Set(original_, ReadableSize(list.totalSize));
  Set(packed_, ReadableSize(list.fileSize));
  Set(ratio_, QString::fromStdString(RatioText(list.fileSize, list.totalSize)));
  QString count = QString::number(list.containers);
  // Some containers were read before an error: the count stays and the error follows it, as in "3,
  // then: " and the error's text.
  if (list.failure.e != JobError::None) {
    count += QStringLiteral(", ") + tr("then: %1").arg(QString::fromUtf8(JobErrorText(list.failure.e)));
  }
  Set(count_, count);
}

QString DetailsPane::Text() const {
  QStringList lines{title_->text()};
  for (QFormLayout* form : {form_, containerForm_}) {
    for (int i = 0; i < form->rowCount(); ++i) {
      // Rows that Set hid have empty values and are skipped, so the text matches what is on
      // screen.
      auto* label = qobject_cast<QLabel*>(form->itemAt(i, QFormLayout::LabelRole)->widget());
      auto* value = qobject_cast<QLabel*>(form->itemAt(i, QFormLayout::FieldRole)->widget());
      if (label && value && !value->text().isEmpty()) lines << label->text() + QLatin1Char(' ') + value->text();
    }
  }
  return lines.join(QLatin1Char('\n'));
}
