#include "app/dns/resolver_picker_page.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/shell/design_tokens.h"
#include "app/dns/local_dns_hint_card.h"
#include "app/shell/palette.h"
#include "app/shell/rows.h"
#include "app_models/dns/local_dns_hint_model.h"
#include "app/dns/smart_dns_parts.h"

namespace vindle::app {

using namespace palette;

// -- resolver catalogue picker -----------------------------------------------

ResolverPickerPage::ResolverPickerPage(ResolverPickerModel& model, QWidget* parent) : QWidget(parent), model_(model) {
  setObjectName(QStringLiteral("resolverPickerPage"));
  setMinimumSize(420, 520);
  QVBoxLayout* column = scrolledColumn(this);
  QWidget* content = column->parentWidget();
  auto* top = new QHBoxLayout;
  top->addWidget(pageTitle(tr("Resolver Catalogue"), content), 1);
  add_ = symbolButton(QStringLiteral("addResolver"), QStringLiteral("plus"), accent(currentScheme()), 32, content);
  add_->setToolTip(tr("Add Your Own Resolver"));
  QObject::connect(add_, &QToolButton::clicked, &model_, &ResolverPickerModel::openAdd);
  top->addWidget(add_);
  refresh_ = symbolButton(QStringLiteral("refreshCatalogue"), QStringLiteral("arrow.clockwise"), accent(currentScheme()),
                          32, content);
  refresh_->setToolTip(tr("Download the Resolver List Again"));
  QObject::connect(refresh_, &QToolButton::clicked, &model_, &ResolverPickerModel::refreshCatalogue);
  top->addWidget(refresh_);
  column->addLayout(top);

  search_ = searchField(QStringLiteral("resolverSearch"), tr("Search resolvers"), content);
  QObject::connect(search_, &QLineEdit::textChanged, &model_, &ResolverPickerModel::setSearchText);
  column->addWidget(search_);

  hint_ = dnsCaption(QString(), content);
  hint_->setObjectName(QStringLiteral("resolverHint"));
  column->addWidget(hint_);
  message_ = dnsCaption(QString(), content);
  message_->setObjectName(QStringLiteral("refreshMessage"));
  column->addWidget(message_);

  list_ = new QWidget(content);
  listLayout_ = bareColumn(list_, spacing::xs);
  column->addWidget(list_);
  column->addStretch(1);

  QObject::connect(&model_, &ResolverPickerModel::changed, this, &ResolverPickerPage::onChanged);
  QObject::connect(&model_, &ResolverPickerModel::notSaved, this, [this](const QString& text) {
    warningAlert(QStringLiteral("resolverNotSaved"), tr("Couldn't Save the Resolver"), text, this)->open();
  });
  onChanged();
  rereadDnsOnShow(this, model_, localHint_);
}

void ResolverPickerPage::setLocalDnsHint(LocalDnsHintModel& hint) {
  if (model_.perServer()) return;
  localHint_ = &hint;
  addDnsHintCard(hint, hint_);
  onChanged();
}

void ResolverPickerPage::onChanged() {
  refresh_->setEnabled(!model_.refreshing());
  refresh_->setToolTip(model_.refreshing() ? tr("Downloading\u2026") : tr("Download the Resolver List Again"));
  const auto& hint = model_.hintResolver();
  hint_->setVisible(hint.has_value());
  if (hint) hint_->setText(tr("Smart DNS in use: %1").arg(*hint));
  if (localHint_) localHint_->setResolverName(hint);
  message_->setVisible(model_.refreshMessage().has_value());
  message_->setText(model_.refreshMessage().value_or(QString()));
  rebuildList();
  syncAddDialog();
}

void ResolverPickerPage::rebuildList() {
  clearLayout(listLayout_);
  const auto& custom = model_.customResolvers();
  if (!custom.empty()) {
    listLayout_->addWidget(dnsHeader(tr("Your Resolvers"), list_));
    for (std::size_t i = 0; i < custom.size(); ++i) listLayout_->addWidget(resolverRow(custom[i], true, int(i)));
  }
  listLayout_->addSpacing(spacing::s);
  listLayout_->addWidget(dnsHeader(tr("Public Resolvers"), list_));
  if (!model_.catalogueLoaded()) listLayout_->addWidget(dnsCaption(tr("Loading resolvers\u2026"), list_));
  const auto filtered = model_.filteredCatalogue();
  for (const auto& resolver : filtered) listLayout_->addWidget(resolverRow(resolver, false, -1));
  if (model_.catalogueLoaded() && filtered.empty()) {
    listLayout_->addWidget(dnsCaption(tr("No resolver matches \u201c%1\u201d.").arg(model_.searchText()), list_));
  }
}

QWidget* ResolverPickerPage::resolverRow(const ResolverEntry& resolver, bool custom, int position) {
  auto* row = new QPushButton(list_);
  row->setObjectName(QStringLiteral("resolverRow"));
  row->setAccessibleName(resolver.name);
  row->setFlat(true);
  row->setCursor(Qt::PointingHandCursor);
  row->setStyleSheet(QStringLiteral("QPushButton{text-align:left;border-radius:8px;}"
                                    "QPushButton:hover{background:%1;}")
                         .arg(dnsCss(withAlpha(accent(currentScheme()), 0.08))));
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(spacing::s, spacing::xs, spacing::s, spacing::xs);
  const ColourScheme scheme = currentScheme();
  QString text = QStringLiteral("<span style='color:%1'>%2</span>")
                     .arg(dnsCss(palette::textPrimary(scheme)), model_.displayName(resolver).toHtmlEscaped());
  if (!resolver.description.isEmpty()) {
    QString description = resolver.description;
    if (description.size() > 140) description = description.left(139) + QStringLiteral("\u2026");
    text += QStringLiteral("<br><span style='color:%1;font-size:small;'>%2</span>")
                .arg(dnsCss(textSecondary(scheme)), description.toHtmlEscaped());
  }
  QString line;
  if (auto transport = model_.transport(resolver.name)) line += dnsBadgeHtml(*transport, accent(scheme)) + QStringLiteral("&nbsp; ");
  if (model_.testingId() == resolver.name) {
    line += QStringLiteral("<span style='color:%1;font-size:small;'>%2</span>")
                .arg(dnsCss(textSecondary(scheme)), tr("Testing\u2026"));
  } else if (auto result = model_.testResult(resolver.name)) {
    line += dnsResultHtml(*result);
  }
  if (!line.isEmpty()) text += QStringLiteral("<br>") + line;
  auto* label = new QLabel(text, row);
  label->setWordWrap(true);
  label->setAttribute(Qt::WA_TransparentForMouseEvents);
  layout->addWidget(label, 1);
  if (model_.testingId() != resolver.name && !model_.testResult(resolver.name)) {
    auto* test = symbolButton(QStringLiteral("testResolver"), QStringLiteral("bolt.horizontal"), accent(scheme), 32, row);
    test->setText(tr("Test"));
    test->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    QObject::connect(test, &QToolButton::clicked, this, [this, resolver] { model_.testResolver(resolver); });
    layout->addWidget(test);
  }
  if (model_.selectedId() == resolver.name) {
    auto* check = new QLabel(row);
    check->setObjectName(QStringLiteral("selectedMark"));
    check->setPixmap(symbolIcon(QStringLiteral("checkmark.circle.fill"), accent(scheme), 20).pixmap(20, 20));
    layout->addWidget(check);
  }
  if (custom) {
    auto* remove = symbolButton(QStringLiteral("deleteResolver"), QStringLiteral("trash"), danger(), 32, row);
    remove->setToolTip(tr("Delete"));
    QObject::connect(remove, &QToolButton::clicked, this, [this, position] { model_.deleteCustomResolvers({position}); });
    layout->addWidget(remove);
  }
  row->setMinimumHeight(label->sizeHint().height() + spacing::s);
  QObject::connect(row, &QPushButton::clicked, this, [this, resolver] { model_.select(resolver); });
  return row;
}

void ResolverPickerPage::syncAddDialog() {
  if (!model_.addOpen()) {
    if (addDialog_ && addDialog_->isVisible()) addDialog_->hide();
    return;
  }
  if (!addDialog_) {
    addDialog_ = new QDialog(this);
    addDialog_->setObjectName(QStringLiteral("addResolverSheet"));
    addDialog_->setWindowTitle(tr("Add Resolver"));
    addDialog_->setMinimumWidth(420);
    auto* layout = new QVBoxLayout(addDialog_);
    addField_ = new QLineEdit(addDialog_);
    addField_->setObjectName(QStringLiteral("customResolverInput"));
    addField_->setPlaceholderText(QStringLiteral("sdns://\u2026 or https://\u2026"));
    QObject::connect(addField_, &QLineEdit::textEdited, &model_, &ResolverPickerModel::setNewCustomInput);
    layout->addWidget(addField_);
    addError_ = new QLabel(addDialog_);
    addError_->setObjectName(QStringLiteral("customResolverError"));
    addError_->setWordWrap(true);
    addError_->setStyleSheet(QStringLiteral("color:%1;").arg(dnsCss(danger())));
    layout->addWidget(addError_);
    layout->addWidget(dnsCaption(tr("A DNS stamp (sdns://), a DoH address (https://…), tls://… for DoT, quic://… for DoQ, "
                                 "or a plain address. It becomes the Smart DNS resolver at once."),
                              addDialog_));
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Cancel | QDialogButtonBox::Save, addDialog_);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &model_, &ResolverPickerModel::cancelAdd);
    QObject::connect(buttons, &QDialogButtonBox::accepted, &model_, &ResolverPickerModel::saveCustomResolver);
    layout->addWidget(buttons);
    // Closing the window is a cancel.
    QObject::connect(addDialog_, &QDialog::rejected, &model_, [this] {
      if (model_.addOpen()) model_.cancelAdd();
    });
  }
  if (addField_->text() != model_.newCustomInput()) addField_->setText(model_.newCustomInput());
  addError_->setVisible(model_.newCustomError().has_value());
  addError_->setText(model_.newCustomError().value_or(QString()));
  if (!addDialog_->isVisible()) addDialog_->open();
}


}  // namespace vindle::app
