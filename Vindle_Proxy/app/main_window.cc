#include "app/main_window.h"

#include <QActionGroup>
#include <QComboBox>
#include <QEvent>
#include <QFormLayout>
#include <QKeySequence>
#include <QLabel>
#include <QMenuBar>
#include <QSplitter>
#include <QVBoxLayout>

#include "app/palette.h"
#include "app/shell_widgets.h"

namespace vindle::app {

SettingsWindow::SettingsWindow(ThemeManager& theme, QWidget* parent) : QWidget(parent, Qt::Window), theme_(theme) {
  setObjectName(QStringLiteral("settingsWindow"));
  setMinimumSize(640, 480);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  QObject::connect(&theme_, &ThemeManager::modeChanged, this, &SettingsWindow::onModeChanged);
  buildContent();
}

void SettingsWindow::changeEvent(QEvent* event) {
  if (event->type() == QEvent::LanguageChange && content_) buildContent();
  QWidget::changeEvent(event);
}

void SettingsWindow::buildContent() {
  setWindowTitle(tr("Settings"));
  delete content_;
  content_ = new QWidget(this);
  layout()->addWidget(content_);
  auto* form = new QFormLayout(content_);
  form->setContentsMargins(24, 24, 24, 24);
  auto* heading = new QLabel(tr("Appearance"), content_);
  QFont font = heading->font();
  font.setPointSizeF(font.pointSizeF() * 1.3);
  font.setWeight(QFont::DemiBold);
  heading->setFont(font);
  form->addRow(heading);
  appearance_ = new QComboBox(content_);
  appearance_->setObjectName(QStringLiteral("appearanceMode"));
  for (ThemeMode mode : kAllThemeModes) appearance_->addItem(tr(rawValue(mode).toUtf8().constData()), rawValue(mode));
  form->addRow(tr("Theme"), appearance_);
  onModeChanged(theme_.mode());
  QObject::connect(appearance_, &QComboBox::activated, this, [this](int index) {
    if (auto mode = themeModeFromRaw(appearance_->itemData(index).toString())) theme_.setMode(*mode);
  });
}

void SettingsWindow::onModeChanged(ThemeMode mode) {
  appearance_->setCurrentIndex(appearance_->findData(rawValue(mode)));
}

MainWindow::MainWindow(MainInterfaceModel& model, MenuCommandsModel& commands, StatusFooterModel& footer,
                       ToastCenter& toasts, QWidget* parent)
    : QMainWindow(parent), model_(model), commands_(commands), footer_(footer) {
  setObjectName(QStringLiteral("mainWindow"));
  setMinimumSize(720, 480);
  resize(980, 640);
  QObject::connect(&model_, &MainInterfaceModel::selectedTabChanged, this, &MainWindow::onTabChanged);
  QObject::connect(&commands_, &MenuCommandsModel::changed, this, &MainWindow::onCommandsChanged);
  buildContent();
  toastHost_ = new ToastHost(toasts, this);
}

void MainWindow::changeEvent(QEvent* event) {
  // A new interface language: every text is looked up again by building the
  // window's content anew (the toasts above it stay).
  if (event->type() == QEvent::LanguageChange && toastHost_) {
    buildContent();
    toastHost_->raise();
  }
  QMainWindow::changeEvent(event);
}

void MainWindow::buildContent() {
  setWindowTitle(tr("Vindle Proxy"));
  pages_.clear();
  routingActions_.clear();
  // The old content goes at once (not later), so nothing finds two of it.
  menuBar()->clear();
  qDeleteAll(menuBar()->findChildren<QMenu*>(Qt::FindDirectChildrenOnly));
  delete takeCentralWidget();

  auto* splitter = new QSplitter(this);
  splitter->setChildrenCollapsible(false);
  auto* column = new QWidget(splitter);
  column->setObjectName(QStringLiteral("sidebarColumn"));
  column->setMinimumWidth(220);
  column->setMaximumWidth(320);
  sidebarColumn_ = column;
  auto* columnLayout = new QVBoxLayout(column);
  columnLayout->setContentsMargins(0, 0, 0, 0);
  columnLayout->setSpacing(0);
  auto* title = new QLabel(tr("Vindle Proxy"), column);
  QFont titleFont = title->font();
  titleFont.setPointSizeF(titleFont.pointSizeF() * 1.25);
  titleFont.setWeight(QFont::Bold);
  title->setFont(titleFont);
  title->setContentsMargins(16, 14, 16, 6);
  columnLayout->addWidget(title);

  sidebar_ = new QListWidget(column);
  sidebar_->setObjectName(QStringLiteral("sidebar"));
  sidebar_->setFrameShape(QFrame::NoFrame);
  sidebar_->setIconSize(QSize(18, 18));
  sidebar_->setSpacing(1);
  sidebar_->setStyleSheet(QStringLiteral("QListWidget{background:transparent;padding:4px 8px;}"
                                         "QListWidget::item{padding:6px 6px;border-radius:6px;}"
                                         "QListWidget::item:selected{background:palette(highlight);"
                                         "color:palette(highlighted-text);}"));
  detail_ = new QStackedWidget(splitter);
  detail_->setObjectName(QStringLiteral("detail"));
  emptyPage_ = detail_->addWidget(new QWidget(detail_));

  QString group;
  QColor accent = tokenColour(ColourToken::accent, currentScheme());
  for (const auto& entry : sidebarEntries()) {
    if (entry.group != group) {
      group = entry.group;
      auto* heading = new QListWidgetItem(tr(group.toUtf8().constData()), sidebar_);
      heading->setFlags(Qt::NoItemFlags);
      QFont font = heading->font();
      font.setPointSizeF(font.pointSizeF() * 0.85);
      font.setWeight(QFont::DemiBold);
      heading->setFont(font);
      heading->setForeground(tokenColour(ColourToken::textSecondary, currentScheme()));
    }
    // The selected row is filled with the accent: its symbol turns white.
    QIcon icon = symbolIcon(entry.symbol, accent, 36);
    icon.addPixmap(symbolIcon(entry.symbol, QColor(Qt::white), 36).pixmap(36, 36), QIcon::Selected);
    auto* item = new QListWidgetItem(icon, tr(entry.title.toUtf8().constData()), sidebar_);
    item->setData(Qt::UserRole, entry.tab);
    QWidget* page = factories_.count(entry.tab) ? factories_[entry.tab](detail_)
                                                : placeholder(tr(entry.title.toUtf8().constData()), entry.symbol);
    pages_.insert(entry.tab, detail_->addWidget(page));
  }
  // Tab 3 has no entry: the whole More screen.
  pages_.insert(tab::kMore, detail_->addWidget(placeholder(tr("More"), QStringLiteral("gearshape"))));
  columnLayout->addWidget(sidebar_, 1);
  columnLayout->addWidget(new StatusFooter(footer_, column));
  splitter->addWidget(column);
  splitter->addWidget(detail_);
  splitter->setStretchFactor(1, 1);
  splitter->setSizes({240, 740});
  setCentralWidget(splitter);

  QObject::connect(sidebar_, &QListWidget::currentItemChanged, this, [this](QListWidgetItem* item) {
    // A selection of none keeps the current tab.
    model_.selectSidebarRow(item ? std::optional<int>(item->data(Qt::UserRole).toInt()) : std::nullopt);
  });
  buildMenus();
  onTabChanged(model_.selectedTab());
}

void MainWindow::setPageFactory(int tab, PageFactory factory) {
  factories_[tab] = std::move(factory);
  buildContent();
  if (toastHost_) toastHost_->raise();
}

QWidget* MainWindow::page(int tab) const { return detail_ ? detail_->widget(pages_.value(tab, emptyPage_)) : nullptr; }

QWidget* MainWindow::placeholder(const QString& title, const QString& symbol) {
  auto* page = new QWidget(detail_);
  auto* layout = new QVBoxLayout(page);
  layout->setAlignment(Qt::AlignCenter);
  auto* icon = new QLabel(page);
  icon->setPixmap(symbolIcon(symbol, tokenColour(ColourToken::accent, currentScheme()), 48).pixmap(48, 48));
  icon->setAlignment(Qt::AlignCenter);
  auto* label = new QLabel(title, page);
  QFont font = label->font();
  font.setPointSizeF(font.pointSizeF() * 1.6);
  font.setWeight(QFont::DemiBold);
  label->setFont(font);
  label->setAlignment(Qt::AlignCenter);
  layout->addWidget(icon);
  layout->addWidget(label);
  return page;
}

void MainWindow::onTabChanged(int tab) {
  detail_->setCurrentIndex(pages_.value(tab, emptyPage_));
  for (int row = 0; row < sidebar_->count(); ++row) {
    QListWidgetItem* item = sidebar_->item(row);
    if ((item->flags() & Qt::ItemIsSelectable) && item->data(Qt::UserRole).toInt() == tab) {
      if (sidebar_->currentItem() != item) sidebar_->setCurrentItem(item);
      return;
    }
  }
  // A tab without an entry highlights nothing.
  sidebar_->blockSignals(true);
  sidebar_->setCurrentItem(nullptr);
  sidebar_->clearSelection();
  sidebar_->blockSignals(false);
}

void MainWindow::buildMenus() {
  QMenu* app = menuBar()->addMenu(tr("Vindle Proxy"));
  QAction* settings = app->addAction(tr("Settings\u2026"));
  settings->setObjectName(QStringLiteral("settingsAction"));
  settings->setShortcut(QKeySequence(QStringLiteral("Ctrl+,")));
  QObject::connect(settings, &QAction::triggered, &commands_, &MenuCommandsModel::settingsRequested);
  app->addSeparator();
  QAction* quit = app->addAction(tr("Quit Vindle Proxy"));
  quit->setObjectName(QStringLiteral("quitAction"));
  quit->setShortcut(QKeySequence(QStringLiteral("Ctrl+Q")));
  QObject::connect(quit, &QAction::triggered, this, &MainWindow::quitRequested);

  QMenu* view = menuBar()->addMenu(tr("View"));
  QAction* sidebar = view->addAction(tr("Show Sidebar"));
  sidebar->setCheckable(true);
  sidebar->setChecked(true);
  sidebar->setShortcut(QKeySequence(QStringLiteral("Ctrl+Alt+S")));
  QObject::connect(sidebar, &QAction::toggled, sidebarColumn_, &QWidget::setVisible);

  QMenu* connection = menuBar()->addMenu(tr("Connection"));
  connectAction_ = connection->addAction(QString());
  connectAction_->setObjectName(QStringLiteral("connectAction"));
  connectAction_->setShortcut(QKeySequence(QStringLiteral("Ctrl+K")));
  QObject::connect(connectAction_, &QAction::triggered, &commands_, &MenuCommandsModel::toggleConnection);
  connection->addSeparator();
  QMenu* routing = connection->addMenu(tr("Routing Mode"));
  auto* group = new QActionGroup(routing);
  group->setExclusive(true);
  for (RoutingMode mode : kAllRoutingModes) {
    QAction* item = routing->addAction(tr(routingModeTitle(mode).toUtf8().constData()));
    item->setObjectName(QStringLiteral("routing") + routingModeTitle(mode));
    item->setCheckable(true);
    group->addAction(item);
    routingActions_.insert(static_cast<int>(mode), item);
    QObject::connect(item, &QAction::triggered, &commands_, [this, mode] { commands_.chooseRoutingMode(mode); });
  }

  QMenu* servers = menuBar()->addMenu(tr("Servers"));
  QAction* addServer = servers->addAction(tr("Add Server\u2026"));
  addServer->setObjectName(QStringLiteral("addServerAction"));
  addServer->setShortcut(QKeySequence(QStringLiteral("Ctrl+N")));
  QObject::connect(addServer, &QAction::triggered, &commands_, &MenuCommandsModel::addServer);
  QAction* update = servers->addAction(tr("Update Subscriptions"));
  update->setShortcut(QKeySequence(QStringLiteral("Ctrl+R")));
  QObject::connect(update, &QAction::triggered, &commands_, &MenuCommandsModel::updateSubscriptionsRequested);

  onCommandsChanged();
}

void MainWindow::onCommandsChanged() {
  connectAction_->setText(tr(commands_.connectTitle().toUtf8().constData()));
  if (QAction* current = routingActions_.value(static_cast<int>(commands_.routingMode()))) current->setChecked(true);
}

}  // namespace vindle::app
