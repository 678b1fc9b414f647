#include "app/profiles/profile_detail_page.h"

#include <QComboBox>
#include <QDesktopServices>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

#include "app/profiles/profile_dns_page.h"
#include "app/profiles/profile_widgets.h"
#include "app/profiles/yaml_viewer_page.h"
#include "app/shell/kit_cards.h"
#include "app/shell/palette.h"
#include "app/shell/rows.h"
#include "app_models/profiles/profile_list_model.h"

namespace vindle::app {

using namespace palette;

ProfileDetailPage::ProfileDetailPage(QUuid profileID, ProfileService& service, ToastCenter& toasts, QWidget* parent)
    : QWidget(parent), model_(profileID, service, toasts), service_(service), toasts_(toasts) {
  setObjectName(QStringLiteral("profileDetail"));
  auto* outer = bareColumn(this);
  column_ = paddedScrollColumn(outer, this, 12);
  connect(&model_, &ProfileDetailModel::changed, this, &ProfileDetailPage::rebuild);
  model_.load();
  rebuild();
  refreshOnShow(this, [this] { model_.load(); });
}

void ProfileDetailPage::setProvidersLink(std::function<void(const QUuid& profile)> open) {
  openProviders_ = std::move(open);
  rebuild();
}

void ProfileDetailPage::rebuild() {
  clearLayout(column_);
  setWindowTitle(model_.title());
  auto profile = model_.profile();
  if (!profile) {
    column_->addWidget(new EmptyStateView(QStringLiteral("doc"), tr("Profile not found")));
    column_->addStretch(1);
    return;
  }
  const ProfileItem& p = *profile;
  column_->addWidget(textLabel(p.name, TextStyle::title, std::nullopt, nullptr));
  addOverview(p);
  addContents(p);
  addSubscription(p);
  addAdvanced(p);
  addDeletion();
  column_->addStretch(1);
}

QVBoxLayout* ProfileDetailPage::addSection(const QString& header) {
  auto* box = new QWidget;
  auto* body = new QVBoxLayout(box);
  body->setSpacing(6);
  if (!header.isEmpty()) body->addWidget(sectionHeader(header, box));
  column_->addWidget(new Card(box));
  return body;
}

void ProfileDetailPage::addOverview(const ProfileItem& p) {
  QVBoxLayout* body = addSection(tr("Overview"));
  auto* nameRow = new QHBoxLayout;
  nameRow->addWidget(new QLabel(tr("Name")));
  auto* name = new QLineEdit(model_.name());
  name->setObjectName(QStringLiteral("profileName"));
  connect(name, &QLineEdit::textEdited, &model_, &ProfileDetailModel::setName);
  connect(name, &QLineEdit::returnPressed, &model_, &ProfileDetailModel::rename);
  nameRow->addWidget(name, 1);
  body->addLayout(nameRow);
  if (p.sourceURL) body->addWidget(new ValueRow(tr("Source"), *p.sourceURL, QStringLiteral("link")));
  body->addWidget(new ValueRow(tr("Format"), p.format, QStringLiteral("doc.badge.gearshape")));
  body->addWidget(new ValueRow(tr("Size"), QLocale().formattedDataSize(p.fileSize, 1, QLocale::DataSizeSIFormat),
                               QStringLiteral("internaldrive")));
  if (p.updatedAt)
    body->addWidget(new ValueRow(tr("Updated"), ProfileCardLook::relativeTime(*p.updatedAt, QDateTime::currentDateTime()),
                                 QStringLiteral("clock")));
  if (p.isActive) {
    auto* off = actionRow(QStringLiteral("xmark.circle"), tr("Deactivate"),
                          tr("Stop using this configuration's groups and rules"), QStringLiteral("deactivateProfile"),
                          nullptr);
    connect(off, &QAbstractButton::clicked, &model_, &ProfileDetailModel::deactivate);
    body->addWidget(off);
  } else {
    auto* on = actionRow(QStringLiteral("checkmark.circle"), tr("Activate"),
                         tr("Use this configuration's proxies, groups and rules"), QStringLiteral("activateProfile"),
                         nullptr);
    connect(on, &QAbstractButton::clicked, &model_, &ProfileDetailModel::activate);
    body->addWidget(on);
  }
}

// The group, rule and provider pages are other screens; until they are
// built here the counts stand as values.
void ProfileDetailPage::addContents(const ProfileItem& p) {
  QVBoxLayout* body = addSection(tr("Contents"));
  body->addWidget(new ValueRow(tr("Policy Groups"), (p.groupCount == 1 ? tr("1 group") : tr("%1 groups").arg(p.groupCount)),
                               QStringLiteral("square.stack.3d.up")));
  body->addWidget(new ValueRow(tr("Rules"), (p.ruleCount == 1 ? tr("1 rule") : tr("%1 rules").arg(p.ruleCount)),
                               QStringLiteral("list.bullet.rectangle")));
  const QString providerCount = tr("%1 providers").arg(p.providerCount);
  if (openProviders_) {
    auto* providers = actionRow(QStringLiteral("arrow.triangle.2.circlepath"), tr("Providers"), providerCount,
                                QStringLiteral("viewProviders"), nullptr);
    connect(providers, &QAbstractButton::clicked, this, [this, id = p.id] { openProviders_(id); });
    body->addWidget(providers);
  } else {
    body->addWidget(new ValueRow(tr("Providers"), providerCount, QStringLiteral("arrow.triangle.2.circlepath")));
  }
  body->addWidget(new ValueRow(tr("Proxies"), QString::number(p.proxyCount), QStringLiteral("server.rack")));
  auto* dns = actionRow(QStringLiteral("network"), tr("DNS"), tr("The configuration's own DNS settings"),
                        QStringLiteral("viewDNS"), nullptr);
  connect(dns, &QAbstractButton::clicked, this, [this, p] {
    auto* dialog = closingSheet(this, p.name);
    auto* layout = bareColumn(dialog);
    layout->addWidget(new ProfileDnsPage(p.id, service_, dialog));
    dialog->open();
  });
  body->addWidget(dns);
}

void ProfileDetailPage::addSubscription(const ProfileItem& p) {
  const QUrl dashboard(p.webPageURL.value_or(QString()), QUrl::StrictMode);
  const bool dashboardValid = p.webPageURL && dashboard.isValid() && !dashboard.scheme().isEmpty();
  if (!p.traffic && !p.sourceURL) return;
  QVBoxLayout* body = addSection(tr("Subscription"));
  if (p.traffic) body->addWidget(makeSubscriptionUsageCard(*p.traffic, nullptr));
  if (p.sourceURL) {
    auto* update = actionRow(QStringLiteral("arrow.clockwise"), tr("Update Now"), QString(),
                             QStringLiteral("updateNow"), nullptr);
    update->setEnabled(!model_.isUpdating());
    connect(update, &QAbstractButton::clicked, &model_, &ProfileDetailModel::updateNow);
    body->addWidget(update);
    addAutoUpdate(body);
  }
  if (dashboardValid) {
    auto* open = actionRow(QStringLiteral("safari"), tr("Open provider dashboard"), QString(),
                           QStringLiteral("providerDashboard"), nullptr);
    connect(open, &QAbstractButton::clicked, this, [dashboard] { QDesktopServices::openUrl(dashboard); });
    body->addWidget(open);
  }
}

// The switch, and while it is on the interval and "Wi-Fi only".
void ProfileDetailPage::addAutoUpdate(QVBoxLayout* body) {
  auto* autoUpdate = new ToggleRow(tr("Auto-update"), model_.autoUpdate(), QStringLiteral("clock.arrow.2.circlepath"));
  autoUpdate->setObjectName(QStringLiteral("autoUpdate"));
  connect(autoUpdate, &ToggleRow::toggled, &model_, &ProfileDetailModel::setAutoUpdate);
  body->addWidget(autoUpdate);
  if (!model_.autoUpdate()) return;
  auto* every = new QHBoxLayout;
  every->addWidget(new QLabel(tr("Every")));
  every->addStretch(1);
  auto* picker = new QComboBox;
  picker->setObjectName(QStringLiteral("updateInterval"));
  for (const auto& [label, minutes] : ProfileDetailModel::intervalChoices()) picker->addItem(label, minutes);
  picker->setCurrentIndex(model_.intervalChoiceIndex());
  if (model_.intervalChoiceIndex() < 0) picker->setPlaceholderText(tr("Every %1 minutes").arg(model_.intervalMinutes()));
  connect(picker, &QComboBox::activated, &model_,
          [this, picker](int) { model_.setIntervalMinutes(picker->currentData().toInt()); });
  every->addWidget(picker);
  body->addLayout(every);
  auto* wifi = new ToggleRow(tr("Wi-Fi only"), model_.wifiOnly(), QStringLiteral("wifi"));
  wifi->setObjectName(QStringLiteral("wifiOnly"));
  connect(wifi, &ToggleRow::toggled, &model_, &ProfileDetailModel::setWifiOnly);
  body->addWidget(wifi);
}

void ProfileDetailPage::addAdvanced(const ProfileItem& p) {
  QVBoxLayout* body = addSection(tr("Advanced"));
  body->addWidget(new ValueRow(tr("User-Agent"), p.userAgent, QStringLiteral("person.badge.key")));
  body->addWidget(new ValueRow(tr("Fetch via"), p.fetchVia.value_or(tr("Direct")), QStringLiteral("arrow.triangle.branch")));
  auto* yaml = actionRow(QStringLiteral("doc.plaintext"), tr("View YAML"), QString(), QStringLiteral("viewYAML"), nullptr);
  connect(yaml, &QAbstractButton::clicked, this, [this, p] {
    auto* dialog = closingSheet(this, p.name);
    auto* layout = bareColumn(dialog);
    layout->addWidget(new YamlViewerPage(p.id, p.name, std::nullopt, service_, toasts_, true, dialog));
    dialog->open();
  });
  body->addWidget(yaml);
  auto* share = actionRow(QStringLiteral("square.and.arrow.up"), tr("Export"), tr("Share the Clash YAML"),
                          QStringLiteral("exportProfile"), nullptr);
  connect(share, &QAbstractButton::clicked, this, [this] {
    if (auto file = model_.exportFile()) showExportedFile(*file, this);
  });
  body->addWidget(share);
}

void ProfileDetailPage::addDeletion() {
  auto* remove = new QPushButton(tr("Delete Profile"));
  remove->setObjectName(QStringLiteral("deleteProfile"));
  QPalette danger = remove->palette();
  danger.setColor(QPalette::ButtonText, systemRed(currentScheme()));
  remove->setPalette(danger);
  connect(remove, &QPushButton::clicked, &model_, &ProfileDetailModel::remove);
  column_->addWidget(remove);
}

}  // namespace vindle::app
