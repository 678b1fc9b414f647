#include "app/servers/server_list_page.h"

#include <memory>

#include <QApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QMimeData>
#include <QClipboard>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QShortcut>
#include <QStackedWidget>
#include <QStyledItemDelegate>
#include <QTimer>
#include <QToolButton>
#include <QActionGroup>
#include <QTreeView>
#include <QVBoxLayout>

#include "app/shell/design_tokens.h"
#include "app/shell/destinations.h"
#include "app/inspection/globe_view.h"
#include "app/servers/groups/group_detail_host.h"
#include "app/servers/groups/group_list_page.h"
#include "app/servers/groups/groups_section.h"
#include "app/shell/palette.h"
#include "app/servers/qr_reader.h"
#include "app/servers/qr_scan_panel.h"
#include "app/platform/platform.h"
#include "app/servers/qr_share_sheet.h"
#include "app/routing/profile_section.h"
#include "app/routing/routing_pages.h"
#include "app/shell/rows.h"
#include "app/servers/editor/server_editor_dialog.h"
#include "app/servers/server_row_delegate.h"
#include "app_models/servers/server_rows_filter.h"
#include "app_models/servers/server_rows_model.h"

namespace vindle::app {

namespace {

using namespace palette;

}  // namespace

namespace {

QToolButton* toolButton(const QString& symbol, const QString& name, QWidget* parent) {
  QToolButton* button = symbolButton(name, symbol, brandPrimary(currentScheme()), 40, parent);
  button->setIconSize(QSize(20, 20));
  return button;
}

// The small sheet in which a link is pasted or typed. It closes only when
// `import` took the link: a link that fails keeps the sheet and its text so
// it can be corrected.
class PasteLinkDialog final : public QDialog {
 public:
  PasteLinkDialog(std::function<bool(const QString&)> import, QWidget* parent)
      : QDialog(parent), import_(std::move(import)) {
    setObjectName(QStringLiteral("pasteLinkSheet"));
    setWindowTitle(tr("Import from Link"));
    auto* layout = new QVBoxLayout(this);
    auto* label = new QLabel(tr("Paste server link here"), this);
    layout->addWidget(label);
    auto* edit = new QPlainTextEdit(this);
    edit->setObjectName(QStringLiteral("linkText"));
    edit->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    edit->setFixedHeight(100);
    label->setBuddy(edit);
    layout->addWidget(edit);
    error_ = new QLabel(this);
    error_->setObjectName(QStringLiteral("linkError"));
    error_->setWordWrap(true);
    error_->hide();
    layout->addWidget(error_);
    auto* buttons = new QDialogButtonBox(this);
    buttons->addButton(QDialogButtonBox::Cancel);
    QPushButton* importButton = buttons->addButton(tr("Import"), QDialogButtonBox::AcceptRole);
    importButton->setObjectName(QStringLiteral("importButton"));
    importButton->setEnabled(false);  // untrimmed: spaces alone enable it
    QObject::connect(edit, &QPlainTextEdit::textChanged, importButton, [this, importButton, edit] {
      importButton->setEnabled(!edit->toPlainText().isEmpty());
      error_->hide();
    });
    QObject::connect(buttons, &QDialogButtonBox::accepted, this, &PasteLinkDialog::tryImport);
    QObject::connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
    edit_ = edit;
    setTextColour(error_, danger());
  }
  QString link() const { return edit_->toPlainText(); }

 private:
  void tryImport() {
    if (import_(link())) {
      accept();
      return;
    }
    error_->setText(tr("This link could not be imported. Check it and try again."));
    error_->show();
    edit_->setFocus();
  }

  std::function<bool(const QString&)> import_;
  QPlainTextEdit* edit_;
  QLabel* error_;
};

}  // namespace

ServerListPage::ServerListPage(ServerPageServices services, QWidget* parent)
    : QWidget(parent), services_(services) {
  setObjectName(QStringLiteral("serverListPage"));
  // Made before the page follows the list: the rows are in line with it by
  // the time the page looks at them.
  rowModel_ = new ServerRowsModel(services_.list, this);
  filter_ = new ServerRowsFilter(*rowModel_, this);
  // The list is the root of a stack: the policy-group screens it opens are
  // pushed over it with a way back.
  auto* root = new QWidget(this);
  auto* layout = new QVBoxLayout(root);
  layout->setContentsMargins(16, 12, 16, 8);

  auto* bar = new QHBoxLayout;
  bar->addWidget(pageTitle(tr("Servers"), this));
  bar->addStretch(1);
  QToolButton* scan = toolButton(QStringLiteral("qrcode.viewfinder"), QStringLiteral("scanButton"), this);
  scan->setToolTip(tr("Scan QR Code"));
  QObject::connect(scan, &QToolButton::clicked, this, &ServerListPage::importQRImage);
  bar->addWidget(scan);
  testAll_ = new QPushButton(tr("Test All"), this);
  testAll_->setObjectName(QStringLiteral("testAllButton"));
  QObject::connect(testAll_, &QPushButton::clicked, this,
                   [this] { services_.list.runLatencyTests(services_.list.servers()); });
  bar->addWidget(buildSortButton());
  bar->addWidget(testAll_);
  QToolButton* add = toolButton(QStringLiteral("plus"), QStringLiteral("addButton"), this);
  add->setToolTip(tr("Add Server"));
  QObject::connect(add, &QToolButton::clicked, this, [this] { services_.list.setShowingAddSheet(true); });
  bar->addWidget(add);
  layout->addLayout(bar);

  search_ = searchField(QStringLiteral("serverSearch"), tr("Search name, host, or protocol\u2026"), this);
  QObject::connect(search_, &QLineEdit::textChanged, this, [this](const QString& text) {
    services_.list.setSearchText(text);
  });
  layout->addWidget(search_);

  // Below the search everything scrolls as one list: the globe, the groups
  // and subscriptions at their full height, then the rows.
  body_ = framelessScrollArea(this);
  body_->setObjectName(QStringLiteral("serverBody"));
  body_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  auto* content = new QWidget(body_);
  auto* column = bareColumn(content);
  // The header: the globe with the way to the selected server's country,
  // the route written on a capsule in its lower left corner.
  locationCard_ = new LocationCard(this);
  globe_ = locationCard_->globe();
  column->addWidget(locationCard_);
  buildSections(column);

  stack_ = new QStackedWidget(this);
  buildList();
  stack_->addWidget(tree_);

  // Empty state: no server stored.
  auto* empty = new QWidget(stack_);
  empty->setObjectName(QStringLiteral("emptyState"));
  auto* emptyLayout = new QVBoxLayout(empty);
  emptyLayout->setAlignment(Qt::AlignCenter);
  emptyLayout->setSpacing(16);
  auto* icon = new QLabel(empty);
  icon->setPixmap(symbolIcon(QStringLiteral("server.rack"), brandPrimary(currentScheme()), 96).pixmap(64, 64));
  icon->setAlignment(Qt::AlignCenter);
  emptyLayout->addWidget(icon);
  auto* heading = new QLabel(tr("No Servers Yet"), empty);
  heading->setFont(typography(TextStyle::headline));
  heading->setAlignment(Qt::AlignCenter);
  emptyLayout->addWidget(heading);
  auto* hint = new QLabel(tr("Import or add a server to start proxying."), empty);
  hint->setAlignment(Qt::AlignCenter);
  emptyLayout->addWidget(hint);
  auto* first = new QPushButton(tr("Add Your First Server"), empty);
  first->setObjectName(QStringLiteral("addFirstServer"));
  QObject::connect(first, &QPushButton::clicked, this, [this] { services_.list.setShowingAddSheet(true); });
  emptyLayout->addWidget(first, 0, Qt::AlignCenter);
  stack_->addWidget(empty);
  column->addWidget(stack_, 1);  // the empty state centred in what is left
  body_->setWidget(content);
  layout->addWidget(body_, 1);
  // The wheel over the rows moves the page (the list itself never scrolls).
  tree_->viewport()->installEventFilter(this);
  // The row the keys move to comes into view.
  QObject::connect(tree_->selectionModel(), &QItemSelectionModel::currentChanged, this,
                   [this](const QModelIndex& current) {
                     if (!current.isValid()) return;
                     const QRect row = tree_->visualRect(current);
                     const QPoint centre = tree_->viewport()->mapTo(body_->widget(), row.center());
                     body_->ensureVisible(centre.x(), centre.y(), 0, row.height() / 2 + 8);
                   });

  // No match for the search: said where the rows would be.
  noResults_ = new QLabel(stack_);
  noResults_->setObjectName(QStringLiteral("noResults"));
  noResults_->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
  noResults_->setWordWrap(true);
  noResults_->setContentsMargins(16, 32, 16, 16);
  stack_->addWidget(noResults_);

  // A click selects a row; a double click or Return connects through it;
  // "Use" in the row's menu makes it the default without connecting. Keys
  // on the list: Return, Delete, and Ctrl+V for links on the clipboard.
  auto onList = [this](const QKeySequence& key, auto handler) {
    auto* shortcut = new QShortcut(key, tree_);
    shortcut->setContext(Qt::WidgetShortcut);
    QObject::connect(shortcut, &QShortcut::activated, this, handler);
  };
  onList(QKeySequence(Qt::Key_Return), [this] { onItemDoubleClicked(tree_->currentIndex()); });
  onList(QKeySequence(Qt::Key_Enter), [this] { onItemDoubleClicked(tree_->currentIndex()); });
  onList(QKeySequence::Paste, [this] { paste(); });
  onList(QKeySequence::Delete, [this] { deleteSelected(); });
  setAcceptDrops(true);

  QObject::connect(&services_.list, &ServerListModel::changed, this, &ServerListPage::rebuild);
  QObject::connect(&services_.imports, &ServerImportController::serversChanged, this,
                   [this] { services_.list.reload(); });
  auto* outer = bareColumn(this);
  navigation_ = new NavigationStack(root, this);
  outer->addWidget(navigation_);
  rebuild();
}

// The rows: painted one by one from the item model, the sections always
// open, as tall as all of them (the page scrolls, not the list).
void ServerListPage::buildList() {
  tree_ = new QTreeView(stack_);
  tree_->setObjectName(QStringLiteral("serverTree"));
  tree_->setHeaderHidden(true);
  tree_->setRootIsDecorated(false);
  tree_->setIndentation(0);
  tree_->setItemsExpandable(false);
  tree_->setExpandsOnDoubleClick(false);
  tree_->setFrameShape(QFrame::NoFrame);
  tree_->setUniformRowHeights(false);
  tree_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // Rows are painted to the list's width: never a sideways scroll.
  tree_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  tree_->setSelectionMode(QAbstractItemView::SingleSelection);
  tree_->setContextMenuPolicy(Qt::CustomContextMenu);
  tree_->setModel(filter_);
  rows_ = new ServerRowDelegate(
      [this](const QModelIndex& row, bool actions, const QPoint& at) {
        if (actions) showMenu(at);
        else if (auto server = serverOf(row)) services_.list.testLatency(*server);
      },
      tree_);
  tree_->setItemDelegate(rows_);
  keepSectionsOpen();
  QObject::connect(tree_, &QTreeView::doubleClicked, this, &ServerListPage::onItemDoubleClicked);
  QObject::connect(tree_, &QTreeView::customContextMenuRequested, this, &ServerListPage::showMenu);
}

// Sections open as they come, and the list is fitted to its rows when they
// came or went. A list shown afresh keeps the row that was current.
void ServerListPage::keepSectionsOpen() {
  tree_->expandAll();
  auto moved = [this] { rowsMoved_ = true; };
  QObject::connect(filter_, &QAbstractItemModel::rowsInserted, this,
                   [this, moved](const QModelIndex& parent, int first, int last) {
                     moved();
                     if (parent.isValid()) return;
                     for (int row = first; row <= last; ++row) tree_->setExpanded(filter_->index(row, 0), true);
                   });
  QObject::connect(filter_, &QAbstractItemModel::rowsRemoved, this, moved);
  auto current = std::make_shared<QString>();
  QObject::connect(filter_, &QAbstractItemModel::modelAboutToBeReset, this, [this, current] {
    *current = tree_->currentIndex().data(ServerRowsModel::serverIdRole).toString();
  });
  QObject::connect(filter_, &QAbstractItemModel::modelReset, this, [this, moved, current] {
    moved();
    tree_->expandAll();
    if (auto id = Uuid::parse(current->toStdString())) {
      const QModelIndex row = filter_->mapFromSource(rowModel_->indexOf(*id));
      if (row.isValid()) tree_->setCurrentIndex(row);
    }
  });
}

// The order of the rows inside their sections.
QToolButton* ServerListPage::buildSortButton() {
  QToolButton* sort = toolButton(QStringLiteral("list.bullet"), QStringLiteral("sortButton"), this);
  sort->setToolTip(tr("Sort Servers"));
  sort->setPopupMode(QToolButton::InstantPopup);
  auto* menu = new QMenu(sort);
  auto* orders = new QActionGroup(menu);
  using Order = ServerRowsFilter::Order;
  const std::pair<Order, QString> choices[] = {
      {Order::protocol, tr("By Protocol")}, {Order::name, tr("By Name")}, {Order::latency, tr("By Latency")}};
  for (const auto& [order, title] : choices) {
    QAction* action = menu->addAction(title);
    action->setCheckable(true);
    action->setChecked(order == filter_->order());
    orders->addAction(action);
    QObject::connect(action, &QAction::triggered, this, [this, order = order] { filter_->setOrder(order); });
  }
  sort->setMenu(menu);
  return sort;
}

void ServerListPage::buildSections(QVBoxLayout* layout) {
  if (!services_.sections) return;
  ServerListSections& s = *services_.sections;
  groupList_ = std::make_unique<GroupListModel>(s.groups);
  s.routing.reload();
  auto* body = new QWidget(this);
  body->setObjectName(QStringLiteral("serverSections"));
  auto* column = bareColumn(body, 12);
  column->addWidget(new GroupsSection(*groupList_, [this](const QString& tag) { openGroup(tag); },
                                      [this] { openGroupList(); }, body));
  if (s.destinations.has(QStringLiteral("subscriptions"))) {
    profileSection_ = new ProfileSection(
        s.routing, *groupList_, s.destinations, [this] { openGroupList(); },
        [this](const QString& id) {
          auto rules = services_.sections->profileRules ? services_.sections->profileRules(id) : std::vector<RoutingRule>{};
          navigation_->push(new RuleBrowserPage(std::move(rules)), tr("Rules"));
        },
        body);
    column->addWidget(profileSection_);
  }
  layout->addWidget(body);
  sections_ = body;
  QObject::connect(groupList_.get(), &GroupListModel::changed, this, &ServerListPage::updateSections);
  updateSections();
}

void ServerListPage::updateSections() {
  if (!sections_) return;
  sections_->setVisible(profileSection_ || groupList_->hasVisibleGroups());
}

void ServerListPage::openGroup(const QString& tag) {
  navigation_->push(makeGroupDetailHost(services_.sections->groups, services_.sections->toasts, tag), QString());
}

void ServerListPage::openGroupList() {
  navigation_->push(new GroupListPage(*groupList_, [this](const QString& tag) { openGroup(tag); }), QString());
}

void ServerListPage::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // The card is at its full height on a tall window and leaves room
  // for the rows on a short one: below 760 it gives way faster, so the
  // first rows stay in view on the default window under the sections.
  const int height = event->size().height();
  locationCard_->setCardHeight(height >= 760 ? height * 28 / 100 : height * 28 / 100 - (760 - height) / 2);
}

bool ServerListPage::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::Wheel && watched == tree_->viewport()) {
    QCoreApplication::sendEvent(body_->verticalScrollBar(), event);
    return true;
  }
  return QWidget::eventFilter(watched, event);
}

void ServerListPage::fitTreeToRows() {
  rowsMoved_ = false;
  tree_->doItemsLayout();
  // The last row shown: the last one of the last section.
  QModelIndex last;
  for (QModelIndex at = filter_->index(filter_->rowCount() - 1, 0); at.isValid();) {
    last = at;
    const int below = filter_->rowCount(at);
    at = below > 0 ? filter_->index(below - 1, 0, at) : QModelIndex();
  }
  const int rows = !last.isValid() ? 0
                                   : tree_->visualRect(last).bottom() + 1 -
                                         tree_->visualRect(filter_->index(0, 0)).top();
  tree_->setFixedHeight(rows + 2 * tree_->frameWidth());
}

void ServerListPage::paste() { services_.add.importFromClipboard(); }

void ServerListPage::deleteSelected() {
  if (auto server = serverOf(tree_->currentIndex())) services_.list.deleteServer(*server);
}

void ServerListPage::dragEnterEvent(QDragEnterEvent* event) {
  if (event->mimeData()->hasUrls() || event->mimeData()->hasText()) event->acceptProposedAction();
}

void ServerListPage::dropEvent(QDropEvent* event) {
  event->acceptProposedAction();
  // After the drop has finished: a picture opens the QR panel, which waits
  // for the person.
  auto copy = std::make_shared<QMimeData>();
  for (const QString& format : event->mimeData()->formats()) copy->setData(format, event->mimeData()->data(format));
  QTimer::singleShot(0, this, [this, copy] { importDropped(*copy); });
}

bool ServerListPage::importDropped(const QMimeData& dropped) {
  // A dropped file: a picture is read for its QR code, anything else as the
  // text of a link (small files only).
  constexpr qint64 kLargestLinkFile = 1 << 20;
  bool imported = false;
  for (const QUrl& url : dropped.urls()) {
    if (!url.isLocalFile()) {
      imported |= services_.add.importLink(url.toString());
      continue;
    }
    QImage picture(url.toLocalFile());
    if (!picture.isNull()) {
      imported |= importQRCodeImage(picture);
      continue;
    }
    QFile file(url.toLocalFile());
    if (file.size() > kLargestLinkFile || !file.open(QIODevice::ReadOnly)) continue;
    imported |= services_.add.importLink(QString::fromUtf8(file.read(kLargestLinkFile)));
  }
  if (dropped.urls().isEmpty() && dropped.hasText()) imported = services_.add.importLink(dropped.text());
  return imported;
}

void ServerListPage::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  services_.list.handleAppear();
  services_.list.autoTestOnLaunchIfNeeded();
  if (services_.sections) {
    services_.sections->routing.reload();
    services_.sections->groups.reload();
  }
}

std::optional<ProxyServer> ServerListPage::serverOf(const QModelIndex& row) const {
  const ProxyServer* server = rowModel_->server(filter_->mapToSource(row));
  if (!server) return std::nullopt;
  return *server;
}

void ServerListPage::rebuild() {
  ServerListModel& list = services_.list;
  const bool empty = list.servers().empty();
  testAll_->setEnabled(list.testAllEnabled());
  // The rows follow the list on their own (ServerRowsModel); the search
  // applies here.
  filter_->setSearchText(list.searchText());
  const bool noMatch = !empty && !filter_->showsServers();
  locationCard_->setVisible(!empty);
  if (noMatch) {
    noResults_->setText(QStringLiteral("<b>%1</b><br>%2").arg(tr("No Results"), list.noResultsText().toHtmlEscaped()));
  }
  if (auto selected = list.selectedServer()) {
    QString region = QLocale().name().section(QLatin1Char('_'), 1, 1);
    locationCard_->setRoute(region.isEmpty() ? tr("You") : region, list.rowFlag(*selected),
                            ServerListModel::rowDisplayName(*selected));
    globe_->setRoute(globe::routeFor(QLocale().name(), list.rowFlag(*selected), true));
  } else {
    locationCard_->setRoute({}, {}, {});
    globe_->setRoute({});
  }

  if (rowsMoved_) fitTreeToRows();
  stack_->setCurrentIndex(empty ? 1 : noMatch ? 2 : 0);

  if (list.showingAddSheet() && !addSheet_) {
    if (list.addSheetAtProviders() && services_.sections &&
        services_.sections->destinations.has(QStringLiteral("providers"))) {
      // Asked for the providers (open/provider): their directory at once.
      list.setShowingAddSheet(false);
      services_.sections->destinations.open(QStringLiteral("providers"));
    } else {
      openAddSheet();
    }
  }
}

void ServerListPage::onItemDoubleClicked(const QModelIndex& row) {
  if (rows_->pressedOnControl()) return;  // a quick second click on a row's button
  if (row.isValid() && ServerRowsModel::kind(filter_->mapToSource(row)) == ServerRowsModel::Kind::localOnly) {
    services_.list.selectLocalOnly();
    return;
  }
  if (auto server = serverOf(row)) services_.list.connectServer(*server);
}

void ServerListPage::showMenu(const QPoint& position) {
  auto server = serverOf(tree_->indexAt(position));
  if (!server) return;
  QMenu menu(this);
  for (const auto& entry : services_.list.serverMenu(*server)) {
    if (entry.kind == ServerMenuItem::Kind::divider) {
      menu.addSeparator();
      continue;
    }
    // The send screen opens about this server when it is built.
    const bool canSend = services_.sections && services_.sections->destinations.has(QStringLiteral("nearbySend"));
    if (entry.kind == ServerMenuItem::Kind::send && !canSend) continue;
    QAction* action = menu.addAction(symbolIcon(entry.symbol, palette::textPrimary(currentScheme()), 32),
                                     entry.title);
    ProxyServer target = *server;
    ServerMenuItem::Kind kind = entry.kind;
    QObject::connect(action, &QAction::triggered, this, [this, kind, target] {
      using K = ServerMenuItem::Kind;
      switch (kind) {
        case K::connect: services_.list.connectServer(target); break;
        case K::disconnect: services_.list.disconnect(); break;
        case K::use: services_.list.useServer(target); break;
        case K::edit: openEditor(target); break;
        case K::test: services_.list.testLatency(target); break;
        case K::remove: services_.list.deleteServer(target); break;
        case K::send:
          services_.sections->destinations.open(QStringLiteral("nearbySend"), QString::fromStdString(target.id.string()));
          break;
        case K::copyLink: {
          DesktopClipboard clipboard;
          services_.list.copyLink(target, clipboard);
          break;
        }
        case K::showQR: {
          auto* sheet = new QrShareSheet(QrShareSubject::server(target), this);
          sheet->setAttribute(Qt::WA_DeleteOnClose);
          sheet->open();
          break;
        }
        case K::divider: break;
      }
    });
  }
  menu.exec(tree_->viewport()->mapToGlobal(position));
}

ServerEditorDialog* ServerListPage::openEditor(std::optional<ProxyServer> existing) {
  auto* editor = new ServerEditorDialog(std::move(existing), this, EditorServices{services_.fetcher, services_.dns, services_.files});
  editor->setAttribute(Qt::WA_DeleteOnClose);
  QObject::connect(editor, &QDialog::accepted, this, [this, editor] {
    const auto& saved = editor->savedServer();
    if (!saved) return;
    if (editor->isAdding()) {
      services_.imports.importServer(*saved, true);
    } else {
      services_.store.saveServer(*saved);
      services_.list.handleServerEdited(saved->id);
    }
  });
  editor->open();
  return editor;
}

QDialog* ServerListPage::openAddSheet() {
  QDialog* sheet = buildAddSheet();
  sheet->open();
  return sheet;
}

QDialog* ServerListPage::buildAddSheet() {
  auto* sheet = closingSheet(this, tr("Add Server"), QStringLiteral("addServerSheet"));
  sheet->setMinimumSize(420, 360);
  auto* layout = new QVBoxLayout(sheet);
  auto* heading = new QLabel(tr("Add Server"), sheet);
  heading->setFont(typography(TextStyle::headline));
  layout->addWidget(heading);
  auto method = [&](const QString& name, const QString& symbol, const QColor& colour, const QString& title) {
    auto* button = new QPushButton(symbolIcon(symbol, colour, 40), title, sheet);
    button->setObjectName(name);
    button->setIconSize(QSize(20, 20));
    button->setStyleSheet(QStringLiteral("text-align:left;padding:8px;"));
    layout->addWidget(button);
    return button;
  };
  auto* scan = method(QStringLiteral("scanQR"), QStringLiteral("qrcode.viewfinder"), info(), tr("Scan QR Code"));
  QObject::connect(scan, &QPushButton::clicked, sheet, [this, sheet] {
    sheet->close();
    importQRImage();
  });
  // Servers another computer sends over the local network.
  if (services_.sections && services_.sections->destinations.has(QStringLiteral("nearbyReceive"))) {
    auto* nearby = method(QStringLiteral("receiveNearby"), QStringLiteral("wave.3.right"), info(),
                          tr("Receive from Nearby Device"));
    QObject::connect(nearby, &QPushButton::clicked, sheet, [this, sheet] {
      sheet->close();
      services_.sections->destinations.open(QStringLiteral("nearbyReceive"));
    });
  }
  if (services_.add.clipboardHasText()) {
    auto* clip = method(QStringLiteral("importClipboard"), QStringLiteral("doc.on.clipboard.fill"), brandViolet(),
                        tr("Import from Clipboard"));
    QObject::connect(clip, &QPushButton::clicked, sheet, [this, sheet] {
      if (services_.add.importFromClipboard()) sheet->close();
    });
  }
  auto* paste = method(QStringLiteral("pasteLink"), QStringLiteral("doc.on.clipboard"), warning(), tr("Paste Link"));
  QObject::connect(paste, &QPushButton::clicked, sheet, [this, sheet] {
    auto* dialog = new PasteLinkDialog([this](const QString& link) { return services_.add.importLink(link); }, sheet);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    QObject::connect(dialog, &QDialog::accepted, sheet, &QDialog::close);
    dialog->open();
  });
  auto* manual = method(QStringLiteral("manualEntry"), QStringLiteral("square.and.pencil"), success(),
                        tr("Manual Entry"));
  QObject::connect(manual, &QPushButton::clicked, sheet, [this, sheet] {
    sheet->close();
    openEditor(std::nullopt);
  });
  // The providers this program signs in to, with their setup steps.
  if (services_.sections && services_.sections->destinations.has(QStringLiteral("providers"))) {
    auto* providers = method(QStringLiteral("supportedProviders"), QStringLiteral("list.bullet.rectangle"),
                             brandViolet(), tr("Supported Providers"));
    providers->setToolTip(QString::fromUtf8("Marzban, V2Board, Mullvad and more \u2014 with setup steps"));
    QObject::connect(providers, &QPushButton::clicked, sheet, [this, sheet] {
      sheet->close();
      services_.sections->destinations.open(QStringLiteral("providers"));
    });
  }
  auto* cloud = method(QStringLiteral("importCloud"), QStringLiteral("icloud.and.arrow.down"), info(),
                       tr("Import from Cloud"));
  cloud->setToolTip(tr("Fetch from JSON URL"));
  QObject::connect(cloud, &QPushButton::clicked, sheet, [this, sheet] {
    auto* dialog = closingSheet(sheet, tr("Import from Cloud"), QStringLiteral("cloudImportSheet"));
    auto* form = new QVBoxLayout(dialog);
    QLineEdit* url = addCloudURLField(form, tr("Cloud JSON URL"), dialog);
    auto* import = new QPushButton(tr("Import"), dialog);
    import->setObjectName(QStringLiteral("cloudImportButton"));
    import->setEnabled(false);
    QObject::connect(url, &QLineEdit::textChanged, import,
                     [import, url] { import->setEnabled(!url->text().trimmed().isEmpty()); });
    QObject::connect(import, &QPushButton::clicked, dialog, [this, sheet, url, import] {
      import->setEnabled(false);  // one import at a time
      QPointer<QDialog> alive(sheet);
      QPointer<ServerListPage> page(this);
      QPointer<QPushButton> button(import);
      services_.add.importFromCloud(url->text(), [page, alive, button](bool stored) {
        if (!page || !alive) return;
        if (stored) {
          page->services_.list.handleServersAdded();
          alive->close();
        } else if (button) {
          button->setEnabled(true);
        }
      });
    });
    form->addWidget(import);
    dialog->open();
  });
  layout->addStretch(1);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Cancel, sheet);
  QObject::connect(buttons, &QDialogButtonBox::rejected, sheet, &QDialog::reject);
  layout->addWidget(buttons);
  QObject::connect(sheet, &QDialog::finished, this, [this] { services_.list.setShowingAddSheet(false); });
  addSheet_ = sheet;
  services_.list.setShowingAddSheet(true);
  return sheet;
}

void ServerListPage::importQRImage() {
  // The panel, with the clipboard's code already read when it holds one.
  if (auto text = scanQRCode(this, tr("Scan QR Code"), evaluateScanText, services_.files, clipboardQRPicture())) {
    services_.add.importScan(*text);
  }
}

bool ServerListPage::importQRCodeImage(const QImage& image) {
  // A picture without a code is told by the import's own toast; one with a
  // code shows its verdict, and the link is stored only after "Use This".
  if (!readQRCode(image)) return services_.add.importScan(std::nullopt);
  auto text = scanQRCode(this, tr("Scan QR Code"), evaluateScanText, services_.files, image);
  return text && services_.add.importScan(*text);
}

}  // namespace vindle::app
