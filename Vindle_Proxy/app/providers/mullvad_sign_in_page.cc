#include "app/providers/mullvad_sign_in_page.h"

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

// ---- Mullvad ---------------------------------------------------------------

MullvadSignInPage::MullvadSignInPage(MullvadSignInModel& model, bool configured, QWidget* parent)
    : ProviderSignInPage(QString::fromLatin1(vendor_name::kMullvad), QStringLiteral("mullvadSignInPage"), configured,
                         providersFileNotice(QString::fromLatin1(vendor_name::kMullvad), "providers.mullvad.baseURL"), parent),
      model_(model) {
  follow(model_);
}

void MullvadSignInPage::build(QWidget* content) {
  const ColourScheme scheme = currentScheme();
  const bool busy = model_.busy();
  QVBoxLayout* out = column();

  switch (model_.content()) {
    case MullvadSignInModel::Content::signInForm: {
      out->addWidget(sectionCaption(tr("Account number"), content));
      auto* field = new QLineEdit(model_.accountNumber(), content);
      field->setObjectName(QStringLiteral("mullvad.accountNumber"));
      field->setPlaceholderText(QStringLiteral("0000 0000 0000 0000"));
      field->setFont(typography(TextStyle::captionMono));
      field->setEnabled(!busy && configured());
      // The number is a secret: never offered to the clipboard from here.
      field->setContextMenuPolicy(Qt::NoContextMenu);
      connect(field, &QLineEdit::textEdited, &model_, &MullvadSignInModel::setAccountNumber);
      out->addWidget(field);
      out->addWidget(wrapped(secondaryText(tr(
          "Your 16-digit Mullvad account number. Signing in creates a new device on your account and uses one of "
          "its five slots. The private key is generated on this device and is never sent to Mullvad."), content)));
      addError(model_.error(), content);
      submitRow(out, tr("Sign in"), QStringLiteral("mullvad.signIn"), busy, model_.canSignIn() && configured(), {field},
                [this] { model_.signIn(); }, content);
      break;
    }
    case MullvadSignInModel::Content::deviceLimit: {
      auto* limitText = plainLabel(model_.deviceLimitText(), TextStyle::callout, palette::textPrimary(scheme), content);
      limitText->setWordWrap(true);
      out->addWidget(limitText);
      out->addWidget(sectionCaption(tr("Devices"), content));
      auto* card = new QWidget;
      auto* rows = new QVBoxLayout(card);
      for (const auto& device : model_.devices()) {
        auto* remove = new QPushButton(tr("Remove"));
        remove->setObjectName(QStringLiteral("remove.") + QString::fromStdString(device.id));
        remove->setFlat(true);
        remove->setStyleSheet(QStringLiteral("color:%1;").arg(palette::systemRed(scheme).name()));
        remove->setEnabled(!busy);
        const QString id = QString::fromStdString(device.id);
        connect(remove, &QPushButton::clicked, &model_, [this, id] { model_.removeDevice(id); });
        rows->addWidget(twoLineRow(MullvadSignInModel::deviceTitle(device),
                                   QString::fromStdString(device.ipv4Address), remove, card));
      }
      out->addWidget(new Card(card, false));
      out->addWidget(secondaryText(tr("Removing a device stops its tunnel from connecting."), content));
      break;
    }
    case MullvadSignInModel::Content::signedIn: {
      auto* card = new QWidget;
      auto* rows = new QVBoxLayout(card);
      if (auto masked = model_.maskedNumber()) {
        addAccountRow(rows, tr("Account number"), *masked, QStringLiteral("mullvad.maskedNumber"), card);
      }
      if (const auto& account = model_.account(); account && account->expiry) {
        const QDateTime expiry = QDateTime::fromSecsSinceEpoch(static_cast<qint64>(account->expiry->unixSeconds()));
        rows->addWidget(new ValueRow(tr("Subscription expires"), QLocale().toString(expiry.date(), QLocale::ShortFormat),
                                     std::nullopt, card));
        if (model_.isExpired(Date::now())) {
          rows->addWidget(symbolLine(QStringLiteral("exclamationmark.triangle"), tr("This account has expired"),
                                     palette::warning(), QStringLiteral("expired"), card));
        }
      }
      addSignOutRow(rows, tr("Sign out"), QStringLiteral("mullvad.signOut"), !busy, model_,
                    &MullvadSignInModel::signOut, card);
      out->addWidget(new Card(card, false));
      auto* footer = secondaryText(tr(
          "Signing out removes this device from your Mullvad account, freeing its slot. Servers added with this "
          "account stop connecting."), content);
      footer->setWordWrap(true);
      out->addWidget(footer);
      addError(model_.error(), content);
      addAddedLine(out, model_, content);
      if (!addServerListHead(out, model_.relayList().has_value(), QStringLiteral("mullvad.search"), model_, content)) {
        break;
      }
      addSectionCaption(out, model_.serversHeader(), content);
      const auto relays = model_.filteredRelays();
      if (relays.empty()) out->addWidget(secondaryText(model_.noMatchText(), content, TextStyle::body));
      auto* servers = new QWidget;
      auto* serverRows = new QVBoxLayout(servers);
      const auto& list = *model_.relayList();
      for (const auto& relay : relays) {
        const QString hostname = QString::fromStdString(relay.hostname);
        serverRows->addWidget(addServerRow(QStringLiteral("relay.") + hostname,
                                           QString::fromStdString(list.displayName(relay)), hostname, plusMark(), !busy,
                                           [this, hostname] {
                                             if (!model_.busy()) model_.addServer(hostname);
                                           },
                                           servers));
      }
      if (!relays.empty()) out->addWidget(new Card(servers, false));
      else delete servers;
      out->addWidget(secondaryText(tr(
          "Adding a server creates a WireGuard tunnel using the key already registered for this device."), content));
      break;
    }
  }
}
}  // namespace vindle::app
