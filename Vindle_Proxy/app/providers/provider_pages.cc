#include "app/providers/provider_pages.h"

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

namespace vindle::app {

namespace {

// A symbol beside a text, both in one colour: errors, confirmations, warnings.
QWidget* symbolLine(const QString& symbol, const QString& text, const QColor& colour, const QString& name,
                    QWidget* parent) {
  auto* row = new QWidget(parent);
  row->setObjectName(name);
  auto* line = bareLine(row);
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
  auto* line = bareLine(row);
  line->addWidget(busyBar(60, row));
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

// A row that adds a server when clicked: a title over a secondary line and a
// trailing mark (the plus, or a spinner while that server is being added).
QWidget* addServerRow(const QString& name, const QString& first, const QString& second, QWidget* trailing,
                      bool enabled, std::function<void()> add, QWidget* parent) {
  auto* row = new ClickableSurface(std::move(add), {}, parent);
  row->setObjectName(name);
  row->setEnabled(enabled);
  auto* line = bareColumn(row);
  line->addWidget(twoLineRow(first, second, trailing, row));
  return row;
}

QLabel* plusMark() {
  auto* plus = new QLabel;
  plus->setPixmap(symbolIcon(QStringLiteral("plus.circle"), palette::brandBlue(), 18).pixmap(18, 18));
  return plus;
}

// A text field of a sign-in form; a secret one is masked and offers nothing
// to the clipboard.
QLineEdit* formField(const QString& text, const QString& name, const QString& placeholder, bool secret, bool enabled,
                     QWidget* parent) {
  auto* field = new QLineEdit(text, parent);
  field->setObjectName(name);
  field->setPlaceholderText(placeholder);
  field->setEnabled(enabled);
  if (secret) {
    field->setEchoMode(QLineEdit::Password);
    field->setContextMenuPolicy(Qt::NoContextMenu);
  }
  return field;
}

QLabel* wrapped(QLabel* label) {
  label->setWordWrap(true);
  return label;
}

// The centred button of a form (the dialog's default one when `asDefault`),
// or a progress line while `busy`; Return in one of `fields` presses it.
void submitRow(QVBoxLayout* out, const QString& text, const QString& name, bool busy, bool enabled,
               const std::vector<QLineEdit*>& fields, std::function<void()> action, QWidget* content,
               bool asDefault = true) {
  if (busy) {
    out->addWidget(spinnerLine(QObject::tr("Signing in\u2026"), content));
    return;
  }
  auto* button = new QPushButton(text, content);
  button->setObjectName(name);
  if (asDefault) button->setDefault(true);
  button->setEnabled(enabled);
  QObject::connect(button, &QPushButton::clicked, content, std::move(action));
  for (auto* field : fields) QObject::connect(field, &QLineEdit::returnPressed, button, &QPushButton::click);
  out->addWidget(button);
}

// The line that confirms a server was added, while the model has one to tell.
void addAddedLine(QVBoxLayout* out, const VendorSignInModel& model, QWidget* content) {
  const auto& added = model.addedServerName();
  if (!added) return;
  out->addWidget(symbolLine(QStringLiteral("checkmark.circle"), QObject::tr("Added %1").arg(*added), palette::success(),
                            QStringLiteral("added"), content));
}

// The signed-in account's line on its card, named `name`.
void addAccountRow(QVBoxLayout* rows, const QString& title, const QString& value, const QString& name, QWidget* card) {
  auto* row = new ValueRow(title, value, std::nullopt, card);
  row->setObjectName(name);
  rows->addWidget(row);
}

// The row that ends a signed-in account's card.
template <typename Model>
void addSignOutRow(QVBoxLayout* rows, const QString& title, const QString& name, bool enabled, Model& model,
                   void (Model::*signOut)(), QWidget* card) {
  auto* row = new ActionRow(title, QStringLiteral("xmark.circle"), true, card);
  row->setObjectName(name);
  row->setEnabled(enabled);
  QObject::connect(row, &ActionRow::activated, &model, signOut);
  rows->addWidget(row);
}

// The search field over a server list, bound to the model's query.
template <typename Model>
void addServerSearch(QVBoxLayout* out, const QString& name, const QString& placeholder, Model& model,
                     QWidget* content) {
  QLineEdit* search = searchField(name, placeholder, content, model.query());
  QObject::connect(search, &QLineEdit::textEdited, &model, &Model::setQuery);
  out->addWidget(search);
}

// A loading line while the vendor's server list has not `arrived` (false),
// else the search field `searchName` over the list to come.
template <typename Model>
bool addServerListHead(QVBoxLayout* out, bool arrived, const QString& searchName, Model& model, QWidget* content) {
  if (!arrived) {
    out->addWidget(spinnerLine(QObject::tr("Loading servers\u2026"), content));
    return false;
  }
  addServerSearch(out, searchName, QObject::tr("Search servers"), model, content);
  return true;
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
      // A layout shows a widget added to it only later (queued); until then
      // the focus, and the keys typed meanwhile, would go nowhere.
      edit->show();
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
  outer->addWidget(pageTitle(tr("Supported Providers"), this));
  search_ = searchField(QStringLiteral("providerSearch"), tr("Search providers"), this);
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
    addSectionCaption(column_, section.header, content);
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

  column->addWidget(pageTitle(name, content));
  auto* top = new QHBoxLayout;
  top->setSpacing(16);
  top->addWidget(new ProviderLogo(provider, 56, content));
  auto* summary = secondaryText(QString::fromStdString(provider.summary), content, TextStyle::callout);
  summary->setWordWrap(true);
  top->addWidget(summary, 1);
  column->addLayout(top);

  addSectionCaption(column, name, content);
  int n = 0;
  for (const auto& line : provider.instructions) {
    auto* row = new QWidget(content);
    row->setAccessibleName(detail.steps[n]);
    auto* layout = bareLine(row, 12);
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

// ---- Sign-in pages ---------------------------------------------------------

QString providersFileNotice(const QString& vendor, const char* key) {
  return QObject::tr("%1 is not configured on this computer. Its service address is set in "
                     "/etc/vindleproxy/providers.json (\"%2\").")
      .arg(vendor, QString::fromLatin1(key));
}

ProviderSignInPage::ProviderSignInPage(const QString& vendor, const QString& name, bool configured,
                                       const QString& notice, QWidget* parent)
    : QWidget(parent), vendor_(vendor), notice_(notice), configured_(configured) {
  setObjectName(name);
  setWindowTitle(vendor);
  setMinimumSize(520, 600);
  column_ = scrolledColumn(this);
}

void ProviderSignInPage::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (restored_ || !configured_) return;
  restored_ = true;
  restore();
}

void ProviderSignInPage::rebuild() {
  FocusKeeper focus(this);
  clearLayout(column_);
  QWidget* content = column_->parentWidget();
  column_->addWidget(pageTitle(vendor_, content));
  if (!configured_) {
    column_->addWidget(symbolLine(QStringLiteral("exclamationmark.triangle"), notice_, palette::warning(),
                                  QStringLiteral("notConfigured"), content));
  }
  build(content);
  column_->addStretch(1);
  // Every key typed rebuilds the form: the next key or click may already be
  // on its way.
  showLaidOutNow(column_);
  focus.restore();
}

void ProviderSignInPage::addError(const std::optional<QString>& error, QWidget* content) {
  if (!error) return;
  column_->addWidget(symbolLine(QStringLiteral("exclamationmark.triangle"), *error, palette::systemRed(currentScheme()),
                                QStringLiteral("error"), content));
}

// ---- Mullvad ---------------------------------------------------------------

MullvadSignInPage::MullvadSignInPage(MullvadSignInModel& model, bool configured, QWidget* parent)
    : ProviderSignInPage(QStringLiteral("Mullvad"), QStringLiteral("mullvadSignInPage"), configured,
                         providersFileNotice(QStringLiteral("Mullvad"), "providers.mullvad.baseURL"), parent),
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
      out->addWidget(wrapped(secondaryText(QStringLiteral(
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
      auto* footer = secondaryText(QStringLiteral(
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
      out->addWidget(secondaryText(QStringLiteral(
          "Adding a server creates a WireGuard tunnel using the key already registered for this device."), content));
      break;
    }
  }
}

// ---- AirVPN ----------------------------------------------------------------

AirVPNSignInPage::AirVPNSignInPage(AirVPNSignInModel& model, bool configured, QWidget* parent)
    : ProviderSignInPage(QStringLiteral("AirVPN"), QStringLiteral("airvpnSignInPage"), configured,
                         providersFileNotice(QStringLiteral("AirVPN"), "providers.airvpn.baseURL"), parent),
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
                                QStringLiteral("Load %1% \u00b7 %2 users").arg(server.load).arg(server.users), server,
                                rowsBox));
    }
    out->addWidget(new Card(rowsBox, false));
  }
}

// ---- IVPN ------------------------------------------------------------------

IVPNSignInPage::IVPNSignInPage(IVPNSignInModel& model, bool configured, QWidget* parent)
    : ProviderSignInPage(QStringLiteral("IVPN"), QStringLiteral("ivpnSignInPage"), configured,
                         providersFileNotice(QStringLiteral("IVPN"), "providers.ivpn.baseURL"), parent),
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
        addAccountRow(rows, tr("Account ID"), *masked, QStringLiteral("ivpn.maskedID"), account);
      }
      addSignOutRow(rows, tr("Sign out"), QStringLiteral("ivpn.signOut"), !busy, model_, &IVPNSignInModel::signOut,
                    account);
      out->addWidget(new Card(account, false));
      footer(QStringLiteral("Signing out removes this device from your IVPN account, freeing its slot. Servers added "
                            "with this account stop connecting."));
      addAddedLine(out, model_, content);
      addError(model_.error(), content);
      auto* trackers = new QCheckBox(tr("Block trackers and ads"), content);
      trackers->setObjectName(QStringLiteral("ivpn.blockTrackers"));
      trackers->setChecked(model_.blockTrackers());
      trackers->setEnabled(model_.canBlockTrackers());
      connect(trackers, &QCheckBox::toggled, &model_, &IVPNSignInModel::setBlockTrackers);
      out->addWidget(trackers);
      footer(QStringLiteral("Uses IVPN's AntiTracker resolver inside the tunnel instead of the server's own. Applies "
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

namespace {

void goBack(QWidget* page) { leavePage(page); }

}  // namespace

// ---- Astrill ---------------------------------------------------------------

AstrillSignInPage::AstrillSignInPage(AstrillSignInModel& model, bool configured, QWidget* parent)
    : ProviderSignInPage(QStringLiteral("Astrill"), QStringLiteral("astrillSignInPage"), configured,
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

// ---- Subscription panels ---------------------------------------------------

PanelSignInPage::PanelSignInPage(PanelSignInModel& model, std::function<void()> dismiss, QWidget* parent)
    : ProviderSignInPage(model.title(), QStringLiteral("panelSignInPage"), true, QString(), parent), model_(model) {
  if (!dismiss) dismiss = [this] { goBack(this); };
  connect(&model_, &PanelSignInModel::dismissRequested, this, std::move(dismiss));
  follow(model_);
}

void PanelSignInPage::build(QWidget* content) {
  const bool busy = model_.busy();
  QVBoxLayout* out = column();
  out->addWidget(sectionCaption(tr("Panel address"), content));
  auto* address = formField(model_.panelAddress(), QStringLiteral("panel.address"), QStringLiteral("panel.example.com"),
                            false, !busy, content);
  connect(address, &QLineEdit::textEdited, &model_, &PanelSignInModel::setPanelAddress);
  out->addWidget(address);
  out->addWidget(wrapped(secondaryText(
      QStringLiteral("Just the address you sign in at. If you leave off https://, it is added for you."), content)));

  addSectionCaption(out, tr("Your account on that panel"), content);
  auto* email = formField(model_.email(), QStringLiteral("panel.email"), QStringLiteral("you@example.com"), false,
                          !busy, content);
  connect(email, &QLineEdit::textEdited, &model_, &PanelSignInModel::setEmail);
  out->addWidget(email);
  auto* password = formField(model_.password(), QStringLiteral("panel.password"), tr("Password"), true, !busy, content);
  connect(password, &QLineEdit::textEdited, &model_, &PanelSignInModel::setPassword);
  out->addWidget(password);
  out->addWidget(wrapped(secondaryText(
      QStringLiteral("Your password is sent to the panel over HTTPS to sign in, and is not stored on this device."),
      content)));
  addError(model_.error(), content);
  submitRow(out, tr("Sign in and import"), QStringLiteral("panel.signIn"), busy, model_.canSubmit(),
            {address, email, password}, [this] { model_.signIn(); }, content);
}

}  // namespace vindle::app
