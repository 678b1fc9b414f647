#include "app/shell/main_window.h"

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
#include "app/shell/window_placement.h"

namespace vindle::app {

MainWindow::MainWindow(MainInterfaceModel& model, MenuCommandsModel& commands, StatusFooterModel& footer,
                       ToastCenter& toasts, QWidget* parent)
    : QMainWindow(parent), model_(model), commands_(commands), footer_(footer) {
  setObjectName(QStringLiteral("mainWindow"));
  setMinimumSize(720, 480);
  QObject::connect(&model_, &MainInterfaceModel::selectedTabChanged, this, &MainWindow::onTabChanged);
  QObject::connect(&commands_, &MenuCommandsModel::changed, this, &MainWindow::onCommandsChanged);
  buildContent();
  toastHost_ = new ToastHost(toasts, this);
  // Where the window was last time, else centred on the screen.
  // Either way within the screen's free area, its frame included (a
  // remembered place may be on a screen that is gone or smaller now).
  if (restoreGeometry(model_.windowGeometry())) {
    keepOnScreen(this);
  } else {
    resize(980, 640);
    placeOnScreen(this, nullptr);
  }
}

MainWindow::~MainWindow() { rememberGeometry(); }

void MainWindow::rememberGeometry() {
  if (isVisible()) model_.setWindowGeometry(saveGeometry());
}

void MainWindow::hideEvent(QHideEvent* event) {
  model_.setWindowGeometry(saveGeometry());
  QMainWindow::hideEvent(event);
  emit shownChanged(false);
}

bool MainWindow::event(QEvent* event) {
  // Polished as it first shows (or is drawn into a picture): the page on
  // screen is built now, once every screen the program has is registered (a
  // page reads what it links to as it is built).
  if (event->type() == QEvent::Polish && !shown_) {
    shown_ = true;
    if (pushed_.empty()) onTabChanged(model_.selectedTab());
  }
  return QMainWindow::event(event);
}

void MainWindow::showEvent(QShowEvent* event) {
  QMainWindow::showEvent(event);
  // Once the window manager has framed it: the frame too on the screen.
  QTimer::singleShot(0, this, [this] { keepOnScreen(this); });
  emit shownChanged(true);
}

void MainWindow::closeEvent(QCloseEvent* event) {
  QMainWindow::closeEvent(event);
  if (quitOnClose_ && event->isAccepted()) emit quitRequested();
}

void MainWindow::changeEvent(QEvent* event) {
  // A new interface language: every text is looked up again by building the
  // window's content anew (the toasts above it stay). A new palette (the
  // theme switched): the pages are built again with its colours, once the
  // change has reached every widget.
  if (event->type() == QEvent::LanguageChange && toastHost_) {
    buildContent();
    toastHost_->raise();
  }
  if (event->type() == QEvent::WindowStateChange) emit shownChanged(isVisible() && !isMinimized());
  if (event->type() == QEvent::PaletteChange && toastHost_ && !rebuildQueued_) {
    rebuildQueued_ = true;
    QTimer::singleShot(0, this, &MainWindow::rebuildForPalette);
  }
  QMainWindow::changeEvent(event);
}

void MainWindow::rebuildForPalette() {
  // A dialog of a page (an editor with unsaved input) is never taken away:
  // the pages wait until it has closed.
  for (auto* dialog : findChildren<QDialog*>()) {
    if (dialog->isVisible()) {
      QTimer::singleShot(250, this, &MainWindow::rebuildForPalette);
      return;
    }
  }
  rebuildQueued_ = false;
  buildContent();
  toastHost_->raise();
}

void MainWindow::buildContent() {
  setWindowTitle(tr("Vindle Proxy"));
  pages_.clear();  // built again as they are wanted
  pushed_.clear();  // they go with the old content
  // The old content goes at once (not later), so nothing finds two of it.
  delete takeCentralWidget();

  auto* splitter = new QSplitter(this);
  splitter->setChildrenCollapsible(false);
  auto* column = new QWidget(splitter);
  column->setObjectName(QStringLiteral("sidebarColumn"));
  column->setMinimumWidth(220);
  column->setMaximumWidth(320);
  sidebarColumn_ = column;
  auto* columnLayout = bareColumn(column, 0);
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
  fillSidebar();
  columnLayout->addWidget(sidebar_, 1);
  columnLayout->addWidget(new StatusFooter(footer_, column));
  splitter->addWidget(column);
  splitter->addWidget(detail_);
  splitter->setStretchFactor(1, 1);
  splitter->setSizes({270, 710});
  setCentralWidget(splitter);
  // Covers made before (the launch overlay, the first-run onboarding, the
  // toasts) stay over the pages, which are all built inside it.
  splitter->lower();

  QObject::connect(sidebar_, &QListWidget::currentItemChanged, this, [this](QListWidgetItem* item) {
    // A selection of none keeps the current tab.
    model_.selectSidebarRow(item ? std::optional<int>(item->data(Qt::UserRole).toInt()) : std::nullopt);
  });
  buildMenus();
  onTabChanged(model_.selectedTab());
}

void MainWindow::fillSidebar() {
  const QSignalBlocker quiet(sidebar_);
  sidebar_->clear();
  QString group;
  QColor accent = tokenColour(ColourToken::accent, currentScheme());
  for (const auto& entry : sidebarEntries()) {
    if (!showUnbuiltTabs_ && !factories_.count(entry.tab)) continue;  // a screen not built has no row
    if (entry.group != group) {
      group = entry.group;
      auto* heading = new QListWidgetItem(tr(entry.group), sidebar_);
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
    auto* item = new QListWidgetItem(icon, tr(entry.title), sidebar_);
    item->setData(Qt::UserRole, entry.tab);
  }
}

void MainWindow::setPageFactory(int tab, PageFactory factory) {
  const bool added = !factories_.count(tab);
  factories_[tab] = std::move(factory);
  dropPage(tab);
  if (added) {
    // A new screen: its sidebar row and View entry.
    fillSidebar();
    buildMenus();
  }
  showSelectedTab();
}

QWidget* MainWindow::page(int tab) { return detail_ ? pageOrEmpty(tab) : nullptr; }

QWidget* MainWindow::pageOrEmpty(int tab) {
  if (auto built = pages_.find(tab); built != pages_.end()) return built->second;
  QWidget* page = nullptr;
  if (auto factory = factories_.find(tab); factory != factories_.end()) {
    page = factory->second(detail_);
  } else if (tab == tab::kMore) {
    // Tab 3 has no entry: the whole More screen.
    page = placeholder(tr("More"), QStringLiteral("gearshape"));
  } else if (showUnbuiltTabs_) {
    for (const auto& entry : sidebarEntries()) {
      if (entry.tab == tab) page = placeholder(tr(entry.title), entry.symbol);
    }
  }
  if (!page) return detail_->widget(emptyPage_);
  detail_->addWidget(page);
  pages_[tab] = page;
  return page;
}

void MainWindow::dropPage(int tab) {
  auto built = pages_.find(tab);
  if (built == pages_.end()) return;
  QWidget* page = built->second;
  pages_.erase(built);
  detail_->removeWidget(page);
  delete page;  // at once, so nothing finds two of it
}

void MainWindow::pushPage(QWidget* page, const QString& title) {
  auto* frame = new QWidget(detail_);
  frame->setObjectName(QStringLiteral("pushedPage"));
  auto* layout = bareColumn(frame, 0);
  auto* bar = new QHBoxLayout;
  bar->setContentsMargins(8, 8, 16, 0);
  auto* back = new QToolButton(frame);
  back->setObjectName(QStringLiteral("backButton"));
  back->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  back->setAutoRaise(true);
  back->setIcon(symbolIcon(QStringLiteral("chevron.left"), tokenColour(ColourToken::accent, currentScheme()), 16));
  back->setText(tr("Back"));
  back->setToolTip(tr("Back (Alt+Left)"));
  bar->addWidget(back);
  auto* heading = new QLabel(title, frame);
  setDemiBold(heading);
  bar->addWidget(heading, 1, Qt::AlignCenter);
  bar->addSpacing(back->sizeHint().width());
  layout->addLayout(bar);
  page->setParent(frame);
  layout->addWidget(page, 1);
  for (const QKeySequence& key : {QKeySequence(Qt::ALT | Qt::Key_Left), QKeySequence(Qt::Key_Escape)}) {
    auto* shortcut = new QShortcut(key, frame);
    // Only the visible (top) page's shortcuts match.
    shortcut->setContext(Qt::WindowShortcut);
    QObject::connect(shortcut, &QShortcut::activated, this, &MainWindow::popPage);
  }
  QObject::connect(back, &QToolButton::clicked, this, &MainWindow::popPage);
  pushed_.push_back(frame);
  detail_->setCurrentIndex(detail_->addWidget(frame));
  page->setFocus(Qt::OtherFocusReason);
  if (!page->hasFocus()) back->setFocus(Qt::OtherFocusReason);
}

QWidget* MainWindow::pushedPage() const {
  if (pushed_.empty()) return nullptr;
  auto* layout = pushed_.back()->layout();
  return layout && layout->count() > 1 ? layout->itemAt(1)->widget() : nullptr;
}

void MainWindow::popPage() {
  if (pushed_.empty()) return;
  // A screen with pages of its own pushed inside goes back through those first.
  const auto nested = pushed_.back()->findChildren<QStackedWidget*>(QStringLiteral("navigationStack"));
  for (auto it = nested.rbegin(); it != nested.rend(); ++it) {
    if ((*it)->isVisible() && (*it)->count() > 1) {
      QMetaObject::invokeMethod(*it, "pop");
      return;
    }
  }
  QWidget* frame = pushed_.back();
  pushed_.pop_back();
  detail_->removeWidget(frame);
  frame->deleteLater();
  if (!pushed_.empty()) {
    detail_->setCurrentWidget(pushed_.back());
  } else {
    detail_->setCurrentWidget(pageOrEmpty(model_.selectedTab()));
  }
}

QWidget* MainWindow::placeholder(const QString& title, const QString& symbol) {
  auto* page = new QWidget(detail_);
  auto* layout = new QVBoxLayout(page);
  layout->setAlignment(Qt::AlignCenter);
  QLabel* icon = centredSymbol(symbol, tokenColour(ColourToken::accent, currentScheme()), 48, page);
  auto* label = new QLabel(title, page);
  scaleFont(label, 1.6, QFont::DemiBold);
  label->setAlignment(Qt::AlignCenter);
  layout->addWidget(icon);
  layout->addWidget(label);
  return page;
}

void MainWindow::setShowUnbuiltTabs(bool show) {
  if (show == showUnbuiltTabs_) return;
  showUnbuiltTabs_ = show;
  // The placeholders of tabs without a screen come or go with their rows.
  std::vector<int> placeholders;
  for (const auto& [tab, page] : pages_) {
    if (tab != tab::kMore && !factories_.count(tab)) placeholders.push_back(tab);
  }
  for (int tab : placeholders) dropPage(tab);
  fillSidebar();
  showSelectedTab();
}

void MainWindow::showSelectedTab() {
  // Pages pushed over the tab stay; its page shows when they go.
  if (pushed_.empty()) {
    onTabChanged(model_.selectedTab());
  } else {
    selectRow(model_.selectedTab());
  }
}

void MainWindow::onTabChanged(int tab) {
  while (!pushed_.empty()) popPage();
  // A stored or requested tab whose screen isn't built: the first screen.
  if (!showUnbuiltTabs_ && MainInterfaceModel::hasEntry(tab) && !factories_.count(tab) && factories_.count(tab::kConnect)) {
    model_.setSelectedTab(tab::kConnect);
    return;
  }
  // Before the window first shows, nothing is built for it yet.
  detail_->setCurrentWidget(shown_ ? pageOrEmpty(tab) : detail_->widget(emptyPage_));
  selectRow(tab);
}

void MainWindow::selectRow(int tab) {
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

namespace {

// The Edit menu's commands act on the widget with the keyboard focus, or
// the nearest of its parents that offers the command ("paste()" on a text
// field, on the server list).
bool invokeOnFocus(std::initializer_list<const char*> methods) {
  for (QWidget* widget = QApplication::focusWidget(); widget; widget = widget->parentWidget()) {
    for (const char* method : methods) {
      if (widget->metaObject()->indexOfMethod(method) < 0) continue;
      QByteArray name(method);
      name.chop(2);  // "()"
      return QMetaObject::invokeMethod(widget, name.constData());
    }
  }
  return false;
}

// A menu title with its mnemonic: `letter` underlined where the (translated)
// text has it, else its first letter.
QString mnemonic(const QString& text, QChar letter) {
  QString out = text;
  qsizetype at = letter.isNull() ? -1 : out.indexOf(letter, 0, Qt::CaseInsensitive);
  if (at < 0) {
    for (qsizetype i = 0; i < out.size(); ++i) {
      if (out[i].isLetter()) {
        at = i;
        break;
      }
    }
  }
  // An "&" of the title itself ("Data & Privacy") is written doubled, so it
  // shows as written instead of marking the next letter.
  QString marked;
  for (qsizetype i = 0; i < out.size(); ++i) {
    if (i == at) marked += QLatin1Char('&');
    marked += out[i];
    if (out[i] == QLatin1Char('&')) marked += QLatin1Char('&');
  }
  return marked;
}

// The key a widget takes itself, shown beside the menu's entry.
QString withKeyHint(const QString& title, QKeySequence::StandardKey key) {
  return title + QLatin1Char('\t') + QKeySequence(key).toString(QKeySequence::NativeText);
}

}  // namespace

void MainWindow::buildMenus() {
  routingActions_.clear();
  menuBar()->clear();
  qDeleteAll(menuBar()->findChildren<QMenu*>(Qt::FindDirectChildrenOnly));
  QMenu* file = menuBar()->addMenu(mnemonic(tr("File"), u'F'));
  file->setObjectName(QStringLiteral("fileMenu"));
  QAction* addServer = file->addAction(mnemonic(tr("Add Server\u2026"), u'A'));
  addServer->setObjectName(QStringLiteral("addServerAction"));
  addServer->setShortcut(QKeySequence(QStringLiteral("Ctrl+N")));
  QObject::connect(addServer, &QAction::triggered, &commands_, &MenuCommandsModel::addServer);
  QAction* update = file->addAction(mnemonic(tr("Update Subscriptions"), u'U'));
  update->setObjectName(QStringLiteral("updateSubscriptionsAction"));
  update->setShortcut(QKeySequence(QStringLiteral("Ctrl+R")));
  QObject::connect(update, &QAction::triggered, &commands_, &MenuCommandsModel::updateSubscriptionsRequested);
  file->addSeparator();
  QAction* close = file->addAction(mnemonic(tr("Close Window"), u'C'));
  close->setObjectName(QStringLiteral("closeWindowAction"));
  close->setShortcut(QKeySequence::Close);
  QObject::connect(close, &QAction::triggered, this, &QWidget::close);
  QAction* quit = file->addAction(mnemonic(tr("Quit Vindle Proxy"), u'Q'));
  quit->setObjectName(QStringLiteral("quitAction"));
  quit->setShortcut(QKeySequence(QStringLiteral("Ctrl+Q")));
  QObject::connect(quit, &QAction::triggered, this, &MainWindow::quitRequested);

  QMenu* edit = menuBar()->addMenu(mnemonic(tr("Edit"), u'E'));
  edit->setObjectName(QStringLiteral("editMenu"));
  struct EditCommand {
    const char* name;
    const char* title;
    char16_t letter;
    QKeySequence::StandardKey key;
    std::initializer_list<const char*> methods;
  };
  static const EditCommand editCommands[] = {
      {"cutAction", QT_TR_NOOP("Cut"), u't', QKeySequence::Cut, {"cut()"}},
      {"copyAction", QT_TR_NOOP("Copy"), u'C', QKeySequence::Copy, {"copy()"}},
      {"pasteAction", QT_TR_NOOP("Paste"), u'P', QKeySequence::Paste, {"paste()"}},
      {"deleteAction", QT_TR_NOOP("Delete"), u'D', QKeySequence::Delete, {"del()", "deleteSelected()"}},
  };
  for (const auto& command : editCommands) {
    // The focused widget handles the key itself; the entry only shows it.
    QAction* action = edit->addAction(withKeyHint(mnemonic(tr(command.title), QChar(command.letter)), command.key));
    action->setObjectName(QString::fromLatin1(command.name));
    auto methods = command.methods;
    QObject::connect(action, &QAction::triggered, this, [methods] { invokeOnFocus(methods); });
  }
  edit->addSeparator();
  QAction* find = edit->addAction(mnemonic(tr("Find Server"), u'F'));
  find->setObjectName(QStringLiteral("findAction"));
  find->setShortcut(QKeySequence::Find);
  QObject::connect(find, &QAction::triggered, this, &MainWindow::findServer);
  edit->addSeparator();
  QAction* settings = edit->addAction(mnemonic(tr("Settings\u2026"), u'S'));
  settings->setObjectName(QStringLiteral("settingsAction"));
  settings->setShortcut(QKeySequence(QStringLiteral("Ctrl+,")));
  QObject::connect(settings, &QAction::triggered, &commands_, &MenuCommandsModel::settingsRequested);

  QMenu* view = menuBar()->addMenu(mnemonic(tr("View"), u'V'));
  view->setObjectName(QStringLiteral("viewMenu"));
  QAction* sidebar = view->addAction(mnemonic(tr("Show Sidebar"), u'S'));
  sidebar->setObjectName(QStringLiteral("sidebarAction"));
  sidebar->setCheckable(true);
  sidebar->setChecked(sidebarColumn_->isVisibleTo(this) || !isVisible());
  sidebar->setShortcut(QKeySequence(QStringLiteral("Ctrl+Alt+S")));
  QObject::connect(sidebar, &QAction::toggled, sidebarColumn_, &QWidget::setVisible);
  view->addSeparator();
  int number = 1;
  for (const auto& entry : sidebarEntries()) {
    if (!factories_.count(entry.tab)) continue;  // a tab whose page isn't built has no entry
    QAction* go = view->addAction(mnemonic(tr(entry.title), QChar()));
    go->setObjectName(QStringLiteral("viewTab%1").arg(entry.tab));
    if (number <= 9) go->setShortcut(QKeySequence(QStringLiteral("Ctrl+%1").arg(number++)));
    const int target = entry.tab;
    QObject::connect(go, &QAction::triggered, this, [this, target] { model_.setSelectedTab(target); });
  }

  QMenu* connection = menuBar()->addMenu(mnemonic(tr("Connection"), u'C'));
  connection->setObjectName(QStringLiteral("connectionMenu"));
  connectAction_ = connection->addAction(QString());
  connectAction_->setObjectName(QStringLiteral("connectAction"));
  connectAction_->setShortcut(QKeySequence(QStringLiteral("Ctrl+K")));
  QObject::connect(connectAction_, &QAction::triggered, &commands_, &MenuCommandsModel::toggleConnection);
  connection->addSeparator();
  QMenu* routing = connection->addMenu(mnemonic(tr("Routing Mode"), u'R'));
  auto* group = new QActionGroup(routing);
  group->setExclusive(true);
  for (RoutingMode mode : kAllRoutingModes) {
    QAction* item = routing->addAction(tr(routingModeName(mode)));
    item->setObjectName(QStringLiteral("routing") + routingModeTitle(mode));
    item->setCheckable(true);
    group->addAction(item);
    routingActions_.insert(static_cast<int>(mode), item);
    QObject::connect(item, &QAction::triggered, &commands_, [this, mode] { commands_.chooseRoutingMode(mode); });
  }

  QMenu* help = menuBar()->addMenu(mnemonic(tr("Help"), u'H'));
  help->setObjectName(QStringLiteral("helpMenu"));
  QAction* about = help->addAction(mnemonic(tr("About Vindle Proxy"), u'A'));
  about->setObjectName(QStringLiteral("aboutAction"));
  QObject::connect(about, &QAction::triggered, this, [this] {
    QMessageBox::about(this, tr("About Vindle Proxy"),
                       tr("<b>Vindle Proxy</b><br>Version %1<br>A proxy and VPN client for Linux.")
                           .arg(QCoreApplication::applicationVersion().isEmpty() ? appVersion()
                                                                                : QCoreApplication::applicationVersion()));
  });

  onCommandsChanged();
}

void MainWindow::findServer() {
  model_.setSelectedTab(tab::kServers);
  if (QWidget* servers = page(tab::kServers)) {
    if (auto* search = servers->findChild<QLineEdit*>(QStringLiteral("serverSearch"))) {
      search->setFocus(Qt::ShortcutFocusReason);
      search->selectAll();
    }
  }
}

void MainWindow::onCommandsChanged() {
  connectAction_->setText(mnemonic(commands_.connectTitle(), u'C'));
  if (QAction* current = routingActions_.value(static_cast<int>(commands_.routingMode()))) current->setChecked(true);
}

}  // namespace vindle::app
