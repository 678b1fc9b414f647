#include "app/dns/smart_dns_page.h"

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
  column->addWidget(dnsCaption(tr("Lookups made through the tunnel go to an encrypted resolver of your choice "
                               "instead of the network's own DNS server."),
                            content));

  body_ = new QWidget(content);
  auto* body = new QVBoxLayout(body_);
  body->setContentsMargins(0, spacing::s, 0, 0);
  body->setSpacing(spacing::s);
  column->addWidget(body_);

  body->addWidget(dnsHeader(tr("Provider"), body_));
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
  inUse_ = dnsCaption(QString(), body_);
  inUse_->setObjectName(QStringLiteral("smartDnsInUse"));
  body->addWidget(inUse_);

  body->addSpacing(spacing::s);
  body->addWidget(dnsHeader(tr("Servers"), body_));
  rows_[0] = serverRow(SmartDnsSettingsModel::Row::primary, tr("Primary"), QStringLiteral("1.1.1.1"), body);
  rows_[1] = serverRow(SmartDnsSettingsModel::Row::secondary, tr("Secondary"), QStringLiteral("tls://1.1.1.1"), body);
  serversFooter_ = dnsCaption(QString(), body_);
  body->addWidget(serversFooter_);
  applied_ = dnsCaption(QString(), body_, false);
  applied_->setObjectName(QStringLiteral("smartDnsApplied"));
  body->addWidget(applied_);

  transports_ = new QWidget(body_);
  auto* transports = new QVBoxLayout(transports_);
  transports->setContentsMargins(0, spacing::s, 0, 0);
  transports->addWidget(dnsHeader(tr("Transport"), transports_));
  const auto& table = SmartDnsSettingsModel::transportSamples();
  for (std::size_t i = 0; i < table.size(); ++i) {
    auto* sample = new QPushButton(transports_);
    sample->setObjectName(QStringLiteral("transportSample%1").arg(i));
    sample->setFlat(true);
    sample->setCursor(Qt::PointingHandCursor);
    sample->setStyleSheet(QStringLiteral("QPushButton{text-align:left;padding:4px 0;}"));
    auto* line = new QHBoxLayout(sample);
    line->setContentsMargins(0, 2, 0, 2);
    auto* text = new QLabel(dnsBadgeHtml(QString::fromLatin1(table[i].scheme).toUpper(), dnsSchemeColour(QString::fromLatin1(table[i].scheme))) +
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
  transports->addWidget(dnsCaption(tr("Pick a transport to try it as the primary server."), transports_));
  body->addWidget(transports_);

  body->addSpacing(spacing::s);
  body->addWidget(dnsHeader(tr("Resolver Catalogue"), body_));
  auto* browse = dnsLinkButton(tr("Browse Resolver Catalogue"), QStringLiteral("list.bullet.rectangle"), body_);
  browse->setObjectName(QStringLiteral("browseCatalogue"));
  QObject::connect(browse, &QPushButton::clicked, this, [openCatalogue] {
    if (openCatalogue) openCatalogue();
  });
  body->addWidget(browse);
  body->addWidget(dnsCaption(tr("Hundreds of public DoH, DoT and DoQ resolvers, or one of your own."), body_));

  body->addSpacing(spacing::s);
  body->addWidget(dnsHeader(tr("Diagnostics"), body_));
  auto* diagnostics = new QHBoxLayout;
  testActive_ = dnsLinkButton(tr("Test Active Resolver"), QStringLiteral("lock.shield"), body_);
  testActive_->setObjectName(QStringLiteral("testActiveResolver"));
  QObject::connect(testActive_, &QPushButton::clicked, &model_, &SmartDnsSettingsModel::testActiveResolver);
  diagnostics->addWidget(testActive_);
  diagnostics->addStretch(1);
  activeResult_ = new QLabel(body_);
  diagnostics->addWidget(activeResult_);
  body->addLayout(diagnostics);

  adblockNote_ = dnsCaption(tr("AdGuard DNS also blocks ads, alongside the ad-block list."), body_);
  body->addWidget(adblockNote_);
  body->addWidget(dnsCaption(tr("Smart DNS applies to the tunnel's lookups."), body_));
  column->addStretch(1);

  QObject::connect(&model_, &SmartDnsSettingsModel::changed, this, &SmartDnsPage::onChanged);
  QObject::connect(&model_, &SmartDnsSettingsModel::notSaved, this, [this](const QString& text) {
    warningAlert(QStringLiteral("smartDnsNotSaved"), tr("Couldn't Save the Setting"), text, this)->open();
  });
  onChanged();
  rereadDnsOnShow(this, model_, localHint_);
}

SmartDnsPage::ServerRow SmartDnsPage::serverRow(SmartDnsSettingsModel::Row row, const QString& name,
                                                const QString& placeholder, QVBoxLayout* into) {
  QWidget* parent = into->parentWidget();
  ServerRow out{};
  auto* top = new QHBoxLayout;
  top->addWidget(dnsCaption(name, parent));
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
  addDnsHintCard(hint, inUse_);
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
    widgets.badge->setText(badge ? dnsBadgeHtml(*badge, dnsSchemeColour(*badge)) : QString());
    widgets.test->setEnabled(!model_.server(row).isEmpty() && !model_.testing(row));
    widgets.test->setText(model_.testing(row) ? tr("Testing\u2026") : tr("Test"));
    const auto& result = model_.result(row);
    widgets.result->setText(result ? dnsResultHtml(*result) : QString());
  }
  serversFooter_->setText(model_.isCustom()
                              ? tr("Type DNS servers: an address, https://… (DoH), tls://… (DoT) or quic://… (DoQ). "
                                   "Press Return to apply.")
                              : tr("The preset's servers. Choose Custom to type your own."));
  applied_->setText(model_.applyStatusText());
  applied_->setStyleSheet(QStringLiteral("color:%1;").arg(
      dnsCss(model_.appliedLive() ? success() : textSecondary(currentScheme()))));
  transports_->setVisible(model_.isCustom());
  for (std::size_t i = 0; i < samples_.size(); ++i) {
    samples_[i]->findChild<QLabel*>(QStringLiteral("check"))->setVisible(model_.sampleChecked(i));
  }
  testActive_->setEnabled(!model_.testingActive());
  activeResult_->setText(model_.testingActive()      ? tr("Testing\u2026")
                         : model_.activeResult()      ? dnsResultHtml(*model_.activeResult())
                                                      : QString());
  adblockNote_->setVisible(model_.showsAdblockNote());
}

}  // namespace vindle::app
