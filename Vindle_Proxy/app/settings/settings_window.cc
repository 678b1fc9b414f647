#include "app/settings/settings_window.h"

#include <QActionGroup>
#include <QApplication>
#include <QCloseEvent>
#include <QShowEvent>
#include <QDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QScreen>
#include <QStyle>
#include <QTimer>
#include <QComboBox>
#include <QEvent>
#include <QFormLayout>
#include <QKeySequence>
#include <QLabel>
#include <QMenuBar>
#include <QShortcut>
#include <QSignalBlocker>
#include <QSplitter>
#include <QCheckBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabBar>
#include <QTabWidget>
#include <QToolButton>
#include <QHBoxLayout>
#include <QVBoxLayout>
#include <algorithm>

#include "app/shell/rows.h"
#include "app/shell/palette.h"
#include "app_models/shell/app_notifications.h"
#include "app/platform/platform.h"
#include "app/shell/shell_widgets.h"
#include "app/shell/widget_places.h"

namespace vindle::app {

SettingsWindow::SettingsWindow(ThemeManager& theme, QWidget* parent) : SettingsWindow(theme, {}, parent) {}

SettingsWindow::SettingsWindow(ThemeManager& theme, SettingsWindowServices services, QWidget* parent)
    : QWidget(parent, Qt::Window), theme_(theme), services_(std::move(services)) {
  setObjectName(QStringLiteral("settingsWindow"));
  setMinimumSize(640, 480);
  bareColumn(this);  // filled by buildContent()
  // Escape and the desktop's Close key (Ctrl+W) close the window, as the
  // settings windows of the desktop do.
  QList<QKeySequence> closeKeys{QKeySequence(Qt::Key_Escape), QKeySequence(Qt::CTRL | Qt::Key_W)};
  for (const QKeySequence& key : QKeySequence::keyBindings(QKeySequence::Close)) {
    if (!closeKeys.contains(key)) closeKeys << key;  // one shortcut a key: two would be ambiguous
  }
  for (const QKeySequence& key : closeKeys) {
    auto* shortcut = new QShortcut(key, this);
    shortcut->setObjectName(QStringLiteral("settingsClose"));
    QObject::connect(shortcut, &QShortcut::activated, this, &QWidget::close);
  }
  QObject::connect(&theme_, &ThemeManager::modeChanged, this, &SettingsWindow::onModeChanged);
  if (services_.notifications) {
    // The hub's switch moved: the General tab follows without writing back.
    QObject::connect(services_.notifications, &AppNotifications::tunnelSettingsChanged, this, [this] {
      if (!ipv6_ || !services_.ipv6) return;
      QSignalBlocker quiet(ipv6_);
      ipv6_->setChecked(services_.ipv6());
    });
  }
  buildContent();
  if (qEnvironmentVariableIsSet("VINDLE_PROXY_PRINT_HUB")) {
    // For end-to-end runs that click the switch: "settings: ipv6 on|off X Y
    // in window ID", printed whenever the state or the place changes.
    auto* where = new QTimer(this);
    QObject::connect(where, &QTimer::timeout, this, [this, last = QString()]() mutable {
      if (!isVisible() || !ipv6_ || !ipv6_->isVisible()) return;
      const QPoint centre = ipv6_->mapTo(this, QPoint(8, ipv6_->height() / 2));
      const QString line = QStringLiteral("settings: ipv6 %1 %2 %3 in window %4")
                               .arg(ipv6_->isChecked() ? QStringLiteral("on") : QStringLiteral("off"))
                               .arg(centre.x())
                               .arg(centre.y())
                               .arg(static_cast<unsigned long long>(winId()));
      if (line == last) return;
      last = line;
      printRunLine(line);
    });
    where->start(500);
  }
}

void SettingsWindow::changeEvent(QEvent* event) {
  if (event->type() == QEvent::LanguageChange && content_) buildContent();
  QWidget::changeEvent(event);
}

namespace {

QLabel* settingsHeading(const QString& text, QWidget* parent) {
  auto* heading = new QLabel(text, parent);
  scaleFont(heading, 1.3, QFont::DemiBold);
  return heading;
}

QLabel* settingsNote(const QString& text, QWidget* parent) {
  auto* note = new QLabel(text, parent);
  note->setWordWrap(true);
  setTextColour(note, tokenColour(ColourToken::textSecondary, currentScheme()));
  return note;
}

}  // namespace

void SettingsWindow::buildContent() {
  setWindowTitle(tr("Settings"));
  delete content_;
  ipv6_ = nullptr;
  certificates_ = nullptr;
  auto* tabs = new QTabWidget(this);
  tabs->setObjectName(QStringLiteral("settingsTabs"));
  tabs->setDocumentMode(true);
  content_ = tabs;
  layout()->addWidget(content_);

  // General: appearance, and the IPv6 switch.
  auto* general = new QWidget(tabs);
  general->setObjectName(QStringLiteral("generalTab"));
  auto* form = new QFormLayout(general);
  form->setContentsMargins(24, 24, 24, 24);
  form->addRow(settingsHeading(tr("Appearance"), general));
  appearance_ = new QComboBox(general);
  appearance_->setObjectName(QStringLiteral("appearanceMode"));
  for (ThemeMode mode : kAllThemeModes) appearance_->addItem(tr(themeModeName(mode)), rawValue(mode));
  form->addRow(tr("Theme"), appearance_);
  onModeChanged(theme_.mode());
  QObject::connect(appearance_, &QComboBox::activated, this, [this](int index) {
    if (auto mode = themeModeFromRaw(appearance_->itemData(index).toString())) theme_.setMode(*mode);
  });
  if (services_.ipv6 && services_.setIPv6) {
    form->addRow(settingsHeading(tr("Behavior"), general));
    ipv6_ = new QCheckBox(tr("Proxy IPv6 traffic"), general);
    ipv6_->setObjectName(QStringLiteral("settingsIPv6"));
    ipv6_->setChecked(services_.ipv6());
    QObject::connect(ipv6_, &QCheckBox::toggled, this, [this](bool on) {
      if (!services_.setIPv6(on)) {
        const QSignalBlocker blocker(ipv6_);
        ipv6_->setChecked(services_.ipv6());
        warningAlert(QStringLiteral("settingsIPv6NotSaved"), tr("Couldn't Save the Setting"),
                     tr("IPv6 could not be turned %1: the settings file could not be written. It is as it was.")
                         .arg(on ? tr("on") : tr("off")),
                     this)
            ->open();
        return;
      }
      if (services_.notifications) emit services_.notifications->tunnelSettingsChanged();
    });
    form->addRow(ipv6_);
    form->addRow(settingsNote(tr("Ad blocking, encrypted DNS, auto connect and the rule packs are in the main window "
                                 "\u2014 Shield for anything you switch on, Routing for how traffic is directed."),
                              general));
  }
  tabs->addTab(general, symbolIcon(QStringLiteral("gearshape"), tokenColour(ColourToken::accent, currentScheme()), 16),
               tr("General"));

  if (services_.loadDecryption) {
    certificates_ = new QWidget(tabs);
    certificates_->setObjectName(QStringLiteral("certificatesTab"));
    new QVBoxLayout(certificates_);
    tabs->addTab(certificates_,
                 symbolIcon(QStringLiteral("lock.shield"), tokenColour(ColourToken::accent, currentScheme()), 16),
                 tr("Certificates"));
    loadCertificates();
    QObject::connect(tabs, &QTabWidget::currentChanged, this, [this, tabs](int index) {
      if (tabs->widget(index) == certificates_) loadCertificates();
    });
  }

  if (services_.has && services_.open) {
    auto* advanced = new QWidget(tabs);
    advanced->setObjectName(QStringLiteral("advancedTab"));
    auto* list = new QVBoxLayout(advanced);
    list->setContentsMargins(24, 24, 24, 24);
    list->addWidget(settingsHeading(tr("Advanced"), advanced));
    struct Link {
      const char* id;
      const char* title;
    };
    int shown = 0;
    for (const Link& link : {Link{"tunnelOptions", QT_TR_NOOP("Tunnel Options")},
                             Link{"diagnostics", QT_TR_NOOP("Diagnostics")},
                             Link{"dataHome", QT_TR_NOOP("Data & Storage")},
                             Link{"httpsDecryption", QT_TR_NOOP("HTTPS Decryption and Root Certificate")}}) {
      const QString id = QString::fromLatin1(link.id);
      if (!services_.has(id)) continue;  // not built: no row
      // "&&": an ampersand of the title is shown, not taken as a mnemonic.
      auto* button = new QPushButton(tr(link.title).replace(QLatin1Char('&'), QStringLiteral("&&")), advanced);
      button->setObjectName(QStringLiteral("advanced_") + id);
      QObject::connect(button, &QPushButton::clicked, this, [this, id] { services_.open(id); });
      list->addWidget(button);
      ++shown;
    }
    if (shown == 0) list->addWidget(settingsNote(tr("Nothing here yet."), advanced));
    list->addStretch(1);
    tabs->addTab(advanced,
                 symbolIcon(QStringLiteral("wrench.and.screwdriver"), tokenColour(ColourToken::accent, currentScheme()), 16),
                 tr("Advanced"));
  }
  tabs->tabBar()->setVisible(tabs->count() > 1);
}

void SettingsWindow::showEvent(QShowEvent* event) {
  // Each opening starts on General with current values and the screens
  // registered since.
  if (!event->spontaneous()) buildContent();
  QWidget::showEvent(event);
}

void SettingsWindow::loadCertificates() {
  if (!certificates_ || !services_.loadDecryption) return;
  auto* layout = static_cast<QVBoxLayout*>(certificates_->layout());
  clearLayout(layout);
  auto decryption = services_.loadDecryption();
  if (!decryption) {
    layout->addStretch(1);
    auto* icon = new QLabel(certificates_);
    icon->setAlignment(Qt::AlignCenter);
    icon->setPixmap(symbolIcon(QStringLiteral("lock.shield"), tokenColour(ColourToken::textSecondary, currentScheme()), 40)
                        .pixmap(40, 40));
    layout->addWidget(icon);
    auto* text = settingsNote(tr("No configuration available."), certificates_);
    text->setObjectName(QStringLiteral("noConfiguration"));
    text->setAlignment(Qt::AlignCenter);
    layout->addWidget(text);
    layout->addStretch(1);
    return;
  }
  layout->setContentsMargins(24, 24, 24, 24);
  layout->addWidget(settingsHeading(tr("HTTPS Decryption"), certificates_));
  auto* enabled = new QCheckBox(tr("Decrypt HTTPS for these hosts"), certificates_);
  enabled->setObjectName(QStringLiteral("decryptionEnabled"));
  enabled->setChecked(decryption->enabled);
  layout->addWidget(enabled);
  auto* hosts = new QPlainTextEdit(decryption->hostnames.join(QLatin1Char('\n')), certificates_);
  hosts->setObjectName(QStringLiteral("decryptionHosts"));
  hosts->setPlaceholderText(QStringLiteral("*.example.com"));
  layout->addWidget(hosts, 1);
  layout->addWidget(settingsNote(tr("One host pattern per line. Only these hosts are decrypted, and only while the "
                                    "interception root is trusted."),
                                 certificates_));
  // Shown while the last change is not stored.
  auto* notSaved = settingsNote(tr("This change could not be saved: the configuration could not be written."),
                                certificates_);
  notSaved->setObjectName(QStringLiteral("decryptionNotSaved"));
  notSaved->setVisible(false);
  layout->addWidget(notSaved);
  auto save = [this, enabled, hosts, notSaved] {
    SettingsWindowServices::Decryption value;
    value.enabled = enabled->isChecked();
    for (const QString& line : hosts->toPlainText().split(QLatin1Char('\n'))) {
      if (!line.trimmed().isEmpty()) value.hostnames << line.trimmed();
    }
    notSaved->setVisible(services_.saveDecryption && !services_.saveDecryption(value));
  };
  QObject::connect(enabled, &QCheckBox::toggled, this, save);
  QObject::connect(hosts, &QPlainTextEdit::textChanged, this, save);
}

void SettingsWindow::onModeChanged(ThemeMode mode) {
  appearance_->setCurrentIndex(appearance_->findData(rawValue(mode)));
}

}  // namespace vindle::app
