#include "app/settings/permissions_page.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/shell/design_tokens.h"
#include "app/shell/kit_cards.h"
#include "app/settings/more_page.h"
#include "app/shell/palette.h"
#include "app/shell/rows.h"
#include "app_models/shell/services.h"

namespace vindle::app {

namespace {

QString stateText(const PermissionRow& row, const BrowserTrust& browsers) {
  const bool browserRow = row.permission == AppPermission::browsersTrustRoot;
  switch (row.state) {
    case PermissionState::granted:
      if (row.permission == AppPermission::interceptionRoot) return QObject::tr("Made");
      if (row.permission == AppPermission::rootTrusted || browserRow) return QObject::tr("Trusted");
      return QObject::tr("Granted");
    case PermissionState::denied:
      if (browserRow && browsers.status == BrowserTrust::Status::noDatabase) return QObject::tr("None Found");
      if (browserRow && browsers.status == BrowserTrust::Status::noCertutil) return QObject::tr("Can't Check");
      return QObject::tr("Missing");
    case PermissionState::notDetermined: return QObject::tr("Checking\u2026");
    case PermissionState::unavailable: break;
  }
  return {};
}

}  // namespace

PermissionsCenterPage::PermissionsCenterPage(PermissionsModel& model, Clipboard* clipboard, QWidget* parent)
    : QWidget(parent), model_(model), clipboard_(clipboard) {
  setObjectName(QStringLiteral("permissionsCenterPage"));
  setWindowTitle(tr("Permissions Center"));
  column_ = scrolledColumn(this);
  // Refreshed on show, the model rebuilds the page when anything moved.
  followModel(this, model_, &PermissionsCenterPage::rebuild, &PermissionsModel::refresh);
}

void PermissionsCenterPage::rebuild() {
  clearLayout(column_);
  const struct {
    PermissionSection section;
    const char* header;
    const char* footer;
  } sections[] = {
      {PermissionSection::desktop, "This Desktop",
       "What the VPN and its alerts need from this computer. Installing the helper asks for an administrator's "
       "password; nothing else here changes your system."},
      {PermissionSection::httpsDecryption, "HTTPS Decryption",
       "Needed only for the hosts you choose to decrypt. Run the commands yourself in a terminal; the root's key "
       "never leaves this computer."},
  };
  bool any = false;
  for (const auto& section : sections) {
    const std::vector<PermissionRow> rows = model_.visibleRows(section.section);
    if (rows.empty()) continue;
    any = true;
    column_->addWidget(sectionCaption(tr(section.header), this));
    auto* list = new QWidget;
    auto* listLayout = bareColumn(list, 0);
    for (const PermissionRow& row : rows) listLayout->addWidget(makeRow(row, list));
    column_->addWidget(new Card(list, false, this));
    column_->addWidget(secondaryText(tr(section.footer), this));
    column_->addSpacing(spacing::m);
  }
  if (!any) {
    auto* none = secondaryText(tr("Nothing can be checked on this system."), this, TextStyle::body);
    none->setObjectName(QStringLiteral("noPermissions"));
    column_->addWidget(none);
  }
  column_->addStretch(1);
}

QWidget* PermissionsCenterPage::makeRow(const PermissionRow& row, QWidget* parent) {
  const ColourScheme scheme = currentScheme();
  const QColor tint = permissionColour(row.state, scheme);
  auto* widget = new QWidget(parent);
  widget->setObjectName(QStringLiteral("permission_") + row.id);
  auto* layout = new QHBoxLayout(widget);
  layout->setContentsMargins(spacing::m, spacing::s, spacing::m, spacing::s);
  layout->setSpacing(spacing::m);
  auto* icon = new QLabel(widget);
  icon->setFixedWidth(24);
  icon->setAlignment(Qt::AlignTop | Qt::AlignHCenter);
  icon->setPixmap(symbolIcon(row.symbol, tint, 20).pixmap(20, 20));
  layout->addWidget(icon);
  auto* texts = new QVBoxLayout;
  texts->setSpacing(spacing::xxs);
  auto* heading = new QHBoxLayout;
  heading->addWidget(new QLabel(row.title, widget), 1);
  auto* state = new QLabel(stateText(row, model_.browserTrust()), widget);
  state->setObjectName(QStringLiteral("permissionState"));
  setDemiBold(state);
  setTextColour(state, tint);
  heading->addWidget(state);
  texts->addLayout(heading);
  texts->addWidget(secondaryText(row.detail, widget));
  if (row.canInstallHelper) {
    auto* install = new QPushButton(model_.installing() ? tr("Installing\u2026") : tr("Install Helper"), widget);
    install->setObjectName(QStringLiteral("installHelper"));
    install->setEnabled(!model_.installing());
    const AppPermission permission = row.permission;
    // Queued: the install's outcome rebuilds the rows this button sits in.
    QObject::connect(install, &QPushButton::clicked, this, [this, permission] {
      QMetaObject::invokeMethod(this, [this, permission] { model_.request(permission); }, Qt::QueuedConnection);
    });
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(install);
    buttons->addStretch(1);
    texts->addLayout(buttons);
  } else if (!row.command.isEmpty()) {
    auto* line = new QHBoxLayout;
    QLabel* command = commandLabel(row.command, QStringLiteral("permissionCommand"), widget);
    command->setWordWrap(true);
    line->addWidget(command, 1);
    if (clipboard_) {
      auto* copy = new QPushButton(symbolIcon(QStringLiteral("doc.on.doc"), palette::accent(scheme), 16), tr("Copy"),
                                   widget);
      copy->setObjectName(QStringLiteral("copyCommand"));
      QObject::connect(copy, &QPushButton::clicked, this, [this, text = row.command, copy] {
        clipboard_->setText(text);
        copy->setText(tr("Copied"));
      });
      line->addWidget(copy, 0, Qt::AlignTop);
    }
    texts->addLayout(line);
  }
  layout->addLayout(texts, 1);
  return widget;
}

}  // namespace vindle::app
