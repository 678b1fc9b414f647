#include "app/profiles/config/general_settings_page.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include <memory>

#include "app/profiles/config/config_editor_pages.h"
#include "app/profiles/config/config_section_pages.h"
#include "app/shell/design_tokens.h"
#include "app/shell/kit_cards.h"
#include "app/shell/palette.h"
#include "app/shell/rows.h"

namespace vindle::app {

GeneralSettingsPage::GeneralSettingsPage(GeneralSettingsModel& model, QWidget* parent)
    : QWidget(parent), model_(model) {
  setObjectName(QStringLiteral("generalSettings"));
  column_ = scrolledColumn(this);
  connect(&model_, &GeneralSettingsModel::shapeChanged, this, &GeneralSettingsPage::rebuild, Qt::QueuedConnection);
  rebuild();
}

void GeneralSettingsPage::rebuild() {
  using S = GeneralSettingsModel::Switch;
  using L = GeneralSettingsModel::List;
  const ColourScheme scheme = currentScheme();
  clearLayout(column_);
  column_->addWidget(plainLabel(tr("General"), TextStyle::title, palette::textPrimary(scheme)));
  column_->addWidget(plainLabel(tr("Network"), TextStyle::captionBold, palette::textSecondary(scheme)));
  auto* network = new QWidget;
  auto* networkColumn = bareColumn(network);
  struct SwitchLook {
    S which;
    const char* title;
    const char* help;
  };
  const SwitchLook switches[] = {
      {S::bypassSystem, QT_TR_NOOP("Bypass System Proxy"), nullptr},
      {S::ipv6, QT_TR_NOOP("IPv6"),
       QT_TR_NOOP("Enables IPv6 DNS resolution and routing. Turn this off if your network doesn't support IPv6 or if "
                  "you experience connectivity issues. Most users can leave this off.")},
      {S::udpRelay, QT_TR_NOOP("UDP Relay"),
       QT_TR_NOOP("Forwards UDP traffic (used by games, video calls, and DNS) through the proxy tunnel. Without this, "
                  "UDP packets go direct. Enable if you need full traffic coverage through your proxy.")},
      {S::icmpAutoReply, QT_TR_NOOP("ICMP Auto Reply"),
       QT_TR_NOOP("Automatically responds to ping (ICMP) requests locally instead of forwarding them. This prevents "
                  "ping timeouts when connected to the VPN. Recommended to keep enabled.")},
  };
  for (const auto& s : switches) {
    auto* line = new QHBoxLayout;
    auto* toggle = new QCheckBox(tr(s.title));
    toggle->setObjectName(QString::fromLatin1(s.title));
    toggle->setChecked(model_.isOn(s.which));
    const S which = s.which;
    connect(toggle, &QCheckBox::toggled, this, [this, which](bool on) { model_.setOn(which, on); });
    line->addWidget(toggle, 1);
    if (s.help) line->addWidget(new HelpButton(tr(s.title), tr(s.help)));
    networkColumn->addLayout(line);
  }
  column_->addWidget(new Card(network, false));
  for (L list : {L::dnsServer, L::fallbackDnsServer, L::skipProxy, L::alwaysRealIP}) {
    const auto look = GeneralSettingsModel::look(list);
    auto* header = new QHBoxLayout;
    header->addWidget(plainLabel(look.section, TextStyle::captionBold, palette::textSecondary(scheme)), 1);
    if (list == L::alwaysRealIP) {
      header->addWidget(new HelpButton(
          tr("Always Real IP (Fake-IP Bypass)"),
          tr("When using Fake-IP mode, DNS queries return fake addresses to speed up routing decisions. Domains "
             "listed here will always resolve to their real IP addresses instead. Add domains for services that "
             "break with fake IPs (e.g., Apple services, banking apps, LAN devices).")));
    }
    column_->addLayout(header);
    auto* box = new QWidget;
    auto* boxColumn = bareColumn(box);
    const auto& entries = model_.entries(list);
    for (int i = 0; i < static_cast<int>(entries.size()); ++i) {
      auto* line = new QHBoxLayout;
      auto* edit = new QLineEdit(QString::fromStdString(entries[static_cast<std::size_t>(i)]));
      edit->setObjectName(QStringLiteral("entry.%1.%2").arg(int(list)).arg(i));
      edit->setPlaceholderText(look.placeholder);
      connect(edit, &QLineEdit::textEdited, this, [this, list, i](const QString& v) { model_.setEntry(list, i, v); });
      line->addWidget(edit, 1);
      auto* remove = iconButton(QStringLiteral("trash"), tr("Delete"), palette::danger(), box);
      connect(remove, &QToolButton::clicked, this, [this, list, i] { model_.remove(list, {i}); });
      line->addWidget(remove);
      boxColumn->addLayout(line);
    }
    auto* add = new QPushButton(symbolIcon(QStringLiteral("plus.circle"), palette::accent(scheme), 16), look.addTitle);
    add->setObjectName(QStringLiteral("add.%1").arg(int(list)));
    add->setFlat(true);
    connect(add, &QPushButton::clicked, this, [this, list] { model_.add(list); });
    boxColumn->addWidget(add, 0, Qt::AlignLeft);
    column_->addWidget(new Card(box, false));
  }
  column_->addWidget(plainLabel(tr("Testing"), TextStyle::captionBold, palette::textSecondary(scheme)));
  auto* url = new QLineEdit(QString::fromStdString(model_.settings().proxyTestUrl));
  url->setObjectName(QStringLiteral("proxyTestUrl"));
  url->setPlaceholderText(tr("Proxy Test URL"));
  connect(url, &QLineEdit::textEdited, this, [this](const QString& v) { model_.setProxyTestURL(v); });
  column_->addWidget(new Card(url, false));
  column_->addStretch(1);
}

}  // namespace vindle::app
