#include "app/profiles/yaml_viewer_page.h"

#include <QClipboard>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QTextBlock>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/shell/design_tokens.h"
#include "app/shell/palette.h"
#include "app/profiles/profile_widgets.h"
#include "app/shell/rows.h"

namespace vindle::app {

using namespace palette;

YamlViewerPage::YamlViewerPage(QUuid profileID, const QString& title, std::optional<int> highlightLine,
                               ProfileService& service, ToastCenter& toasts, bool sizedForSheet, QWidget* parent)
    : QWidget(parent), model_(profileID, title, highlightLine, service, toasts), sizedForSheet_(sizedForSheet) {
  setObjectName(QStringLiteral("yamlViewer"));
  setWindowTitle(title);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(12, 12, 12, 12);
  column->setSpacing(8);

  auto* bar = new QHBoxLayout;
  bar->addWidget(textLabel(title, TextStyle::headline, std::nullopt, this), 1);
  const QColor brand = brandPrimary(currentScheme());
  copy_ = tipButton(QStringLiteral("copyYAML"), QStringLiteral("doc.on.doc"), brand, tr("Copy YAML"), this);
  copy_->setAccessibleName(tr("Copy YAML"));
  edit_ = tipButton(QStringLiteral("editConfig"), QStringLiteral("square.and.pencil"), brand, tr("Edit config"), this);
  edit_->setAccessibleName(tr("Edit config"));
  cancel_ = new QPushButton(tr("Cancel"), this);
  cancel_->setObjectName(QStringLiteral("cancelEdit"));
  save_ = new QPushButton(tr("Save"), this);
  save_->setObjectName(QStringLiteral("saveConfig"));
  setDemiBold(save_);
  for (QWidget* w : {static_cast<QWidget*>(copy_), static_cast<QWidget*>(edit_), static_cast<QWidget*>(cancel_),
                     static_cast<QWidget*>(save_)})
    bar->addWidget(w);
  column->addLayout(bar);

  search_ = searchField(QStringLiteral("findInFile"), tr("Find in file"), this);
  column->addWidget(search_);
  hits_ = new QListWidget(this);
  hits_->setObjectName(QStringLiteral("searchHits"));
  hits_->setFont(monospaceFont(textPixelSize(TextStyle::caption)));
  hits_->setMaximumHeight(140);
  column->addWidget(hits_);

  banner_ = new QWidget(this);
  banner_->setObjectName(QStringLiteral("saveErrorBanner"));
  banner_->setAutoFillBackground(true);
  {
    QPalette p = banner_->palette();
    p.setColor(QPalette::Window, withAlpha(danger(), 0.12));
    banner_->setPalette(p);
    auto* row = new QHBoxLayout(banner_);
    row->setContentsMargins(12, 12, 12, 12);
    row->setSpacing(12);
    auto* icon = new QLabel(banner_);
    icon->setPixmap(symbolIcon(QStringLiteral("exclamationmark.triangle.fill"), danger(), 40).pixmap(20, 20));
    row->addWidget(icon, 0, Qt::AlignTop);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    auto* head = textLabel(tr("Not saved \u2014 this config didn't parse"), TextStyle::subheadline, std::nullopt, banner_);
    setDemiBold(head);
    texts->addWidget(head);
    bannerText_ = textLabel(QString(), TextStyle::caption, textSecondary(currentScheme()), banner_);
    bannerText_->setObjectName(QStringLiteral("saveErrorText"));
    texts->addWidget(bannerText_);
    row->addLayout(texts, 1);
  }
  column->addWidget(banner_);
  findings_ = new QListWidget(this);
  findings_->setObjectName(QStringLiteral("readerFindings"));
  findings_->setMaximumHeight(110);
  column->addWidget(findings_);

  editor_ = new CodeEditor(this);
  editor_->setObjectName(QStringLiteral("yamlText"));
  column->addWidget(editor_, 1);
  saving_ = textLabel(tr("Saving\u2026"), TextStyle::caption, textSecondary(currentScheme()), this);
  column->addWidget(saving_);

  connect(copy_, &QToolButton::clicked, this, [this] { QGuiApplication::clipboard()->setText(model_.copyText()); });
  connect(edit_, &QToolButton::clicked, &model_, &YamlViewerModel::beginEditing);
  connect(cancel_, &QPushButton::clicked, &model_, &YamlViewerModel::cancelEditing);
  connect(save_, &QPushButton::clicked, &model_, &YamlViewerModel::saveDraft);
  connect(search_, &QLineEdit::textChanged, &model_, &YamlViewerModel::setSearch);
  connect(editor_, &QPlainTextEdit::textChanged, this, [this] {
    if (model_.isEditing()) model_.setDraft(editor_->toPlainText());
  });
  connect(hits_, &QListWidget::itemActivated, this,
          [this](QListWidgetItem* item) { editor_->goToLine(item->data(Qt::UserRole).toInt()); });
  connect(hits_, &QListWidget::itemClicked, this,
          [this](QListWidgetItem* item) { editor_->goToLine(item->data(Qt::UserRole).toInt()); });
  connect(findings_, &QListWidget::itemClicked, this, [this](QListWidgetItem* item) {
    if (int line = item->data(Qt::UserRole).toInt(); line > 0) editor_->goToLine(line);
  });
  connect(&model_, &YamlViewerModel::changed, this, &YamlViewerPage::refresh);
  model_.loadText();
}

QSize YamlViewerPage::sizeHint() const { return sizedForSheet_ ? QSize(720, 620) : QWidget::sizeHint(); }

void YamlViewerPage::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (sizedForSheet_) setMinimumSize(720, 620);
  if (auto line = model_.highlightLine()) {
    QTimer::singleShot(200, this, [this, line] { editor_->goToLine(*line); });
  }
}

void YamlViewerPage::showHits() {
  hits_->clear();
  if (model_.search().isEmpty()) return;
  for (const auto& [number, text] : YamlViewerModel::visibleLines(model_.text(), model_.search())) {
    auto* item = new QListWidgetItem(QStringLiteral("%1  %2").arg(number, 5).arg(text.trimmed()), hits_);
    item->setData(Qt::UserRole, number);
  }
}

void YamlViewerPage::refresh() {
  const bool editing = model_.isEditing();
  copy_->setVisible(!editing);
  edit_->setVisible(!editing);
  cancel_->setVisible(editing);
  save_->setVisible(editing);
  cancel_->setEnabled(!model_.isSaving());
  save_->setEnabled(model_.canSave());
  search_->setVisible(!editing);
  if (search_->text() != model_.search()) search_->setText(model_.search());
  hits_->setVisible(!editing && !model_.search().isEmpty());
  saving_->setVisible(model_.isSaving());
  editor_->setReadOnly(!editing || model_.isSaving());
  banner_->setVisible(editing && model_.saveError().has_value());
  bannerText_->setText(model_.saveError().value_or(QString()));
  findings_->clear();
  std::set<int> errorLines;
  if (editing) {
    for (const auto& f : model_.saveFindings()) {
      const QString text = f.line ? tr("Line %1: %2").arg(*f.line).arg(f.message) : f.message;
      auto* item = new QListWidgetItem(text, findings_);
      item->setData(Qt::UserRole, f.line.value_or(0));
      if (f.line) errorLines.insert(*f.line);
    }
  }
  findings_->setVisible(findings_->count() > 0);
  findings_->setFixedHeight(std::min(110, findings_->count() * (findings_->fontMetrics().height() + 6) + 8));
  const QString shown = editing ? model_.draft() : model_.text();
  if (editor_->toPlainText() != shown) {
    QSignalBlocker block(editor_);
    editor_->setPlainText(shown);
  }
  const bool left = !editing && wasEditing_;
  wasEditing_ = editing;
  if (left) {
    model_.loadText();  // leaving edit mode reloads the file (and redraws)
    return;
  }
  editor_->markLines(editing ? std::nullopt : model_.highlightLine(), errorLines);
  showHits();
  if (model_.confirmDiscard()) {
    QMessageBox box(QMessageBox::Warning, tr("Discard your changes?"), tr("Discard your changes?"),
                    QMessageBox::NoButton, this);
    box.setInformativeText(tr("The edits you made to this config will be lost."));
    auto* discard = box.addButton(tr("Discard"), QMessageBox::DestructiveRole);
    box.addButton(tr("Keep Editing"), QMessageBox::RejectRole);
    box.exec();
    if (box.clickedButton() == discard)
      QTimer::singleShot(0, &model_, &YamlViewerModel::discardEdits);
    else
      QTimer::singleShot(0, &model_, &YamlViewerModel::keepEditing);
  }
}

}  // namespace vindle::app
