#include "app/providers/airvpn_sign_in_page.h"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QDateTime>
#include <QClipboard>
#include <QComboBox>
#include <QCheckBox>
#include <QDesktopServices>
#include <QImage>
#include <QPixmap>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

#include "app/shell/design_tokens.h"
#include "app/shell/kit_cards.h"
#include "app/shell/palette.h"
#include "app/shell/rows.h"
#include "providers/connect_link.h"
#include "app/providers/sign_in_rows.h"

namespace vindle::app {

using namespace sign_in_rows;

// ---- AirVPN ----------------------------------------------------------------

AirVPNSignInPage::AirVPNSignInPage(AirVPNSignInModel& model, bool configured, QWidget* parent)
    : ProviderSignInPage(QString::fromLatin1(vendor_name::kAirVPN), QStringLiteral("airvpnSignInPage"), configured,
                         providersFileNotice(QString::fromLatin1(vendor_name::kAirVPN), "providers.airvpn.baseURL"), parent),
      model_(model) {
  follow(model_);
}

void AirVPNSignInPage::build(QWidget* content) {
  const bool busy = model_.busy();
  QVBoxLayout* out = column();
  if (!model_.signedIn()) {
    out->addWidget(sectionCaption(tr("API key"), content));
    auto* keyLine = new QHBoxLayout;
    auto* field = new QLineEdit(model_.apiKey(), content);
    field->setObjectName(QStringLiteral("airvpn.apiKey"));
    field->setEchoMode(QLineEdit::Password);
    field->setPlaceholderText(tr("Paste API key"));
    field->setFont(typography(TextStyle::captionMono));
    field->setEnabled(!busy && configured());
    connect(field, &QLineEdit::textEdited, &model_, &AirVPNSignInModel::setAPIKey);
    keyLine->addWidget(field, 1);
    auto* paste = new QPushButton(tr("Paste"), content);
    paste->setObjectName(QStringLiteral("airvpn.paste"));
    paste->setEnabled(!busy && configured());
    connect(paste, &QPushButton::clicked, &model_, [this] {
      const QString text = QGuiApplication::clipboard()->text();
      if (!text.isEmpty()) model_.setAPIKey(text);
    });
    keyLine->addWidget(paste);
    out->addLayout(keyLine);
    out->addWidget(wrapped(secondaryText(tr("Activate an API key in AirVPN Client Area \u2192 API settings. The key is "
                                            "stored encrypted on this device and is sent only to AirVPN."),
                                         content)));
    addError(model_.error(), content);
    submitRow(out, tr("Sign in with your API key"), QStringLiteral("airvpn.signIn"), busy,
              model_.canSignIn() && configured(), {}, [this] { model_.signIn(); }, content, false);
    return;
  }

  auto* account = new QWidget;
  auto* accountRows = new QVBoxLayout(account);
  if (!model_.devices().empty()) {
    auto* device = new QComboBox(account);
    device->setObjectName(QStringLiteral("airvpn.device"));
    for (const auto& d : model_.devices()) device->addItem(QString::fromStdString(d.name), QString::fromStdString(d.id));
    if (auto selected = model_.selectedDevice()) device->setCurrentIndex(device->findData(QString::fromStdString(selected->id)));
    connect(device, &QComboBox::activated, &model_,
            [this, device](int index) { model_.selectDevice(device->itemData(index).toString()); });
    auto* line = new QHBoxLayout;
    line->addWidget(new QLabel(tr("Device"), account), 1);
    line->addWidget(device);
    accountRows->addLayout(line);
  }
  auto* port = new QComboBox(account);
  port->setObjectName(QStringLiteral("airvpn.port"));
  for (auto p : {providers::AirVPNPort::defaultPort, providers::AirVPNPort::alternate, providers::AirVPNPort::standard})
    port->addItem(QString::number(static_cast<qint64>(p)), static_cast<qint64>(p));
  port->setCurrentIndex(port->findData(static_cast<qint64>(model_.selectedPort())));
  connect(port, &QComboBox::activated, &model_, [this, port](int index) {
    if (auto p = providers::airVPNPort(port->itemData(index).toLongLong())) model_.selectPort(*p);
  });
  auto* portLine = new QHBoxLayout;
  portLine->addWidget(new QLabel(tr("WireGuard port"), account), 1);
  portLine->addWidget(port);
  accountRows->addLayout(portLine);
  addSignOutRow(accountRows, tr("Sign out"), QStringLiteral("airvpn.signOut"), !busy, model_,
                &AirVPNSignInModel::signOut, account);
  out->addWidget(new Card(account, false));
  out->addWidget(secondaryText(
      tr("AirVPN manages WireGuard keys per device. \u201cDefault\u201d exists on every account."), content));
  addAddedLine(out, model_, content);
  addError(model_.error(), content);
  if (!addServerListHead(out, model_.status().has_value(), QStringLiteral("airvpn.search"), model_, content)) return;
  const auto groups = model_.serverGroups();
  if (groups.empty()) out->addWidget(secondaryText(model_.noMatchText(), content, TextStyle::body));
  const bool rowsEnabled = !busy && model_.selectedDevice().has_value();
  auto serverRow = [&](const QString& first, const QString& second, const providers::AirVPNServer& server,
                       QWidget* parent) {
    return addServerRow(QStringLiteral("server.") + QString::fromStdString(server.publicName), first, second,
                        plusMark(), rowsEnabled, [this, server] {
                          if (!model_.busy()) model_.addServer(server);
                        }, parent);
  };
  for (const auto& group : groups) {
    addSectionCaption(out,
                      tr("%1 \u00b7 Load %2%").arg(QString::fromStdString(group.country.name)).arg(group.country.load),
                      content);
    auto* rowsBox = new QWidget;
    auto* rows = new QVBoxLayout(rowsBox);
    if (auto best = model_.bestServer(group)) {
      rows->addWidget(serverRow(tr("Best server"),
                                QStringLiteral("%1 \u00b7 Load %2%").arg(QString::fromStdString(best->publicName))
                                    .arg(best->load),
                                *best, rowsBox));
    }
    for (const auto& server : group.servers) {
      rows->addWidget(serverRow(QString::fromStdString(server.displayName()),
                                tr("Load %1% \u00b7 %2 users").arg(server.load).arg(server.users), server,
                                rowsBox));
    }
    out->addWidget(new Card(rowsBox, false));
  }
}
}  // namespace vindle::app
