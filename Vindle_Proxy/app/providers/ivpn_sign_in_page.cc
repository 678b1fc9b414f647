#include "app/providers/ivpn_sign_in_page.h"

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

// ---- IVPN ------------------------------------------------------------------

IVPNSignInPage::IVPNSignInPage(IVPNSignInModel& model, bool configured, QWidget* parent)
    : ProviderSignInPage(QString::fromLatin1(vendor_name::kIVPN), QStringLiteral("ivpnSignInPage"), configured,
                         providersFileNotice(QString::fromLatin1(vendor_name::kIVPN), "providers.ivpn.baseURL"), parent),
      model_(model) {
  follow(model_);
}

void IVPNSignInPage::build(QWidget* content) {
  const bool busy = model_.busy();
  QVBoxLayout* out = column();
  auto footer = [&](const QString& text) { out->addWidget(wrapped(secondaryText(text, content))); };
  // A form step: its field, footer, error and button.
  auto form = [&](const QString& heading, QLineEdit* field, const QString& note, const QString& buttonTitle,
                  const QString& buttonName, bool enabled, void (IVPNSignInModel::*action)()) {
    out->addWidget(sectionCaption(heading, content));
    field->setEnabled(!busy && configured());
    field->setContextMenuPolicy(Qt::NoContextMenu);
    out->addWidget(field);
    footer(note);
    addError(model_.error(), content);
    submitRow(out, buttonTitle, buttonName, busy, enabled && configured(), {field},
              [this, action] { (model_.*action)(); }, content, false);
  };

  switch (model_.step()) {
    case IVPNSignInModel::Step::account: {
      auto* field = new QLineEdit(model_.accountID(), content);
      field->setObjectName(QStringLiteral("ivpn.accountID"));
      field->setPlaceholderText(tr("i-XXXX-XXXX-XXXX"));
      field->setFont(typography(TextStyle::captionMono));
      connect(field, &QLineEdit::textEdited, &model_, &IVPNSignInModel::setAccountID);
      form(tr("Account ID"), field,
           tr("Your IVPN account ID, from your account page. Signing in adds this device to your account "
                          "and uses one of its slots. The private key is generated on this device and is never sent "
                          "to IVPN."),
           tr("Sign in"), QStringLiteral("ivpn.signIn"), model_.canSignIn(), &IVPNSignInModel::signIn);
      break;
    }
    case IVPNSignInModel::Step::captcha: {
      const QImage picture = QImage::fromData(model_.captchaImage());
      if (!picture.isNull()) {
        auto* image = new QLabel(content);
        image->setObjectName(QStringLiteral("ivpn.captchaImage"));
        image->setAccessibleName(tr("Captcha image"));
        image->setAlignment(Qt::AlignCenter);
        image->setPixmap(QPixmap::fromImage(picture.height() > 80 ? picture.scaledToHeight(80, Qt::SmoothTransformation)
                                                                  : picture));
        out->addWidget(image);
      } else {
        out->addWidget(symbolLine(QStringLiteral("exclamationmark.triangle"),
                                  tr("The captcha image couldn't be shown. Try signing in again."),
                                  palette::warning(), QStringLiteral("ivpn.captchaBroken"), content));
      }
      auto* field = new QLineEdit(model_.captchaAnswer(), content);
      field->setObjectName(QStringLiteral("ivpn.captcha"));
      field->setPlaceholderText(tr("Characters shown above"));
      connect(field, &QLineEdit::textEdited, &model_, &IVPNSignInModel::setCaptchaAnswer);
      form(tr("Captcha"), field, tr("IVPN asked for this before signing in. Your account ID was accepted."),
           tr("Continue"), QStringLiteral("ivpn.continueCaptcha"), model_.canContinueCaptcha(),
           &IVPNSignInModel::continueCaptcha);
      break;
    }
    case IVPNSignInModel::Step::twoFactor: {
      auto* field = new QLineEdit(model_.code(), content);
      field->setObjectName(QStringLiteral("ivpn.code"));
      field->setPlaceholderText(QStringLiteral("000000"));
      field->setFont(typography(TextStyle::captionMono));
      connect(field, &QLineEdit::textEdited, &model_, &IVPNSignInModel::setCode);
      form(tr("Two-factor code"), field, tr("From the authenticator app you set up with IVPN."),
           tr("Continue"), QStringLiteral("ivpn.continueTwoFactor"), model_.canContinueTwoFactor(),
           &IVPNSignInModel::continueTwoFactor);
      break;
    }
    case IVPNSignInModel::Step::servers: {
      auto* account = new QWidget;
      auto* rows = new QVBoxLayout(account);
      if (auto masked = model_.maskedID()) {
        addAccountRow(rows, tr("Account ID"), *masked, QStringLiteral("ivpn.maskedID"), account);
      }
      addSignOutRow(rows, tr("Sign out"), QStringLiteral("ivpn.signOut"), !busy, model_, &IVPNSignInModel::signOut,
                    account);
      out->addWidget(new Card(account, false));
      footer(tr("Signing out removes this device from your IVPN account, freeing its slot. Servers added "
                            "with this account stop connecting."));
      addAddedLine(out, model_, content);
      addError(model_.error(), content);
      auto* trackers = new QCheckBox(tr("Block trackers and ads"), content);
      trackers->setObjectName(QStringLiteral("ivpn.blockTrackers"));
      trackers->setChecked(model_.blockTrackers());
      trackers->setEnabled(model_.canBlockTrackers());
      connect(trackers, &QCheckBox::toggled, &model_, &IVPNSignInModel::setBlockTrackers);
      out->addWidget(trackers);
      footer(tr("Uses IVPN's AntiTracker resolver inside the tunnel instead of the server's own. Applies "
                            "to servers you add from now on."));
      if (!addServerListHead(out, model_.list().has_value(), QStringLiteral("ivpn.search"), model_, content)) break;
      const auto locations = model_.locations();
      if (locations.empty()) out->addWidget(secondaryText(model_.noMatchText(), content, TextStyle::body));
      for (const auto& location : locations) {
        out->addSpacing(spacing::s);
        const auto& g = location.gateway;
        out->addWidget(sectionCaption(QString::fromStdString(g.city + ", " + g.country), content));
        auto* box = new QWidget;
        auto* hostRows = new QVBoxLayout(box);
        for (const auto& host : location.hosts) {
          const QString gateway = QString::fromStdString(g.gateway);
          const QString hostname = QString::fromStdString(host.hostname);
          hostRows->addWidget(addServerRow(QStringLiteral("host.") + hostname,
                                           QString::fromStdString(g.hostLabel(host)), ivpnLoadText(host.load),
                                           plusMark(), !busy,
                                           [this, gateway, hostname] {
                                             if (!model_.busy()) model_.addServer(gateway, hostname);
                                           },
                                           box));
        }
        out->addWidget(new Card(box, false));
      }
      break;
    }
  }
}
}  // namespace vindle::app
