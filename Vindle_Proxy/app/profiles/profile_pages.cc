#include "app/profiles/profile_pages.h"

#include <QCheckBox>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QDesktopServices>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

#include "app/shell/kit_cards.h"
#include "app/shell/palette.h"
#include "app/profiles/profile_import_sheet.h"
#include "app/servers/qr_share_sheet.h"
#include "app/profiles/profile_widgets.h"
#include "app/shell/rows.h"
#include "app/profiles/profile_dns_page.h"
#include "app/profiles/yaml_viewer_page.h"
#include "app_models/profiles/subscription_usage.h"

namespace vindle::app {

using namespace palette;

namespace {

QToolButton* iconButton(const QString& symbol, const QString& label, QWidget* parent) {
  auto* button = new QToolButton(parent);
  button->setIcon(symbolIcon(symbol, brandPrimary(currentScheme()), 40));
  button->setIconSize(QSize(20, 20));
  button->setAutoRaise(true);
  button->setMinimumSize(32, 32);
  button->setAccessibleName(label);
  button->setToolTip(label);
  return button;
}

}  // namespace

// The card ------------------------------------------------------------------

ProfileCard::ProfileCard(const ProfileItem& p, bool isUpdating, QWidget* parent)
    : QFrame(parent), active_(p.isActive), subscribed_(p.sourceURL.has_value()) {
  setObjectName(QStringLiteral("activateProfile.") + p.name);
  setAccessibleName(p.name);
  setAccessibleDescription(ProfileCardLook::hint(p));
  setCursor(Qt::PointingHandCursor);
  const ColourScheme scheme = currentScheme();
  const QColor brand = brandPrimary(scheme);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(16, 16, 16, 16);
  row->setSpacing(12);
  auto* status = new QLabel(this);
  status->setPixmap(symbolIcon(p.isActive ? QStringLiteral("checkmark.circle.fill") : QStringLiteral("circle"),
                               p.isActive ? brand : textTertiary(scheme), 48)
                        .pixmap(24, 24));
  row->addWidget(status, 0, Qt::AlignTop);

  auto* text = new QVBoxLayout;
  text->setSpacing(6);
  auto* header = new QHBoxLayout;
  header->setSpacing(8);
  header->addWidget(textLabel(p.name, TextStyle::body, std::nullopt, this), 1);
  switch (ProfileCardLook::accessory(p, isUpdating)) {
    case ProfileCardLook::Accessory::spinner: {
      auto* spinner = new QProgressBar(this);
      spinner->setRange(0, 0);
      spinner->setFixedSize(48, 6);
      spinner->setTextVisible(false);
      spinner->setObjectName(QStringLiteral("updatingSpinner"));
      header->addWidget(spinner);
      break;
    }
    case ProfileCardLook::Accessory::errorBadge: header->addWidget(new Badge(QStringLiteral("!"), systemRed(scheme), this)); break;
    case ProfileCardLook::Accessory::activeBadge: header->addWidget(new Badge(tr("ACTIVE"), brand, this)); break;
    case ProfileCardLook::Accessory::none: break;
  }
  text->addLayout(header);
  text->addWidget(textLabel(ProfileCardLook::summary(p), TextStyle::caption, textSecondary(scheme), this));
  if (auto quota = SubscriptionUsage::cardQuotaText(p.traffic)) {
    auto* bar = new QProgressBar(this);
    bar->setRange(0, 1000);
    bar->setValue(int(SubscriptionUsage::usedFraction(*p.traffic) * 1000));
    bar->setTextVisible(false);
    bar->setFixedHeight(6);
    text->addWidget(bar);
    text->addWidget(textLabel(*quota, TextStyle::caption, textTertiary(scheme), this));
  }
  if (auto line = ProfileCardLook::statusLine(p, QDateTime::currentDateTime())) {
    auto* statusText = textLabel(*line, TextStyle::caption,
                             ProfileCardLook::statusIsError(p) ? systemRed(scheme) : textTertiary(scheme), this);
    statusText->setObjectName(QStringLiteral("profileStatus"));
    text->addWidget(statusText);
  }
  row->addLayout(text, 1);

  auto* actions = new QHBoxLayout;
  actions->setSpacing(8);
  if (p.sourceURL) {
    auto* update = iconButton(QStringLiteral("arrow.clockwise"), tr("Update %1").arg(p.name), this);
    update->setEnabled(!isUpdating);
    connect(update, &QToolButton::clicked, this, &ProfileCard::refreshRequested);
    actions->addWidget(update);
  }
  auto* details = iconButton(QStringLiteral("info.circle"), tr("Details for %1").arg(p.name), this);
  details->setObjectName(QStringLiteral("profileDetails.") + p.name);
  connect(details, &QToolButton::clicked, this, &ProfileCard::detailsRequested);
  actions->addWidget(details);
  auto* remove = iconButton(QStringLiteral("trash"), tr("Delete %1").arg(p.name), this);
  remove->setObjectName(QStringLiteral("deleteProfile.") + p.name);
  connect(remove, &QToolButton::clicked, this, &ProfileCard::deleteRequested);
  actions->addWidget(remove);
  row->addLayout(actions);
  row->setAlignment(actions, Qt::AlignVCenter);
}

void ProfileCard::paintEvent(QPaintEvent*) {
  const ColourScheme scheme = currentScheme();
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QRectF box = QRectF(rect()).adjusted(1, 1, -1, -1);
  paintCardSurface(painter, box, false, scheme);
  if (active_) {
    painter.setPen(QPen(brandPrimary(scheme), 1.5));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(box, 12, 12);
  }
}

void ProfileCard::mouseReleaseEvent(QMouseEvent* event) {
  QFrame::mouseReleaseEvent(event);
  if (rect().contains(event->position().toPoint()) && event->button() == Qt::LeftButton) emit activateRequested();
}

void ProfileCard::contextMenuEvent(QContextMenuEvent* event) {
  QMenu menu(this);
  connect(menu.addAction(tr("Rename")), &QAction::triggered, this, &ProfileCard::renameRequested);
  connect(menu.addAction(tr("Export")), &QAction::triggered, this, &ProfileCard::exportRequested);
  connect(menu.addAction(tr("Duplicate")), &QAction::triggered, this, &ProfileCard::duplicateRequested);
  if (subscribed_) {
    QAction* showQR = menu.addAction(symbolIcon(QStringLiteral("qrcode"), palette::textPrimary(currentScheme()), 32),
                                     tr("Show QR Code"));
    showQR->setObjectName(QStringLiteral("showProfileQR"));
    connect(showQR, &QAction::triggered, this, &ProfileCard::showQRRequested);
  }
  menu.exec(event->globalPos());
}

void showExportedFile(const QString& path, QWidget* parent) {
  QMessageBox box(QMessageBox::Information, QObject::tr("Share configuration"), QObject::tr("Share configuration"),
                  QMessageBox::NoButton, parent);
  box.setObjectName(QStringLiteral("shareConfiguration"));
  box.setInformativeText(path);
  box.setTextInteractionFlags(Qt::TextSelectableByMouse);
  auto* folder = box.addButton(QObject::tr("Open Folder"), QMessageBox::ActionRole);
  box.addButton(QMessageBox::Close);
  box.exec();
  if (box.clickedButton() == folder)
    QDesktopServices::openUrl(QUrl::fromLocalFile(QFileInfo(path).absolutePath()));
}

// The list ------------------------------------------------------------------

ProfileListPage::ProfileListPage(ProfileService& service, ToastCenter& toasts, ProfileOpener openDetail, QWidget* parent)
    : QWidget(parent), model_(service, toasts), service_(service), toasts_(toasts), openDetail_(std::move(openDetail)) {
  setObjectName(QStringLiteral("profileList"));
  setWindowTitle(tr("Profiles"));
  auto* outer = bareColumn(this);
  auto* bar = new QHBoxLayout;
  bar->setContentsMargins(16, 12, 16, 0);
  bar->addWidget(textLabel(tr("Profiles"), TextStyle::title, std::nullopt, this), 1);
  auto* refresh = iconButton(QStringLiteral("arrow.clockwise"), tr("Update all"), this);
  refresh->setObjectName(QStringLiteral("updateAllProfiles"));
  connect(refresh, &QToolButton::clicked, &model_, &ProfileListModel::refreshAll);
  refreshAll_ = refresh;
  bar->addWidget(refresh);
  auto* add = iconButton(QStringLiteral("plus"), tr("Add a subscription"), this);
  add->setObjectName(QStringLiteral("addSubscription"));
  connect(add, &QToolButton::clicked, this, &ProfileListPage::openImport);
  bar->addWidget(add);
  outer->addLayout(bar);
  column_ = paddedScrollColumn(outer, this, 12, 1);
  connect(&model_, &ProfileListModel::changed, this, &ProfileListPage::rebuild);
  rebuild();
}

void ProfileListPage::openImport() {
  auto* sheet = new ProfileImportSheet(service_, toasts_, {}, {}, this);
  sheet->setAttribute(Qt::WA_DeleteOnClose);
  sheet->open();
}

void ProfileListPage::rebuild() {
  clearLayout(column_);
  const auto profiles = model_.profiles();
  refreshAll_->setVisible(!profiles.empty());
  if (profiles.empty()) {
    auto* empty = new EmptyStateView(
        QStringLiteral("doc.text.magnifyingglass"), tr("No configurations yet"),
        tr("Paste the Clash or Stash subscription link from your provider and Vindle will import its proxies, groups "
           "and rules."),
        tr("Add a Subscription"), [this] { openImport(); });
    empty->setObjectName(QStringLiteral("noProfiles"));
    column_->addWidget(empty);
    column_->addStretch(1);
    return;
  }
  for (const auto& p : profiles) {
    auto* card = new ProfileCard(p, model_.isUpdating(p.id));
    connect(card, &ProfileCard::activateRequested, this, [this, p] { model_.cardClicked(p); });
    connect(card, &ProfileCard::refreshRequested, this, [this, p] { model_.refresh(p); });
    connect(card, &ProfileCard::detailsRequested, this, [this, p] {
      if (openDetail_) openDetail_(p.id);
    });
    connect(card, &ProfileCard::deleteRequested, this, [this, p] {
      model_.askDelete(p);
      presentDialogs();
    });
    connect(card, &ProfileCard::renameRequested, this, [this, p] {
      model_.beginRename(p);
      presentDialogs();
    });
    connect(card, &ProfileCard::exportRequested, this, [this, p] {
      model_.exportProfile(p);
      presentDialogs();
    });
    connect(card, &ProfileCard::duplicateRequested, this, [this, p] { model_.duplicate(p); });
    connect(card, &ProfileCard::showQRRequested, this, [this, p] {
      auto* sheet = new QrShareSheet(QrShareSubject::subscriptionURL(p.name, p.sourceURL.value_or(QString())), this);
      sheet->setAttribute(Qt::WA_DeleteOnClose);
      sheet->open();
    });
    column_->addWidget(card);
  }
  auto* footer = textLabel(ProfileListModel::footer(), TextStyle::caption, textSecondary(currentScheme()), nullptr);
  footer->setContentsMargins(8, 0, 8, 0);
  column_->addWidget(footer);
  column_->addStretch(1);
}

void ProfileListPage::presentDialogs() {
  // Each runs after the click that asked for it has returned.
  QTimer::singleShot(0, this, [this] {
    if (model_.renaming()) {
      QInputDialog prompt(this);
      prompt.setObjectName(QStringLiteral("renameProfile"));
      prompt.setWindowTitle(tr("Rename profile"));
      prompt.setLabelText(tr("Name"));
      prompt.setTextValue(model_.newName());
      prompt.setOkButtonText(tr("Save"));
      if (prompt.exec() == QDialog::Accepted) {
        model_.setNewName(prompt.textValue());
        model_.saveRename();
      } else {
        model_.cancelRename();
      }
    }
    if (model_.deleting()) {
      QMessageBox box(QMessageBox::Warning, model_.deleteTitle(), model_.deleteTitle(), QMessageBox::NoButton, this);
      box.setObjectName(QStringLiteral("deleteConfirmation"));
      box.setInformativeText(ProfileListModel::deleteMessage());
      box.addButton(tr("Cancel"), QMessageBox::RejectRole);
      auto* remove = box.addButton(tr("Delete"), QMessageBox::DestructiveRole);
      box.exec();
      if (box.clickedButton() == remove)
        model_.confirmDelete();
      else
        model_.cancelDelete();
    }
    if (model_.sharedFile()) {
      showExportedFile(*model_.sharedFile(), this);
      model_.shareClosed();
    }
  });
}

// The detail ----------------------------------------------------------------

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
  const ColourScheme scheme = currentScheme();
  column_->addWidget(textLabel(p.name, TextStyle::title, std::nullopt, nullptr));

  auto section = [this](const QString& header) {
    auto* box = new QWidget;
    auto* body = new QVBoxLayout(box);
    body->setSpacing(6);
    if (!header.isEmpty()) body->addWidget(sectionHeader(header, box));
    column_->addWidget(new Card(box));
    return body;
  };

  // Overview.
  QVBoxLayout* body = section(tr("Overview"));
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

  // Contents. The group, rule and provider pages are other screens; until
  // they are built here the counts stand as values.
  body = section(tr("Contents"));
  body->addWidget(new ValueRow(tr("Policy Groups"), (p.groupCount == 1 ? tr("1 group") : tr("%1 groups").arg(p.groupCount)),
                               QStringLiteral("square.stack.3d.up")));
  body->addWidget(new ValueRow(tr("Rules"), (p.ruleCount == 1 ? tr("1 rule") : tr("%1 rules").arg(p.ruleCount)),
                               QStringLiteral("list.bullet.rectangle")));
  if (openProviders_) {
    auto* providers = actionRow(QStringLiteral("arrow.triangle.2.circlepath"), tr("Providers"),
                                QStringLiteral("%1 providers").arg(p.providerCount), QStringLiteral("viewProviders"),
                                nullptr);
    connect(providers, &QAbstractButton::clicked, this, [this, id = p.id] { openProviders_(id); });
    body->addWidget(providers);
  } else {
    body->addWidget(new ValueRow(tr("Providers"), QStringLiteral("%1 providers").arg(p.providerCount),
                                 QStringLiteral("arrow.triangle.2.circlepath")));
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

  // Subscription.
  const QUrl dashboard(p.webPageURL.value_or(QString()), QUrl::StrictMode);
  const bool dashboardValid = p.webPageURL && dashboard.isValid() && !dashboard.scheme().isEmpty();
  if (p.traffic || p.sourceURL) {
    body = section(tr("Subscription"));
    if (p.traffic) body->addWidget(makeSubscriptionUsageCard(*p.traffic, nullptr));
    if (p.sourceURL) {
      auto* update = actionRow(QStringLiteral("arrow.clockwise"), tr("Update Now"), QString(),
                               QStringLiteral("updateNow"), nullptr);
      update->setEnabled(!model_.isUpdating());
      connect(update, &QAbstractButton::clicked, &model_, &ProfileDetailModel::updateNow);
      body->addWidget(update);
      auto* autoUpdate = new ToggleRow(tr("Auto-update"), model_.autoUpdate(), QStringLiteral("clock.arrow.2.circlepath"));
      autoUpdate->setObjectName(QStringLiteral("autoUpdate"));
      connect(autoUpdate, &ToggleRow::toggled, &model_, &ProfileDetailModel::setAutoUpdate);
      body->addWidget(autoUpdate);
      if (model_.autoUpdate()) {
        auto* every = new QHBoxLayout;
        every->addWidget(new QLabel(tr("Every")));
        every->addStretch(1);
        auto* picker = new QComboBox;
        picker->setObjectName(QStringLiteral("updateInterval"));
        for (const auto& [label, minutes] : ProfileDetailModel::intervalChoices()) picker->addItem(label, minutes);
        picker->setCurrentIndex(model_.intervalChoiceIndex());
        if (model_.intervalChoiceIndex() < 0)
          picker->setPlaceholderText(tr("Every %1 minutes").arg(model_.intervalMinutes()));
        connect(picker, &QComboBox::activated, &model_,
                [this, picker](int) { model_.setIntervalMinutes(picker->currentData().toInt()); });
        every->addWidget(picker);
        body->addLayout(every);
        auto* wifi = new ToggleRow(tr("Wi-Fi only"), model_.wifiOnly(), QStringLiteral("wifi"));
        wifi->setObjectName(QStringLiteral("wifiOnly"));
        connect(wifi, &ToggleRow::toggled, &model_, &ProfileDetailModel::setWifiOnly);
        body->addWidget(wifi);
      }
    }
    if (dashboardValid) {
      auto* open = actionRow(QStringLiteral("safari"), tr("Open provider dashboard"), QString(),
                             QStringLiteral("providerDashboard"), nullptr);
      connect(open, &QAbstractButton::clicked, this, [dashboard] { QDesktopServices::openUrl(dashboard); });
      body->addWidget(open);
    }
  }

  // Advanced.
  body = section(tr("Advanced"));
  body->addWidget(new ValueRow(tr("User-Agent"), p.userAgent, QStringLiteral("person.badge.key")));
  body->addWidget(new ValueRow(tr("Fetch via"), p.fetchVia.value_or(QStringLiteral("Direct")),
                               QStringLiteral("arrow.triangle.branch")));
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

  auto* remove = new QPushButton(tr("Delete Profile"));
  remove->setObjectName(QStringLiteral("deleteProfile"));
  QPalette danger = remove->palette();
  danger.setColor(QPalette::ButtonText, systemRed(scheme));
  remove->setPalette(danger);
  connect(remove, &QPushButton::clicked, &model_, &ProfileDetailModel::remove);
  column_->addWidget(remove);
  column_->addStretch(1);
}

}  // namespace vindle::app
