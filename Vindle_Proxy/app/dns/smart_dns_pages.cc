#include "app/dns/smart_dns_pages.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/shell/design_tokens.h"
#include "app/dns/local_dns_hint_card.h"
#include "app/shell/palette.h"
#include "app/shell/rows.h"
#include "app_models/dns/local_dns_hint_model.h"

namespace vindle::app {

namespace {

using namespace palette;

QString css(const QColor& colour) { return colour.name(QColor::HexArgb); }

QColor schemeColour(const QString& scheme) {
  const QString s = scheme.toUpper();
  if (s == QLatin1String("DOH")) return QColor(0, 122, 255);
  if (s == QLatin1String("DOT")) return QColor(52, 199, 89);
  if (s == QLatin1String("DOQ")) return QColor(175, 82, 222);
  return QColor(142, 142, 147);
}

// A transport badge as an inline span: the scheme's colour on its 15 % tint.
QString badgeHtml(const QString& text, const QColor& colour) {
  return QStringLiteral("<span style='background:%1;color:%2;font-weight:600;font-size:small;'>&nbsp;%3&nbsp;</span>")
      .arg(css(withAlpha(colour, 0.15)), css(colour), text.toHtmlEscaped());
}

QString resultHtml(const DnsTestResult& result) {
  const QColor colour = result.success ? success() : danger();
  const QString mark = result.success ? QStringLiteral("\u2714") : QStringLiteral("\u2716");
  return QStringLiteral("<span style='color:%1;font-size:small;'>%2 %3</span>")
      .arg(css(colour), mark, SmartDnsSettingsModel::resultText(result).toHtmlEscaped());
}

QLabel* caption(const QString& text, QWidget* parent, bool secondary = true) {
  auto* label = new QLabel(text, parent);
  label->setWordWrap(true);
  label->setFont(typography(TextStyle::caption));
  if (secondary) label->setStyleSheet(QStringLiteral("color:%1;").arg(css(textSecondary(currentScheme()))));
  return label;
}

QLabel* header(const QString& text, QWidget* parent) {
  auto* label = new QLabel(text.toUpper(), parent);
  label->setFont(typography(TextStyle::captionBold));
  label->setStyleSheet(QStringLiteral("color:%1;").arg(css(textSecondary(currentScheme()))));
  return label;
}

QPushButton* linkButton(const QString& text, const QString& symbol, QWidget* parent) {
  auto* button = new QPushButton(symbolIcon(symbol, accent(currentScheme()), 32), text, parent);
  button->setFlat(true);
  button->setCursor(Qt::PointingHandCursor);
  button->setStyleSheet(QStringLiteral("QPushButton{text-align:left;padding:4px 0;color:%1;}")
                            .arg(css(accent(currentScheme()))));
  return button;
}

// Both DNS pages read their model again each time they are shown, and the
// local resolver's hint too once one is set (`hint` is the page's member,
// null until then).
template <class Model>
void rereadOnShow(QWidget* page, Model& model, LocalDnsHintModel* const& hint) {
  refreshOnShow(page, [&model, &hint] {
    model.shown();
    if (hint) hint->refresh();
  });
}

// Shows the local resolver's hint under `above` and reads it.
void addHintCard(LocalDnsHintModel& hint, QWidget* above) {
  auto* layout = qobject_cast<QVBoxLayout*>(above->parentWidget()->layout());
  layout->insertWidget(layout->indexOf(above) + 1, new LocalDnsHintCard(hint, above->parentWidget()));
  hint.refresh();
}

}  // namespace

// -- Smart DNS settings ------------------------------------------------------

SmartDnsPage::SmartDnsPage(SmartDnsSettingsModel& model, std::function<void()> openCatalogue, QWidget* parent)
    : QWidget(parent), model_(model) {
  setObjectName(QStringLiteral("smartDnsPage"));
  setMinimumSize(420, 520);
  QVBoxLayout* column = titledColumn(this, tr("Smart DNS"));
  QWidget* content = column->parentWidget();

  auto* toggleRow = new ToggleRow(tr("Smart DNS"), model_.enabled(), QStringLiteral("lock.shield"), content);
  toggle_ = toggleRow->toggle();
  toggle_->setObjectName(QStringLiteral("smartDnsToggle"));
  QObject::connect(toggleRow, &ToggleRow::toggled, &model_, &SmartDnsSettingsModel::setEnabled);
  column->addWidget(toggleRow);
  column->addWidget(caption(tr("Lookups made through the tunnel go to an encrypted resolver of your choice "
                               "instead of the network's own DNS server."),
                            content));

  body_ = new QWidget(content);
  auto* body = new QVBoxLayout(body_);
  body->setContentsMargins(0, spacing::s, 0, 0);
  body->setSpacing(spacing::s);
  column->addWidget(body_);

  body->addWidget(header(tr("Provider"), body_));
  auto* providerRow = new QHBoxLayout;
  providerRow->addWidget(new QLabel(tr("Resolver"), body_), 1);
  provider_ = new QComboBox(body_);
  provider_->setObjectName(QStringLiteral("smartDnsProvider"));
  for (const auto& preset : model_.presets()) provider_->addItem(preset.name, preset.id);
  provider_->addItem(tr("Custom"), QString::fromLatin1(SmartDnsSettingsModel::kCustom));
  QObject::connect(provider_, &QComboBox::activated, this,
                   [this](int index) { model_.setProvider(provider_->itemData(index).toString()); });
  providerRow->addWidget(provider_);
  body->addLayout(providerRow);
  inUse_ = caption(QString(), body_);
  inUse_->setObjectName(QStringLiteral("smartDnsInUse"));
  body->addWidget(inUse_);

  body->addSpacing(spacing::s);
  body->addWidget(header(tr("Servers"), body_));
  rows_[0] = serverRow(SmartDnsSettingsModel::Row::primary, tr("Primary"), QStringLiteral("1.1.1.1"), body);
  rows_[1] = serverRow(SmartDnsSettingsModel::Row::secondary, tr("Secondary"), QStringLiteral("tls://1.1.1.1"), body);
  serversFooter_ = caption(QString(), body_);
  body->addWidget(serversFooter_);
  applied_ = caption(QString(), body_, false);
  applied_->setObjectName(QStringLiteral("smartDnsApplied"));
  body->addWidget(applied_);

  transports_ = new QWidget(body_);
  auto* transports = new QVBoxLayout(transports_);
  transports->setContentsMargins(0, spacing::s, 0, 0);
  transports->addWidget(header(tr("Transport"), transports_));
  const auto& table = SmartDnsSettingsModel::transportSamples();
  for (std::size_t i = 0; i < table.size(); ++i) {
    auto* sample = new QPushButton(transports_);
    sample->setObjectName(QStringLiteral("transportSample%1").arg(i));
    sample->setFlat(true);
    sample->setCursor(Qt::PointingHandCursor);
    sample->setStyleSheet(QStringLiteral("QPushButton{text-align:left;padding:4px 0;}"));
    auto* line = new QHBoxLayout(sample);
    line->setContentsMargins(0, 2, 0, 2);
    auto* text = new QLabel(badgeHtml(QString::fromLatin1(table[i].scheme).toUpper(), schemeColour(QString::fromLatin1(table[i].scheme))) +
                                QStringLiteral("&nbsp;&nbsp;<code>%1</code>").arg(table[i].server.toHtmlEscaped()),
                            sample);
    text->setAttribute(Qt::WA_TransparentForMouseEvents);
    line->addWidget(text, 1);
    auto* check = new QLabel(sample);
    check->setObjectName(QStringLiteral("check"));
    check->setPixmap(symbolIcon(QStringLiteral("checkmark"), accent(currentScheme()), 16).pixmap(16, 16));
    check->setAttribute(Qt::WA_TransparentForMouseEvents);
    line->addWidget(check);
    sample->setMinimumHeight(28);
    QObject::connect(sample, &QPushButton::clicked, this, [this, i] { model_.selectTransportSample(i); });
    transports->addWidget(sample);
    samples_.push_back(sample);
  }
  transports->addWidget(caption(tr("Pick a transport to try it as the primary server."), transports_));
  body->addWidget(transports_);

  body->addSpacing(spacing::s);
  body->addWidget(header(tr("Resolver Catalogue"), body_));
  auto* browse = linkButton(tr("Browse Resolver Catalogue"), QStringLiteral("list.bullet.rectangle"), body_);
  browse->setObjectName(QStringLiteral("browseCatalogue"));
  QObject::connect(browse, &QPushButton::clicked, this, [openCatalogue] {
    if (openCatalogue) openCatalogue();
  });
  body->addWidget(browse);
  body->addWidget(caption(tr("Hundreds of public DoH, DoT and DoQ resolvers, or one of your own."), body_));

  body->addSpacing(spacing::s);
  body->addWidget(header(tr("Diagnostics"), body_));
  auto* diagnostics = new QHBoxLayout;
  testActive_ = linkButton(tr("Test Active Resolver"), QStringLiteral("lock.shield"), body_);
  testActive_->setObjectName(QStringLiteral("testActiveResolver"));
  QObject::connect(testActive_, &QPushButton::clicked, &model_, &SmartDnsSettingsModel::testActiveResolver);
  diagnostics->addWidget(testActive_);
  diagnostics->addStretch(1);
  activeResult_ = new QLabel(body_);
  diagnostics->addWidget(activeResult_);
  body->addLayout(diagnostics);

  adblockNote_ = caption(tr("AdGuard DNS also blocks ads, alongside the ad-block list."), body_);
  body->addWidget(adblockNote_);
  body->addWidget(caption(tr("Smart DNS applies to the tunnel's lookups."), body_));
  column->addStretch(1);

  QObject::connect(&model_, &SmartDnsSettingsModel::changed, this, &SmartDnsPage::onChanged);
  onChanged();
  rereadOnShow(this, model_, localHint_);
}

SmartDnsPage::ServerRow SmartDnsPage::serverRow(SmartDnsSettingsModel::Row row, const QString& name,
                                                const QString& placeholder, QVBoxLayout* into) {
  QWidget* parent = into->parentWidget();
  ServerRow out{};
  auto* top = new QHBoxLayout;
  top->addWidget(caption(name, parent));
  top->addStretch(1);
  out.badge = new QLabel(parent);
  top->addWidget(out.badge);
  into->addLayout(top);
  out.field = new QLineEdit(parent);
  out.field->setObjectName(row == SmartDnsSettingsModel::Row::primary ? QStringLiteral("primaryServer")
                                                                      : QStringLiteral("secondaryServer"));
  out.field->setPlaceholderText(placeholder);
  QObject::connect(out.field, &QLineEdit::textEdited, this, [this, row](const QString& text) {
    model_.setServer(row, text);
  });
  QObject::connect(out.field, &QLineEdit::returnPressed, &model_, &SmartDnsSettingsModel::applyCustomServers);
  into->addWidget(out.field);
  auto* line = new QHBoxLayout;
  out.test = new QPushButton(symbolIcon(QStringLiteral("bolt.horizontal"), accent(currentScheme()), 32), tr("Test"),
                             parent);
  out.test->setFlat(true);
  out.test->setObjectName(out.field->objectName() + QStringLiteral("Test"));
  QObject::connect(out.test, &QPushButton::clicked, this, [this, row] { model_.runServerTest(row); });
  line->addWidget(out.test);
  line->addStretch(1);
  out.result = new QLabel(parent);
  line->addWidget(out.result);
  into->addLayout(line);
  return out;
}

void SmartDnsPage::setLocalDnsHint(LocalDnsHintModel& hint) {
  localHint_ = &hint;
  addHintCard(hint, inUse_);
  onChanged();
}

void SmartDnsPage::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() == QEvent::ActivationChange && isVisible() && isActiveWindow()) model_.shown();
}

void SmartDnsPage::onChanged() {
  QSignalBlocker blocker(toggle_);
  toggle_->setChecked(model_.enabled());
  body_->setVisible(model_.enabled());
  provider_->setCurrentIndex(std::max(0, provider_->findData(model_.provider())));
  inUse_->setText(tr("In use: %1").arg(model_.hintResolver().value_or(tr("Off"))));
  if (localHint_) localHint_->setResolverName(model_.hintResolver().value_or(tr("Off")));
  using Row = SmartDnsSettingsModel::Row;
  for (Row row : {Row::primary, Row::secondary}) {
    ServerRow& widgets = rows_[row == Row::primary ? 0 : 1];
    if (widgets.field->text() != model_.server(row)) widgets.field->setText(model_.server(row));
    widgets.field->setEnabled(model_.isCustom());
    auto badge = model_.badge(row);
    widgets.badge->setText(badge ? badgeHtml(*badge, schemeColour(*badge)) : QString());
    widgets.test->setEnabled(!model_.server(row).isEmpty() && !model_.testing(row));
    widgets.test->setText(model_.testing(row) ? tr("Testing\u2026") : tr("Test"));
    const auto& result = model_.result(row);
    widgets.result->setText(result ? resultHtml(*result) : QString());
  }
  serversFooter_->setText(model_.isCustom()
                              ? tr("Type DNS servers: an address, https://… (DoH), tls://… (DoT) or quic://… (DoQ). "
                                   "Press Return to apply.")
                              : tr("The preset's servers. Choose Custom to type your own."));
  applied_->setText(model_.applyStatusText());
  applied_->setStyleSheet(QStringLiteral("color:%1;").arg(
      css(model_.appliedLive() ? success() : textSecondary(currentScheme()))));
  transports_->setVisible(model_.isCustom());
  for (std::size_t i = 0; i < samples_.size(); ++i) {
    samples_[i]->findChild<QLabel*>(QStringLiteral("check"))->setVisible(model_.sampleChecked(i));
  }
  testActive_->setEnabled(!model_.testingActive());
  activeResult_->setText(model_.testingActive()      ? tr("Testing\u2026")
                         : model_.activeResult()      ? resultHtml(*model_.activeResult())
                                                      : QString());
  adblockNote_->setVisible(model_.showsAdblockNote());
}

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

  hint_ = caption(QString(), content);
  hint_->setObjectName(QStringLiteral("resolverHint"));
  column->addWidget(hint_);
  message_ = caption(QString(), content);
  message_->setObjectName(QStringLiteral("refreshMessage"));
  column->addWidget(message_);

  list_ = new QWidget(content);
  listLayout_ = bareColumn(list_, spacing::xs);
  column->addWidget(list_);
  column->addStretch(1);

  QObject::connect(&model_, &ResolverPickerModel::changed, this, &ResolverPickerPage::onChanged);
  onChanged();
  rereadOnShow(this, model_, localHint_);
}

void ResolverPickerPage::setLocalDnsHint(LocalDnsHintModel& hint) {
  if (model_.perServer()) return;
  localHint_ = &hint;
  addHintCard(hint, hint_);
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
    listLayout_->addWidget(header(tr("Your Resolvers"), list_));
    for (std::size_t i = 0; i < custom.size(); ++i) listLayout_->addWidget(resolverRow(custom[i], true, int(i)));
  }
  listLayout_->addSpacing(spacing::s);
  listLayout_->addWidget(header(tr("Public Resolvers"), list_));
  if (!model_.catalogueLoaded()) listLayout_->addWidget(caption(tr("Loading resolvers\u2026"), list_));
  const auto filtered = model_.filteredCatalogue();
  for (const auto& resolver : filtered) listLayout_->addWidget(resolverRow(resolver, false, -1));
  if (model_.catalogueLoaded() && filtered.empty()) {
    listLayout_->addWidget(caption(tr("No resolver matches \u201c%1\u201d.").arg(model_.searchText()), list_));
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
                         .arg(css(withAlpha(accent(currentScheme()), 0.08))));
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(spacing::s, spacing::xs, spacing::s, spacing::xs);
  const ColourScheme scheme = currentScheme();
  QString text = QStringLiteral("<span style='color:%1'>%2</span>")
                     .arg(css(palette::textPrimary(scheme)), model_.displayName(resolver).toHtmlEscaped());
  if (!resolver.description.isEmpty()) {
    QString description = resolver.description;
    if (description.size() > 140) description = description.left(139) + QStringLiteral("\u2026");
    text += QStringLiteral("<br><span style='color:%1;font-size:small;'>%2</span>")
                .arg(css(textSecondary(scheme)), description.toHtmlEscaped());
  }
  QString line;
  if (auto transport = model_.transport(resolver.name)) line += badgeHtml(*transport, accent(scheme)) + QStringLiteral("&nbsp; ");
  if (model_.testingId() == resolver.name) {
    line += QStringLiteral("<span style='color:%1;font-size:small;'>%2</span>")
                .arg(css(textSecondary(scheme)), tr("Testing\u2026"));
  } else if (auto result = model_.testResult(resolver.name)) {
    line += resultHtml(*result);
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
    addError_->setStyleSheet(QStringLiteral("color:%1;").arg(css(danger())));
    layout->addWidget(addError_);
    layout->addWidget(caption(tr("A DNS stamp (sdns://), a DoH address (https://…), tls://… for DoT, quic://… for DoQ, "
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
