#include "app/provider_pages.h"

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
#include <QProgressBar>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

#include "app/design_tokens.h"
#include "app/kit_cards.h"
#include "app/palette.h"
#include "app/rows.h"
#include "providers/connect_link.h"

namespace vindle::app {

namespace {

QLabel* header(const QString& text, QWidget* parent) {
  return secondaryText(text.toUpper(), parent, TextStyle::captionBold);
}

QLabel* title(const QString& text, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setFont(typography(TextStyle::title));
  return label;
}

// A symbol beside a text, both in one colour: errors, confirmations, warnings.
QWidget* symbolLine(const QString& symbol, const QString& text, const QColor& colour, const QString& name,
                    QWidget* parent) {
  auto* row = new QWidget(parent);
  row->setObjectName(name);
  auto* line = new QHBoxLayout(row);
  line->setContentsMargins(0, 0, 0, 0);
  auto* icon = new QLabel(row);
  icon->setPixmap(symbolIcon(symbol, colour, 16).pixmap(16, 16));
  line->addWidget(icon, 0, Qt::AlignTop);
  auto* label = plainLabel(text, TextStyle::callout, colour, row);
  label->setWordWrap(true);
  line->addWidget(label, 1);
  return row;
}

QWidget* spinnerLine(const QString& text, QWidget* parent) {
  auto* row = new QWidget(parent);
  row->setObjectName(QStringLiteral("loading"));
  auto* line = new QHBoxLayout(row);
  line->setContentsMargins(0, 0, 0, 0);
  auto* spinner = new QProgressBar(row);
  spinner->setRange(0, 0);
  spinner->setMaximumWidth(60);
  line->addWidget(spinner);
  line->addWidget(new QLabel(text, row), 1);
  return row;
}

// A title over a secondary line, then an optional trailing widget.
QWidget* twoLineRow(const QString& first, const QString& second, QWidget* trailing, QWidget* parent) {
  auto* row = new QWidget(parent);
  auto* line = new QHBoxLayout(row);
  line->setContentsMargins(0, spacing::xxs, 0, spacing::xxs);
  auto* texts = new QVBoxLayout;
  texts->setSpacing(2);
  texts->addWidget(new QLabel(first, row));
  if (!second.isEmpty()) texts->addWidget(secondaryText(second, row, TextStyle::caption));
  line->addLayout(texts, 1);
  if (trailing) {
    trailing->setParent(row);
    line->addWidget(trailing);
  }
  return row;
}

QWidget* notConfiguredNotice(const QString& vendor, const char* key, QWidget* parent) {
  auto* notice = symbolLine(QStringLiteral("exclamationmark.triangle"),
                            QObject::tr("%1 is not configured on this computer. Its service address is set in "
                                        "/etc/vindleproxy/providers.json (\"%2\").")
                                .arg(vendor, QString::fromLatin1(key)),
                            palette::warning(), QStringLiteral("notConfigured"), parent);
  return notice;
}

QColor accentColour(const providers::Provider& provider) {
  const QColor colour(QString::fromStdString(providers::accentHex(provider)));
  return colour.isValid() ? colour : palette::brandPrimary(currentScheme());
}

// Keeps the focused line edit (and its cursor) across a rebuild of the page.
class FocusKeeper {
 public:
  explicit FocusKeeper(QWidget* page) : page_(page) {
    if (auto* edit = qobject_cast<QLineEdit*>(page->focusWidget())) {
      name_ = edit->objectName();
      cursor_ = edit->cursorPosition();
    }
  }
  void restore() const {
    if (name_.isEmpty()) return;
    if (auto* edit = page_->findChild<QLineEdit*>(name_)) {
      edit->setFocus();
      edit->setCursorPosition(cursor_);
    }
  }

 private:
  QWidget* page_;
  QString name_;
  int cursor_ = 0;
};

}  // namespace

// ---- Logo ------------------------------------------------------------------

ProviderLogo::ProviderLogo(const providers::Provider& provider, int size, QWidget* parent)
    : QWidget(parent), tint_(accentColour(provider)), monogram_(QString::fromStdString(providers::monogram(provider))) {
  setFixedSize(size, size);
}

void ProviderLogo::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const double side = width();
  const QRectF tile = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  painter.setPen(QPen(withAlpha(tint_, 0.28), 1));
  painter.setBrush(withAlpha(tint_, 0.16));
  painter.drawRoundedRect(tile, 0.26 * side, 0.26 * side);
  QFont font = typography(TextStyle::headline);
  font.setBold(true);
  font.setPixelSize(static_cast<int>(0.36 * side));
  painter.setFont(font);
  painter.setPen(tint_);
  painter.drawText(rect().adjusted(0.12 * side, 0, -0.12 * side, 0), Qt::AlignCenter, monogram_);
}

// ---- Directory -------------------------------------------------------------

ProviderDirectoryPage::ProviderDirectoryPage(std::vector<providers::Provider> providers,
                                             std::function<void(const providers::Provider&)> open, QWidget* parent)
    : QWidget(parent), providers_(std::move(providers)), open_(std::move(open)) {
  setObjectName(QStringLiteral("providerDirectoryPage"));
  setWindowTitle(tr("Supported Providers"));
  setMinimumSize(420, 480);
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(spacing::m, spacing::m, spacing::m, 0);
  outer->addWidget(title(tr("Supported Providers"), this));
  search_ = new QLineEdit(this);
  search_->setObjectName(QStringLiteral("providerSearch"));
  search_->setPlaceholderText(tr("Search providers"));
  search_->setClearButtonEnabled(true);
  outer->addWidget(search_);
  auto* body = new QWidget(this);
  outer->addWidget(body, 1);
  column_ = scrolledColumn(body);
  connect(search_, &QLineEdit::textChanged, this, [this] { rebuild(); });
  rebuild();
}

void ProviderDirectoryPage::setQuery(const QString& query) { search_->setText(query); }

void ProviderDirectoryPage::rebuild() {
  clearLayout(column_);
  QWidget* content = column_->parentWidget();
  const auto listing = providerDirectoryListing(providers_, search_->text());
  if (listing.emptyText) {
    column_->addWidget(secondaryText(*listing.emptyText, content, TextStyle::body));
  }
  for (const auto& section : listing.sections) {
    column_->addSpacing(spacing::s);
    column_->addWidget(header(section.header, content));
    auto* card = new QWidget;
    auto* rows = new QVBoxLayout(card);
    for (const auto& provider : section.providers) {
      auto* row = new ClickableSurface([this, provider] { open_(provider); }, {}, card);
      row->setObjectName(QStringLiteral("provider.") + QString::fromStdString(provider.id));
      row->setAccessibleName(providerAccessibleLabel(provider));
      auto* line = new QHBoxLayout(row);
      line->setContentsMargins(0, spacing::xxs, 0, spacing::xxs);
      line->setSpacing(12);
      line->addWidget(new ProviderLogo(provider, 44, row));
      auto* texts = new QVBoxLayout;
      texts->setSpacing(2);
      auto* nameLine = new QHBoxLayout;
      nameLine->setSpacing(6);
      nameLine->addWidget(new QLabel(QString::fromStdString(provider.name), row));
      if (providers::supportsOneTap(provider)) nameLine->addWidget(new Badge(tr("1-tap"), palette::success(), row));
      nameLine->addStretch(1);
      texts->addLayout(nameLine);
      auto* summary = secondaryText(QString::fromStdString(provider.summary), row, TextStyle::caption);
      summary->setWordWrap(true);
      texts->addWidget(summary);
      line->addLayout(texts, 1);
      auto* chevron = new QLabel(row);
      chevron->setPixmap(symbolIcon(QStringLiteral("chevron.right"), palette::textTertiary(currentScheme()), 12).pixmap(12, 12));
      line->addWidget(chevron);
      rows->addWidget(row);
    }
    column_->addWidget(new Card(card, false));
    if (!section.footer.isEmpty()) {
      auto* footer = secondaryText(section.footer, content, TextStyle::caption);
      footer->setWordWrap(true);
      column_->addWidget(footer);
    }
  }
  column_->addStretch(1);
}

// ---- Detail ----------------------------------------------------------------

ProviderDetailPage::ProviderDetailPage(const providers::Provider& provider, std::function<bool(const QString&)> has,
                                       std::function<void(const QString&)> open, QWidget* parent)
    : QWidget(parent) {
  setObjectName(QStringLiteral("providerDetailPage"));
  const QString name = QString::fromStdString(provider.name);
  setWindowTitle(name);
  setMinimumSize(420, 480);
  QVBoxLayout* column = scrolledColumn(this);
  QWidget* content = column->parentWidget();
  const ColourScheme scheme = currentScheme();
  const ProviderDetail detail = providerDetail(provider, has);

  column->addWidget(title(name, content));
  auto* top = new QHBoxLayout;
  top->setSpacing(16);
  top->addWidget(new ProviderLogo(provider, 56, content));
  auto* summary = secondaryText(QString::fromStdString(provider.summary), content, TextStyle::callout);
  summary->setWordWrap(true);
  top->addWidget(summary, 1);
  column->addLayout(top);

  column->addSpacing(spacing::s);
  column->addWidget(header(name, content));
  int n = 0;
  for (const auto& line : provider.instructions) {
    auto* row = new QWidget(content);
    row->setAccessibleName(detail.steps[n]);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);
    auto* badge = new QLabel(QString::number(++n), row);
    badge->setFixedSize(20, 20);
    badge->setAlignment(Qt::AlignCenter);
    badge->setFont(typography(TextStyle::captionBold));
    badge->setStyleSheet(QStringLiteral("background:%1;color:white;border-radius:10px;").arg(palette::brandBlue().name()));
    layout->addWidget(badge, 0, Qt::AlignTop);
    auto* text = plainLabel(QString::fromStdString(line), TextStyle::callout, palette::textPrimary(scheme), row);
    text->setWordWrap(true);
    layout->addWidget(text, 1);
    column->addWidget(row);
  }

  if (detail.link) {
    column->addSpacing(spacing::s);
    auto* button = new QPushButton(symbolIcon(detail.oneTap ? QStringLiteral("bolt") : QStringLiteral("safari"),
                                              detail.oneTap ? palette::success() : palette::brandBlue(), 18),
                                   detail.linkTitle + QStringLiteral("\n") + detail.linkSubtitle, content);
    button->setObjectName(QStringLiteral("providerLink"));
    button->setFlat(true);
    button->setStyleSheet(QStringLiteral("text-align:left;"));
    const QUrl url(*detail.link);
    connect(button, &QPushButton::clicked, this, [url] { QDesktopServices::openUrl(url); });
    column->addWidget(button);
    if (detail.linkFooter) column->addWidget(secondaryText(*detail.linkFooter, content, TextStyle::caption));
  }

  if (!detail.actions.empty()) {
    column->addSpacing(spacing::s);
    auto* card = new QWidget;
    auto* rows = new QVBoxLayout(card);
    for (const auto& action : detail.actions) {
      auto* row = new ClickableSurface([open, id = action.id] { open(id); }, {}, card);
      row->setObjectName(QStringLiteral("action.") + action.id);
      auto* line = new QHBoxLayout(row);
      line->setContentsMargins(0, spacing::xxs, 0, spacing::xxs);
      auto* icon = new QLabel(row);
      icon->setPixmap(symbolIcon(action.symbol, palette::brandPrimary(scheme), 20).pixmap(20, 20));
      line->addWidget(icon);
      auto* texts = new QVBoxLayout;
      texts->setSpacing(2);
      texts->addWidget(plainLabel(action.title, TextStyle::body, palette::brandPrimary(scheme), row));
      texts->addWidget(secondaryText(action.subtitle, row, TextStyle::caption));
      line->addLayout(texts, 1);
      rows->addWidget(row);
    }
    column->addWidget(new Card(card, false));
    column->addWidget(secondaryText(tr("Nothing is sent anywhere until you choose to import."), content));
  }
  column->addStretch(1);
}

// ---- Mullvad ---------------------------------------------------------------

MullvadSignInPage::MullvadSignInPage(MullvadSignInModel& model, bool configured, QWidget* parent)
    : QWidget(parent), model_(model), configured_(configured) {
  setObjectName(QStringLiteral("mullvadSignInPage"));
  setWindowTitle(QStringLiteral("Mullvad"));
  setMinimumSize(520, 600);
  column_ = scrolledColumn(this);
  connect(&model_, &MullvadSignInModel::changed, this, &MullvadSignInPage::rebuild);
  rebuild();
}

void MullvadSignInPage::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (restored_ || !configured_) return;
  restored_ = true;
  model_.restore();
}

void MullvadSignInPage::rebuild() {
  FocusKeeper focus(this);
  clearLayout(column_);
  QWidget* content = column_->parentWidget();
  const ColourScheme scheme = currentScheme();
  const bool busy = model_.busy();
  column_->addWidget(title(QStringLiteral("Mullvad"), content));

  auto errorSection = [&] {
    if (const auto& error = model_.error()) {
      column_->addWidget(symbolLine(QStringLiteral("exclamationmark.triangle"), *error, palette::systemRed(scheme),
                                    QStringLiteral("error"), content));
    }
  };

  if (!configured_) {
    column_->addWidget(notConfiguredNotice(QStringLiteral("Mullvad"), "providers.mullvad.baseURL", content));
  }

  switch (model_.content()) {
    case MullvadSignInModel::Content::signInForm: {
      column_->addWidget(header(tr("Account number"), content));
      auto* field = new QLineEdit(model_.accountNumber(), content);
      field->setObjectName(QStringLiteral("mullvad.accountNumber"));
      field->setPlaceholderText(QStringLiteral("0000 0000 0000 0000"));
      field->setFont(typography(TextStyle::captionMono));
      field->setEnabled(!busy && configured_);
      // The number is a secret: never offered to the clipboard from here.
      field->setContextMenuPolicy(Qt::NoContextMenu);
      connect(field, &QLineEdit::textEdited, &model_, &MullvadSignInModel::setAccountNumber);
      column_->addWidget(field);
      auto* footer = secondaryText(QStringLiteral(
          "Your 16-digit Mullvad account number. Signing in creates a new device on your account and uses one of "
          "its five slots. The private key is generated on this device and is never sent to Mullvad."), content);
      footer->setWordWrap(true);
      column_->addWidget(footer);
      errorSection();
      if (busy) {
        column_->addWidget(spinnerLine(tr("Signing in\u2026"), content));
      } else {
        auto* button = new QPushButton(tr("Sign in"), content);
        button->setObjectName(QStringLiteral("mullvad.signIn"));
        button->setDefault(true);
        button->setEnabled(model_.canSignIn() && configured_);
        connect(button, &QPushButton::clicked, &model_, &MullvadSignInModel::signIn);
        connect(field, &QLineEdit::returnPressed, button, &QPushButton::click);
        column_->addWidget(button);
      }
      break;
    }
    case MullvadSignInModel::Content::deviceLimit: {
      auto* limitText = plainLabel(model_.deviceLimitText(), TextStyle::callout, palette::textPrimary(scheme), content);
      limitText->setWordWrap(true);
      column_->addWidget(limitText);
      column_->addWidget(header(tr("Devices"), content));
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
      column_->addWidget(new Card(card, false));
      column_->addWidget(secondaryText(tr("Removing a device stops its tunnel from connecting."), content));
      break;
    }
    case MullvadSignInModel::Content::signedIn: {
      auto* card = new QWidget;
      auto* rows = new QVBoxLayout(card);
      if (auto masked = model_.maskedNumber()) {
        auto* row = new ValueRow(tr("Account number"), *masked, std::nullopt, card);
        row->setObjectName(QStringLiteral("mullvad.maskedNumber"));
        rows->addWidget(row);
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
      auto* signOut = new ActionRow(tr("Sign out"), QStringLiteral("xmark.circle"), true, card);
      signOut->setObjectName(QStringLiteral("mullvad.signOut"));
      signOut->setEnabled(!busy);
      connect(signOut, &ActionRow::activated, &model_, &MullvadSignInModel::signOut);
      rows->addWidget(signOut);
      column_->addWidget(new Card(card, false));
      auto* footer = secondaryText(QStringLiteral(
          "Signing out removes this device from your Mullvad account, freeing its slot. Servers added with this "
          "account stop connecting."), content);
      footer->setWordWrap(true);
      column_->addWidget(footer);
      errorSection();
      if (const auto& added = model_.addedServerName()) {
        column_->addWidget(symbolLine(QStringLiteral("checkmark.circle"), tr("Added %1").arg(*added), palette::success(),
                                      QStringLiteral("added"), content));
      }
      if (!model_.relayList()) {
        column_->addWidget(spinnerLine(tr("Loading servers\u2026"), content));
        break;
      }
      auto* search = new QLineEdit(model_.query(), content);
      search->setObjectName(QStringLiteral("mullvad.search"));
      search->setPlaceholderText(tr("Search servers"));
      search->setClearButtonEnabled(true);
      connect(search, &QLineEdit::textEdited, &model_, &MullvadSignInModel::setQuery);
      column_->addWidget(search);
      column_->addSpacing(spacing::s);
      column_->addWidget(header(model_.serversHeader(), content));
      const auto relays = model_.filteredRelays();
      if (relays.empty()) column_->addWidget(secondaryText(model_.noMatchText(), content, TextStyle::body));
      auto* servers = new QWidget;
      auto* serverRows = new QVBoxLayout(servers);
      const auto& list = *model_.relayList();
      for (const auto& relay : relays) {
        const QString hostname = QString::fromStdString(relay.hostname);
        auto* plus = new QLabel;
        plus->setPixmap(symbolIcon(QStringLiteral("plus.circle"), palette::brandBlue(), 18).pixmap(18, 18));
        auto* row = new ClickableSurface([this, hostname] {
          if (!model_.busy()) model_.addServer(hostname);
        }, {}, servers);
        row->setObjectName(QStringLiteral("relay.") + hostname);
        row->setEnabled(!busy);
        auto* line = new QVBoxLayout(row);
        line->setContentsMargins(0, 0, 0, 0);
        line->addWidget(twoLineRow(QString::fromStdString(list.displayName(relay)), hostname, plus, row));
        serverRows->addWidget(row);
      }
      if (!relays.empty()) column_->addWidget(new Card(servers, false));
      else delete servers;
      column_->addWidget(secondaryText(QStringLiteral(
          "Adding a server creates a WireGuard tunnel using the key already registered for this device."), content));
      break;
    }
  }
  column_->addStretch(1);
  focus.restore();
}

// ---- AirVPN ----------------------------------------------------------------

AirVPNSignInPage::AirVPNSignInPage(AirVPNSignInModel& model, bool configured, QWidget* parent)
    : QWidget(parent), model_(model), configured_(configured) {
  setObjectName(QStringLiteral("airvpnSignInPage"));
  setWindowTitle(QStringLiteral("AirVPN"));
  setMinimumSize(520, 600);
  column_ = scrolledColumn(this);
  connect(&model_, &AirVPNSignInModel::changed, this, &AirVPNSignInPage::rebuild);
  rebuild();
}

void AirVPNSignInPage::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (restored_ || !configured_) return;
  restored_ = true;
  model_.restore();
}

void AirVPNSignInPage::rebuild() {
  FocusKeeper focus(this);
  clearLayout(column_);
  QWidget* content = column_->parentWidget();
  const ColourScheme scheme = currentScheme();
  const bool busy = model_.busy();
  column_->addWidget(title(QStringLiteral("AirVPN"), content));
  if (!configured_) column_->addWidget(notConfiguredNotice(QStringLiteral("AirVPN"), "providers.airvpn.baseURL", content));
  auto errorSection = [&] {
    if (const auto& error = model_.error()) {
      column_->addWidget(symbolLine(QStringLiteral("exclamationmark.triangle"), *error, palette::systemRed(scheme),
                                    QStringLiteral("error"), content));
    }
  };

  if (!model_.signedIn()) {
    column_->addWidget(header(tr("API key"), content));
    auto* keyLine = new QHBoxLayout;
    auto* field = new QLineEdit(model_.apiKey(), content);
    field->setObjectName(QStringLiteral("airvpn.apiKey"));
    field->setEchoMode(QLineEdit::Password);
    field->setPlaceholderText(tr("Paste API key"));
    field->setFont(typography(TextStyle::captionMono));
    field->setEnabled(!busy && configured_);
    connect(field, &QLineEdit::textEdited, &model_, &AirVPNSignInModel::setAPIKey);
    keyLine->addWidget(field, 1);
    auto* paste = new QPushButton(tr("Paste"), content);
    paste->setObjectName(QStringLiteral("airvpn.paste"));
    paste->setEnabled(!busy && configured_);
    connect(paste, &QPushButton::clicked, &model_, [this] {
      const QString text = QGuiApplication::clipboard()->text();
      if (!text.isEmpty()) model_.setAPIKey(text);
    });
    keyLine->addWidget(paste);
    column_->addLayout(keyLine);
    auto* footer = secondaryText(tr("Activate an API key in AirVPN Client Area \u2192 API settings. The key is stored "
                                    "encrypted on this device and is sent only to AirVPN."),
                                 content);
    footer->setWordWrap(true);
    column_->addWidget(footer);
    errorSection();
    if (busy) {
      column_->addWidget(spinnerLine(tr("Signing in\u2026"), content));
    } else {
      auto* button = new QPushButton(tr("Sign in with your API key"), content);
      button->setObjectName(QStringLiteral("airvpn.signIn"));
      button->setEnabled(model_.canSignIn() && configured_);
      connect(button, &QPushButton::clicked, &model_, &AirVPNSignInModel::signIn);
      column_->addWidget(button);
    }
    column_->addStretch(1);
    focus.restore();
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
  auto* signOut = new ActionRow(tr("Sign out"), QStringLiteral("xmark.circle"), true, account);
  signOut->setObjectName(QStringLiteral("airvpn.signOut"));
  signOut->setEnabled(!busy);
  connect(signOut, &ActionRow::activated, &model_, &AirVPNSignInModel::signOut);
  accountRows->addWidget(signOut);
  column_->addWidget(new Card(account, false));
  column_->addWidget(secondaryText(
      tr("AirVPN manages WireGuard keys per device. \u201cDefault\u201d exists on every account."), content));
  if (const auto& added = model_.addedServerName()) {
    column_->addWidget(symbolLine(QStringLiteral("checkmark.circle"), tr("Added %1").arg(*added), palette::success(),
                                  QStringLiteral("added"), content));
  }
  errorSection();
  if (!model_.status()) {
    column_->addWidget(spinnerLine(tr("Loading servers\u2026"), content));
    column_->addStretch(1);
    focus.restore();
    return;
  }
  auto* search = new QLineEdit(model_.query(), content);
  search->setObjectName(QStringLiteral("airvpn.search"));
  search->setPlaceholderText(tr("Search servers"));
  search->setClearButtonEnabled(true);
  connect(search, &QLineEdit::textEdited, &model_, &AirVPNSignInModel::setQuery);
  column_->addWidget(search);
  const auto groups = model_.serverGroups();
  if (groups.empty()) column_->addWidget(secondaryText(model_.noMatchText(), content, TextStyle::body));
  const bool rowsEnabled = !busy && model_.selectedDevice().has_value();
  auto serverRow = [&](const QString& first, const QString& second, const providers::AirVPNServer& server,
                       QWidget* parent) {
    auto* plus = new QLabel;
    plus->setPixmap(symbolIcon(QStringLiteral("plus.circle"), palette::brandBlue(), 18).pixmap(18, 18));
    auto* row = new ClickableSurface([this, server] {
      if (!model_.busy()) model_.addServer(server);
    }, {}, parent);
    row->setObjectName(QStringLiteral("server.") + QString::fromStdString(server.publicName));
    row->setEnabled(rowsEnabled);
    auto* line = new QVBoxLayout(row);
    line->setContentsMargins(0, 0, 0, 0);
    line->addWidget(twoLineRow(first, second, plus, row));
    return row;
  };
  for (const auto& group : groups) {
    column_->addSpacing(spacing::s);
    column_->addWidget(header(tr("%1 \u00b7 Load %2%").arg(QString::fromStdString(group.country.name))
                                  .arg(group.country.load), content));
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
                                QStringLiteral("Load %1% \u00b7 %2 users").arg(server.load).arg(server.users), server,
                                rowsBox));
    }
    column_->addWidget(new Card(rowsBox, false));
  }
  column_->addStretch(1);
  focus.restore();
}

// ---- IVPN ------------------------------------------------------------------

IVPNSignInPage::IVPNSignInPage(IVPNSignInModel& model, bool configured, QWidget* parent)
    : QWidget(parent), model_(model), configured_(configured) {
  setObjectName(QStringLiteral("ivpnSignInPage"));
  setWindowTitle(QStringLiteral("IVPN"));
  setMinimumSize(520, 600);
  column_ = scrolledColumn(this);
  connect(&model_, &IVPNSignInModel::changed, this, &IVPNSignInPage::rebuild);
  rebuild();
}

void IVPNSignInPage::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (restored_ || !configured_) return;
  restored_ = true;
  model_.restore();
}

void IVPNSignInPage::rebuild() {
  FocusKeeper focus(this);
  clearLayout(column_);
  QWidget* content = column_->parentWidget();
  const ColourScheme scheme = currentScheme();
  const bool busy = model_.busy();
  column_->addWidget(title(QStringLiteral("IVPN"), content));
  if (!configured_) column_->addWidget(notConfiguredNotice(QStringLiteral("IVPN"), "providers.ivpn.baseURL", content));
  auto errorSection = [&] {
    if (const auto& error = model_.error()) {
      column_->addWidget(symbolLine(QStringLiteral("exclamationmark.triangle"), *error, palette::systemRed(scheme),
                                    QStringLiteral("error"), content));
    }
  };
  auto footer = [&](const QString& text) {
    auto* label = secondaryText(text, content);
    label->setWordWrap(true);
    column_->addWidget(label);
  };
  // A form step: its field, footer, error and button.
  auto form = [&](const QString& heading, QLineEdit* field, const QString& note, const QString& buttonTitle,
                  const QString& buttonName, bool enabled, void (IVPNSignInModel::*action)()) {
    column_->addWidget(header(heading, content));
    field->setEnabled(!busy && configured_);
    field->setContextMenuPolicy(Qt::NoContextMenu);
    column_->addWidget(field);
    footer(note);
    errorSection();
    if (busy) {
      column_->addWidget(spinnerLine(tr("Signing in\u2026"), content));
      return;
    }
    auto* button = new QPushButton(buttonTitle, content);
    button->setObjectName(buttonName);
    button->setEnabled(enabled && configured_);
    connect(button, &QPushButton::clicked, &model_, action);
    connect(field, &QLineEdit::returnPressed, button, &QPushButton::click);
    column_->addWidget(button);
  };

  switch (model_.step()) {
    case IVPNSignInModel::Step::account: {
      auto* field = new QLineEdit(model_.accountID(), content);
      field->setObjectName(QStringLiteral("ivpn.accountID"));
      field->setPlaceholderText(tr("i-XXXX-XXXX-XXXX"));
      field->setFont(typography(TextStyle::captionMono));
      connect(field, &QLineEdit::textEdited, &model_, &IVPNSignInModel::setAccountID);
      form(tr("Account ID"), field,
           QStringLiteral("Your IVPN account ID, from your account page. Signing in adds this device to your account "
                          "and uses one of its slots. The private key is generated on this device and is never sent "
                          "to IVPN."),
           QStringLiteral("Sign in"), QStringLiteral("ivpn.signIn"), model_.canSignIn(), &IVPNSignInModel::signIn);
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
        column_->addWidget(image);
      } else {
        column_->addWidget(symbolLine(QStringLiteral("exclamationmark.triangle"),
                                      tr("The captcha image couldn't be shown. Try signing in again."),
                                      palette::warning(), QStringLiteral("ivpn.captchaBroken"), content));
      }
      auto* field = new QLineEdit(model_.captchaAnswer(), content);
      field->setObjectName(QStringLiteral("ivpn.captcha"));
      field->setPlaceholderText(tr("Characters shown above"));
      connect(field, &QLineEdit::textEdited, &model_, &IVPNSignInModel::setCaptchaAnswer);
      form(tr("Captcha"), field, QStringLiteral("IVPN asked for this before signing in. Your account ID was accepted."),
           QStringLiteral("Continue"), QStringLiteral("ivpn.continueCaptcha"), model_.canContinueCaptcha(),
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
           QStringLiteral("Continue"), QStringLiteral("ivpn.continueTwoFactor"), model_.canContinueTwoFactor(),
           &IVPNSignInModel::continueTwoFactor);
      break;
    }
    case IVPNSignInModel::Step::servers: {
      auto* account = new QWidget;
      auto* rows = new QVBoxLayout(account);
      if (auto masked = model_.maskedID()) {
        auto* row = new ValueRow(tr("Account ID"), *masked, std::nullopt, account);
        row->setObjectName(QStringLiteral("ivpn.maskedID"));
        rows->addWidget(row);
      }
      auto* signOut = new ActionRow(tr("Sign out"), QStringLiteral("xmark.circle"), true, account);
      signOut->setObjectName(QStringLiteral("ivpn.signOut"));
      signOut->setEnabled(!busy);
      connect(signOut, &ActionRow::activated, &model_, &IVPNSignInModel::signOut);
      rows->addWidget(signOut);
      column_->addWidget(new Card(account, false));
      footer(QStringLiteral("Signing out removes this device from your IVPN account, freeing its slot. Servers added "
                            "with this account stop connecting."));
      if (const auto& added = model_.addedServerName()) {
        column_->addWidget(symbolLine(QStringLiteral("checkmark.circle"), tr("Added %1").arg(*added),
                                      palette::success(), QStringLiteral("added"), content));
      }
      errorSection();
      auto* trackers = new QCheckBox(tr("Block trackers and ads"), content);
      trackers->setObjectName(QStringLiteral("ivpn.blockTrackers"));
      trackers->setChecked(model_.blockTrackers());
      trackers->setEnabled(model_.canBlockTrackers());
      connect(trackers, &QCheckBox::toggled, &model_, &IVPNSignInModel::setBlockTrackers);
      column_->addWidget(trackers);
      footer(QStringLiteral("Uses IVPN's AntiTracker resolver inside the tunnel instead of the server's own. Applies "
                            "to servers you add from now on."));
      if (!model_.list()) {
        column_->addWidget(spinnerLine(tr("Loading servers\u2026"), content));
        break;
      }
      auto* search = new QLineEdit(model_.query(), content);
      search->setObjectName(QStringLiteral("ivpn.search"));
      search->setPlaceholderText(tr("Search servers"));
      search->setClearButtonEnabled(true);
      connect(search, &QLineEdit::textEdited, &model_, &IVPNSignInModel::setQuery);
      column_->addWidget(search);
      const auto locations = model_.locations();
      if (locations.empty()) column_->addWidget(secondaryText(model_.noMatchText(), content, TextStyle::body));
      for (const auto& location : locations) {
        column_->addSpacing(spacing::s);
        const auto& g = location.gateway;
        column_->addWidget(header(QString::fromStdString(g.city + ", " + g.country), content));
        auto* box = new QWidget;
        auto* hostRows = new QVBoxLayout(box);
        for (const auto& host : location.hosts) {
          auto* plus = new QLabel;
          plus->setPixmap(symbolIcon(QStringLiteral("plus.circle"), palette::brandBlue(), 18).pixmap(18, 18));
          const QString gateway = QString::fromStdString(g.gateway);
          const QString hostname = QString::fromStdString(host.hostname);
          auto* row = new ClickableSurface([this, gateway, hostname] {
            if (!model_.busy()) model_.addServer(gateway, hostname);
          }, {}, box);
          row->setObjectName(QStringLiteral("host.") + hostname);
          row->setEnabled(!busy);
          auto* line = new QVBoxLayout(row);
          line->setContentsMargins(0, 0, 0, 0);
          line->addWidget(twoLineRow(QString::fromStdString(g.hostLabel(host)), ivpnLoadText(host.load), plus, row));
          hostRows->addWidget(row);
        }
        column_->addWidget(new Card(box, false));
      }
      break;
    }
  }
  column_->addStretch(1);
  focus.restore();
}

}  // namespace vindle::app
