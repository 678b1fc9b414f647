#include "app/shield/adblock_page.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/shell/design_tokens.h"
#include "app/shell/palette.h"
#include "app/shell/rows.h"

namespace vindle::app {

namespace {

QString secondaryColour() {
  return palette::textSecondary(currentScheme()).name(QColor::HexArgb);
}

}  // namespace

AdBlockPage::AdBlockPage(AdBlockSettingsModel& model, std::function<void(const QString& url)> openUrl,
                         QWidget* parent)
    : QWidget(parent), model_(model) {
  setObjectName(QStringLiteral("adBlockPage"));
  setMinimumSize(420, 520);
  QVBoxLayout* column = titledColumn(this, tr("Ad Blocking"));
  QWidget* content = column->parentWidget();

  enabled_ = new QCheckBox(content);
  enabled_->setObjectName(QStringLiteral("adBlockEnabled"));
  enabled_->setAccessibleName(tr("Block Ads and Trackers"));
  column->addWidget(titledLine(tr("Block Ads and Trackers"), enabled_, content));
  column->addWidget(secondaryText(tr("Names on the block list are answered as non-existent by the tunnel's DNS, for "
                                     "every app on this computer. Changes take effect the next time you connect."),
                                  content));

  details_ = new QWidget(content);
  auto* details = bareColumn(details_, spacing::s);

  addSectionCaption(details, tr("Block List"), details_);
  preset_ = new QComboBox(details_);
  preset_->setObjectName(QStringLiteral("adBlockPreset"));
  for (const auto& p : model_.presets()) preset_->addItem(p.name, p.key);
  details->addWidget(titledLine(tr("List"), preset_, details_));
  auto* endpointStack = new QVBoxLayout;
  endpointStack->setSpacing(spacing::xs);
  endpointStack->addWidget(secondaryText(tr("List Address"), details_));
  endpoint_ = new QLineEdit(details_);
  endpoint_->setObjectName(QStringLiteral("adBlockEndpoint"));
  endpoint_->setPlaceholderText(QStringLiteral("https://\u2026"));
  endpointStack->addWidget(endpoint_);
  details->addLayout(endpointStack);
  presetFooter_ = secondaryText(QString(), details_);
  details->addWidget(presetFooter_);

  addSectionCaption(details, tr("Updates"), details_);
  autoUpdate_ = new QCheckBox(details_);
  autoUpdate_->setObjectName(QStringLiteral("adBlockAutoUpdate"));
  autoUpdate_->setAccessibleName(tr("Update Automatically"));
  details->addWidget(titledLine(tr("Update Automatically"), autoUpdate_, details_));
  frequency_ = new QComboBox(details_);
  frequency_->setObjectName(QStringLiteral("adBlockFrequency"));
  for (const auto& f : AdBlockSettingsModel::frequencies()) frequency_->addItem(f.name, f.hours);
  frequencyRow_ = titledLine(tr("Frequency"), frequency_, details_);
  details->addWidget(frequencyRow_);

  addSectionCaption(details, tr("Status"), details_);
  rules_ = secondaryText(QString(), details_, TextStyle::body);
  details->addWidget(titledLine(tr("Rules"), rules_, details_));
  update_ = addUpdateRows(details, QStringLiteral("adBlockUpdate"), details_);
  resultRow_ = new QWidget(details_);
  auto* resultLine = bareLine(resultRow_);
  resultIcon_ = new QLabel(resultRow_);
  resultLine->addWidget(resultIcon_, 0, Qt::AlignTop);
  result_ = new QLabel(resultRow_);
  result_->setObjectName(QStringLiteral("adBlockResult"));
  result_->setWordWrap(true);
  result_->setFont(typography(TextStyle::caption));
  resultLine->addWidget(result_, 1);
  details->addWidget(resultRow_);

  addSectionCaption(details, tr("Allow List"), details_);
  allowlist_ = new QPushButton(details_);
  allowlist_->setObjectName(QStringLiteral("adBlockAllowlist"));
  allowlist_->setFlat(true);
  allowlist_->setStyleSheet(QStringLiteral("text-align:left;"));
  details->addWidget(allowlist_);
  details->addWidget(secondaryText(tr("Domains on the allow list, and their subdomains, are never blocked."),
                                   details_));

  details->addSpacing(spacing::s);
  // The link to the lists' source: its text, a spacer, the outside-link symbol.
  QPushButton* source = sourceLinkButton(tr("Block list source"), 16, true, AdBlockSettingsModel::sourcePage(),
                                         std::move(openUrl), details_);
  source->setObjectName(QStringLiteral("adBlockSource"));
  source->setAccessibleName(QStringLiteral("Ad Block Rules Source"));
  details->addWidget(source);
  details->addWidget(secondaryText(tr("The preset lists are published by the StevenBlack/hosts project."),
                                   details_));
  column->addWidget(details_);
  column->addStretch(1);

  connect(enabled_, &QCheckBox::toggled, &model_, &AdBlockSettingsModel::setEnabled);
  connect(preset_, &QComboBox::activated, this,
          [this](int index) { model_.choosePreset(preset_->itemData(index).toString()); });
  connect(endpoint_, &QLineEdit::textEdited, &model_, &AdBlockSettingsModel::editEndpoint);
  connect(endpoint_, &QLineEdit::returnPressed, &model_, &AdBlockSettingsModel::commitEndpoint);
  connect(autoUpdate_, &QCheckBox::toggled, &model_, &AdBlockSettingsModel::setAutoUpdate);
  connect(frequency_, &QComboBox::activated, this,
          [this](int index) { model_.setUpdateFrequency(frequency_->itemData(index).toLongLong()); });
  connect(update_.button, &QPushButton::clicked, &model_, &AdBlockSettingsModel::updateNow);
  connect(allowlist_, &QPushButton::clicked, this, &AdBlockPage::openAllowlistEditor);
  followModel(this, model_, &AdBlockPage::onChanged);
  connect(&model_, &AdBlockSettingsModel::notSaved, this, [this](const QString& text) {
    warningAlert(QStringLiteral("adBlockNotSaved"), tr("Couldn't Save the Setting"), text, this)->open();
  });
}

void AdBlockPage::onChanged() {
  const QSignalBlocker b1(enabled_), b2(preset_), b3(autoUpdate_), b4(frequency_);
  enabled_->setChecked(model_.isEnabled());
  details_->setVisible(model_.isEnabled());
  preset_->setCurrentIndex(preset_->findData(model_.preset()));
  presetFooter_->setText(model_.presetDescription());
  if (endpoint_->text() != model_.endpoint()) endpoint_->setText(model_.endpoint());
  autoUpdate_->setChecked(model_.autoUpdate());
  frequencyRow_->setVisible(model_.autoUpdate());
  frequency_->setCurrentIndex(frequency_->findData(model_.updateFrequency()));
  rules_->setText(QString::number(model_.ruleCount()));
  update_.show(model_.lastUpdated(), model_.isUpdating());
  const auto& result = model_.result();
  resultRow_->setVisible(result.has_value());
  if (result) {
    const ColourToken token = result->success ? ColourToken::success : ColourToken::warning;
    const QString symbol =
        result->success ? QStringLiteral("checkmark.circle.fill") : QStringLiteral("exclamationmark.triangle.fill");
    resultIcon_->setPixmap(symbolIcon(symbol, tokenColour(token, currentScheme()), 16).pixmap(16, 16));
    result_->setText(result->message);
    result_->setStyleSheet(result->success ? QString() : QStringLiteral("color:%1;").arg(secondaryColour()));
  }
  allowlist_->setText(tr("Allowed Domains: %1").arg(model_.allowlistCount()));

  if (model_.isConfirmingPreset() && !confirm_) {
    confirm_ = new QMessageBox(QMessageBox::Warning, tr("Replace the List Address?"),
                               tr("The address field holds a list of your own. Replace it with the preset's list?"),
                               QMessageBox::NoButton, this);
    confirm_->setObjectName(QStringLiteral("adBlockReplaceQuestion"));
    QPushButton* replace = confirm_->addButton(tr("Replace"), QMessageBox::DestructiveRole);
    confirm_->addButton(tr("Cancel"), QMessageBox::RejectRole);
    connect(confirm_, &QMessageBox::finished, this, [this, replace] {
      const bool replaced = confirm_->clickedButton() == replace;
      confirm_->deleteLater();
      confirm_ = nullptr;
      if (replaced) model_.applyPendingPreset();
      else model_.cancelPendingPreset();
    });
    confirm_->open();
  }
}

void AdBlockPage::openAllowlistEditor() {
  auto* dialog = closingSheet(this, tr("Allowed Domains"), QStringLiteral("adBlockAllowlistEditor"));
  auto* layout = new QVBoxLayout(dialog);
  layout->setContentsMargins(spacing::l, spacing::l, spacing::l, spacing::l);
  auto* editor = new QPlainTextEdit(model_.allowlistText(), dialog);
  editor->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
  editor->setPlaceholderText(tr("One domain per line, e.g. example.com"));
  layout->addWidget(editor);
  auto* buttons = new QDialogButtonBox(dialog);
  buttons->addButton(tr("Save"), QDialogButtonBox::AcceptRole);
  layout->addWidget(buttons);
  // Closing without saving keeps the text here but stores nothing.
  connect(editor, &QPlainTextEdit::textChanged, this,
          [this, editor] { model_.setAllowlistText(editor->toPlainText()); });
  connect(buttons, &QDialogButtonBox::accepted, dialog, [this, dialog] {
    model_.saveAllowlist();
    dialog->accept();
  });
  dialog->resize(420, 360);
  dialog->open();
}

}  // namespace vindle::app
