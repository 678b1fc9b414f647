#include "app/providers/astrill_sign_in_page.h"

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

// ---- Astrill ---------------------------------------------------------------

AstrillSignInPage::AstrillSignInPage(AstrillSignInModel& model, bool configured, QWidget* parent)
    : ProviderSignInPage(QString::fromLatin1(vendor_name::kAstrill), QStringLiteral("astrillSignInPage"), configured,
                         tr("Astrill is not configured on this computer. Its service values are the astrill.* "
                            "settings (vindleproxy settings set astrill.endpoint \u2026)."),
                         parent),
      model_(model) {
  follow(model_);
}

void AstrillSignInPage::build(QWidget* content) {
  const bool busy = model_.busy();
  QVBoxLayout* out = column();
  if (!model_.signedIn()) {
    out->addWidget(sectionCaption(tr("Astrill account"), content));
    auto* user = formField(model_.username(), QStringLiteral("astrill.username"), tr("Username or email"), false,
                           !busy && configured(), content);
    connect(user, &QLineEdit::textEdited, &model_, &AstrillSignInModel::setUsername);
    out->addWidget(user);
    auto* password = formField(model_.password(), QStringLiteral("astrill.password"), tr("Password"), true,
                               !busy && configured(), content);
    connect(password, &QLineEdit::textEdited, &model_, &AstrillSignInModel::setPassword);
    out->addWidget(password);
    out->addWidget(wrapped(secondaryText(
        tr("Signs in to fetch your account's server list. WireGuard (UDP) servers get a device-generated key; "
           "OpenWeb (TCP) servers sign in again when you connect. Your credentials are stored encrypted on this "
           "device."),
        content)));
    addError(model_.error(), content);
    submitRow(out, tr("Sign in"), QStringLiteral("astrill.signIn"), busy, model_.canSignIn() && configured(),
              {user, password}, [this] { model_.signIn(); }, content);
    return;
  }

  addServerSearch(out, QStringLiteral("astrill.search"), tr("Search servers"), model_, content);

  auto* account = new QWidget;
  auto* accountRows = new QVBoxLayout(account);
  addAccountRow(accountRows, tr("Account"), *model_.signedInUser(), QStringLiteral("astrill.account"), account);
  addSignOutRow(accountRows, tr("Sign out"), QStringLiteral("astrill.signOut"), !busy, model_,
                &AstrillSignInModel::signOut, account);
  out->addWidget(new Card(account, false));

  auto* picker = new QWidget(content);
  picker->setObjectName(QStringLiteral("astrill.transport"));
  auto* segments = bareLine(picker, 0);
  segments->addWidget(new QLabel(tr("Protocol"), picker), 1);
  auto* group = new QButtonGroup(picker);
  for (const auto& [raw, text] : {std::pair{QStringLiteral("udp"), tr("UDP (WireGuard)")},
                                  std::pair{QStringLiteral("tcp"), tr("TCP (OpenWeb)")}}) {
    auto* button = new QPushButton(text, picker);
    button->setObjectName(QStringLiteral("astrill.transport.") + raw);
    button->setCheckable(true);
    const bool chosen =
        raw == (model_.transport() == astrill::Transport::tcp ? QStringLiteral("tcp") : QStringLiteral("udp"));
    button->setChecked(chosen);
    // The chosen one reads at once in either theme.
    QFont font = button->font();
    font.setBold(chosen);
    button->setFont(font);
    button->setEnabled(!busy);
    group->addButton(button);
    segments->addWidget(button);
    connect(button, &QPushButton::clicked, &model_, [this, raw = raw] { model_.setTransport(raw); });
  }
  out->addWidget(picker);
  out->addWidget(secondaryText(tr("TCP works on networks that block or throttle UDP."), content));
  addError(model_.error(), content);
  addAddedLine(out, model_, content);

  if (!model_.servers()) {
    if (busy) out->addWidget(spinnerLine(tr("Loading servers\u2026"), content));
    return;
  }
  addSectionCaption(out, model_.serversHeader(), content);
  const auto servers = model_.filteredServers();
  if (servers.empty()) {
    out->addWidget(secondaryText(model_.emptyText(), content, TextStyle::body));
  } else {
    auto* box = new QWidget;
    auto* rows = new QVBoxLayout(box);
    for (const auto& server : servers) {
      QWidget* trailing;
      if (model_.addingSID() == server.sid) {
        trailing = busyBar(40);
      } else {
        trailing = plusMark();
      }
      const std::int64_t sid = server.sid;
      rows->addWidget(addServerRow(QStringLiteral("astrill.server.") + QString::number(sid),
                                   QString::fromStdString(server.name),
                                   QString::fromStdString(server.country.value_or(std::string())), trailing, !busy,
                                   [this, sid] {
                                     if (!model_.busy()) model_.addServer(sid);
                                   },
                                   box));
    }
    out->addWidget(new Card(box, false));
  }
  out->addWidget(wrapped(secondaryText(model_.serversFooter(), content)));
}
}  // namespace vindle::app
