#include "app/tray/tray_controller.h"

#include <QSystemTrayIcon>

#include "app/shell/palette.h"

namespace vindle::app {

TrayController::TrayController(TrayModel& model, bool withIcon, QObject* parent) : QObject(parent), model_(model) {
  menu_.setObjectName(QStringLiteral("trayMenu"));
  QObject::connect(&menu_, &QMenu::aboutToShow, this, &TrayController::rebuildMenu);
  if (withIcon) {
    icon_ = std::make_unique<QSystemTrayIcon>();
    icon_->setContextMenu(&menu_);
    QObject::connect(&model_, &TrayModel::changed, this, &TrayController::refreshIcon);
    // Scripts' notifications, as the tray's messages.
    QObject::connect(&model_, &TrayModel::messageRequested, this, [this](const QString& title, const QString& message) {
      // The desktop's notification service reads the body as markup: a
      // script's words go as text.
      icon_->showMessage(title, message.toHtmlEscaped(), QSystemTrayIcon::Information);
    });
    QObject::connect(icon_.get(), &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
      if (reason == QSystemTrayIcon::Trigger) emit showRequested();
    });
    refreshIcon();
    icon_->show();
  }
  rebuildMenu();
}

TrayController::~TrayController() = default;

void TrayController::refreshIcon() {
  icon_->setIcon(trayStatusIcon(model_.connected()));
  icon_->setToolTip(model_.toolTip());
}

void TrayController::rebuildMenu() {
  menu_.clear();
  for (const TrayEntry& entry : model_.menu()) {
    switch (entry.kind) {
      case TrayEntry::Kind::separator: menu_.addSeparator(); break;
      case TrayEntry::Kind::servers: {
        QMenu* servers = menu_.addMenu(entry.title);
        for (const TrayEntry& server : model_.serversMenu()) {
          QAction* action = servers->addAction(server.title);
          action->setCheckable(true);
          action->setChecked(server.checked);
          const int index = server.index;
          QObject::connect(action, &QAction::triggered, this, [this, index] { model_.selectServer(index); });
        }
        break;
      }
      case TrayEntry::Kind::label:
      case TrayEntry::Kind::server: menu_.addAction(entry.title)->setEnabled(false); break;
      case TrayEntry::Kind::toggle: {
        QAction* action = menu_.addAction(entry.title);
        action->setObjectName(QStringLiteral("trayToggle"));
        QObject::connect(action, &QAction::triggered, this, [this] { model_.toggle(); });
        break;
      }
      case TrayEntry::Kind::show: {
        QAction* action = menu_.addAction(entry.title);
        action->setObjectName(QStringLiteral("trayShow"));
        QObject::connect(action, &QAction::triggered, this, &TrayController::showRequested);
        break;
      }
      case TrayEntry::Kind::quit: {
        QAction* action = menu_.addAction(entry.title);
        action->setObjectName(QStringLiteral("trayQuit"));
        // After the menu has closed.
        QObject::connect(action, &QAction::triggered, this, &TrayController::quitRequested, Qt::QueuedConnection);
        break;
      }
    }
  }
}

}  // namespace vindle::app
