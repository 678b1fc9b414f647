#include "app/servers/server_list_page.h"

#include <memory>

#include <QApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QMimeData>
#include <QClipboard>
#include <QDialogButtonBox>
#include <QFileDialog>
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
#include <QTreeWidget>
#include <QVBoxLayout>

#include "app/shell/design_tokens.h"
#include "app/shell/destinations.h"
#include "app/inspection/globe_view.h"
#include "app/servers/group_pages.h"
#include "app/shell/palette.h"
#include "app/servers/qr_reader.h"
#include "app/servers/qr_scan_panel.h"
#include "app/platform/platform.h"
#include "app/servers/qr_share_sheet.h"
#include "app/routing/routing_pages.h"
#include "app/shell/rows.h"
#include "app/servers/server_editor_dialog.h"

namespace vindle::app {

namespace {

using namespace palette;

enum Role { kKind = Qt::UserRole + 1, kServerId, kCount };
enum Kind { kSection = 1, kLocalOnly, kServerRow };

QString q(const std::string& text) { return QString::fromStdString(text); }

QColor bandColour(LatencyBand band, ColourScheme scheme) {
  switch (band) {
    case LatencyBand::good: return success();
    case LatencyBand::fair: return warning();
    case LatencyBand::poor:
    case LatencyBand::offline: return systemRed(scheme);
    case LatencyBand::none: break;
  }
  return {};
}

// The trailing controls of a server row inside its rounded area `r`, right
// to left: the actions menu, the default mark, the re-test button (none
// while a test runs). Each button takes clicks over 44 points.
struct RowControls {
  QRectF actions, mark, retest;
  qreal right;  // where the latency badge ends
};

RowControls rowControls(const QRectF& r, bool isDefault, bool testing) {
  RowControls controls;
  controls.actions = QRectF(r.right() - 44, r.center().y() - 22, 44, 44);
  qreal right = controls.actions.left();
  if (isDefault) {
    controls.mark = QRectF(right - 28, r.center().y() - 11, 22, 22);
    right -= 30;
  }
  if (!testing) {
    controls.retest = QRectF(right - 44, r.center().y() - 22, 44, 44);
    right = controls.retest.left();
  }
  controls.right = right;
  return controls;
}

}  // namespace

// Paints section headers, the "Local Only" row and server rows, and takes
// the clicks on a row's re-test and actions buttons.
class RowDelegate final : public QStyledItemDelegate {
 public:
  // `control`: a server row's re-test (`actions` false) or actions button was
  // clicked at `at` (viewport coordinates).
  using ControlClicked = std::function<void(const ProxyServer& server, bool actions, const QPoint& at)>;
  RowDelegate(ServerListModel& list, std::function<std::optional<ProxyServer>(const QString&)> find,
              ControlClicked control, QObject* parent)
      : QStyledItemDelegate(parent), list_(list), find_(std::move(find)), control_(std::move(control)) {}

  // Whether the last press was on a row's button (its double click then
  // does not connect).
  bool pressedOnControl() const { return pressedOnControl_; }

  bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                   const QModelIndex& index) override {
    const QEvent::Type type = event->type();
    if (type != QEvent::MouseButtonPress && type != QEvent::MouseButtonRelease &&
        type != QEvent::MouseButtonDblClick) {
      return QStyledItemDelegate::editorEvent(event, model, option, index);
    }
    const auto* mouse = static_cast<QMouseEvent*>(event);
    std::optional<ProxyServer> server;
    if (index.data(kKind).toInt() == kServerRow) server = find_(index.data(kServerId).toString());
    if (!server) {
      if (type != QEvent::MouseButtonRelease) pressedOnControl_ = false;
      return QStyledItemDelegate::editorEvent(event, model, option, index);
    }
    const RowControls controls = rowControls(QRectF(option.rect).adjusted(8, 2, -8, -2), list_.isDefault(server->id),
                                             list_.isTesting(server->id));
    const QPointF at = mouse->position();
    const bool onActions = controls.actions.contains(at);
    const bool onRetest = !controls.retest.isEmpty() && controls.retest.contains(at);
    if (type != QEvent::MouseButtonRelease) pressedOnControl_ = onActions || onRetest;
    if (!onActions && !onRetest) return QStyledItemDelegate::editorEvent(event, model, option, index);
    if (type == QEvent::MouseButtonRelease && mouse->button() == Qt::LeftButton) {
      control_(*server, onActions, at.toPoint());
    }
    return true;
  }

  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    int kind = index.data(kKind).toInt();
    return {option.rect.width(), kind == kSection ? 30 : 54};
  }

  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    const ColourScheme scheme = currentScheme();
    const int kind = index.data(kKind).toInt();
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    QRectF r = option.rect.adjusted(8, 2, -8, -2);
    if (kind != kSection && (option.state & QStyle::State_Selected)) {
      painter->setPen(Qt::NoPen);
      painter->setBrush(withAlpha(brandPrimary(scheme), 0.10));
      painter->drawRoundedRect(r, 8, 8);
    }
    painter->setPen(palette::textPrimary(scheme));
    if (kind == kSection) {
      painter->setFont(typography(TextStyle::captionBold));
      painter->setPen(textSecondary(scheme));
      painter->drawText(r.adjusted(4, 0, 0, 0), Qt::AlignLeft | Qt::AlignBottom, index.data(Qt::DisplayRole).toString());
      QString count = index.data(kCount).toString();
      if (!count.isEmpty()) painter->drawText(r, Qt::AlignRight | Qt::AlignBottom, count);
    } else if (kind == kLocalOnly) {
      QRectF icon(r.left() + 4, r.center().y() - 16, 32, 32);
      painter->setPen(Qt::NoPen);
      painter->setBrush(withAlpha(brandPrimary(scheme), 0.10));
      painter->drawEllipse(icon);
      symbolIcon(QStringLiteral("shield.checkered"), brandPrimary(scheme), 40).paint(painter, icon.adjusted(7, 7, -7, -7).toRect());
      QRectF text = r.adjusted(48, 6, -40, -6);
      painter->setPen(palette::textPrimary(scheme));
      painter->setFont(typography(TextStyle::body));
      painter->drawText(text, Qt::AlignLeft | Qt::AlignTop, QObject::tr("Local Only"));
      painter->setFont(typography(TextStyle::caption));
      painter->setPen(textSecondary(scheme));
      painter->drawText(text, Qt::AlignLeft | Qt::AlignBottom,
                        QObject::tr("Ad-Block & DNS only \u2014 no proxy server"));
      if (!list_.defaultServerId()) {
        symbolIcon(QStringLiteral("checkmark.circle.fill"), success(), 40)
            .paint(painter, QRect(int(r.right()) - 30, int(r.center().y()) - 11, 22, 22));
      }
    } else if (auto server = find_(index.data(kServerId).toString())) {
      QRectF flag(r.left(), r.top(), 36, r.height());
      QFont flagFont = typography(TextStyle::title);
      painter->setFont(flagFont);
      painter->drawText(flag, Qt::AlignCenter, list_.rowFlag(*server));
      const bool testing = list_.isTesting(server->id);
      const RowControls controls = rowControls(r, list_.isDefault(server->id), testing);
      symbolIcon(QStringLiteral("ellipsis.circle"), brandPrimary(scheme), 40)
          .paint(painter, centredSquare(controls.actions, 22));
      if (list_.isDefault(server->id)) {
        bool connected = list_.isConnected(server->id);
        QIcon mark = connected ? symbolIcon(QStringLiteral("bolt.horizontal.circle.fill"), success(), 40)
                               : symbolIcon(QStringLiteral("checkmark.circle.fill"), brandPrimary(scheme), 40);
        mark.paint(painter, controls.mark.toRect());
      }
      if (!testing) {
        const QRectF circle = centredSquare(controls.retest, 28);
        painter->setPen(Qt::NoPen);
        painter->setBrush(withAlpha(brandPrimary(scheme), 0.12));
        painter->drawEllipse(circle);
        symbolIcon(QStringLiteral("arrow.triangle.2.circlepath"), brandPrimary(scheme), 32)
            .paint(painter, centredSquare(controls.retest, 16));
      }
      qreal right = controls.right;
      QString badge;
      QColor badgeColour;
      if (testing) {
        badge = QObject::tr("Testing\u2026");
        badgeColour = textSecondary(scheme);
      } else {
        auto latency = list_.rowLatency(*server);
        LatencyBand band = ServerListModel::latencyBand(latency);
        if (band == LatencyBand::offline) badge = QObject::tr("Offline");
        else if (band != LatencyBand::none) badge = ServerListModel::latencyText(*latency);
        badgeColour = bandColour(band, scheme);
      }
      if (!badge.isEmpty()) {
        QFont font = typography(TextStyle::captionBold);
        painter->setFont(font);
        int width = QFontMetrics(font).horizontalAdvance(badge) + 16;
        QRectF pill(right - width, r.center().y() - 10, width, 20);
        painter->setPen(Qt::NoPen);
        painter->setBrush(withAlpha(badgeColour, 0.12));
        painter->drawRoundedRect(pill, 10, 10);
        painter->setPen(badgeColour);
        painter->drawText(pill, Qt::AlignCenter, badge);
        right = pill.left() - 8;
      }
      QRectF text(flag.right() + 8, r.top() + 6, right - flag.right() - 12, r.height() - 12);
      painter->setPen(palette::textPrimary(scheme));
      QFont headline = typography(TextStyle::headline);
      painter->setFont(headline);
      painter->drawText(text, Qt::AlignLeft | Qt::AlignTop,
                        QFontMetrics(headline).elidedText(ServerListModel::rowDisplayName(*server), Qt::ElideRight,
                                                          int(text.width())));
      QFont detail = typography(TextStyle::caption);
      painter->setFont(detail);
      painter->setPen(textSecondary(scheme));
      painter->drawText(text, Qt::AlignLeft | Qt::AlignBottom,
                        QFontMetrics(detail).elidedText(ServerListModel::detailLine(*server), Qt::ElideMiddle,
                                                        int(text.width())));
    }
    painter->restore();
  }

 private:
  static QRect centredSquare(const QRectF& frame, int side) {
    return QRect(int(frame.center().x()) - side / 2, int(frame.center().y()) - side / 2, side, side);
  }

  ServerListModel& list_;
  std::function<std::optional<ProxyServer>(const QString&)> find_;
  ControlClicked control_;
  bool pressedOnControl_ = false;
};

namespace {

// A child that lets its owner paint it (in the owner's coordinates).
class PaintedOverlay final : public QWidget {
 public:
  PaintedOverlay(QWidget* parent, std::function<void(QPainter&)> paint) : QWidget(parent), paint_(std::move(paint)) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.translate(-pos());
    paint_(painter);
  }

 private:
  std::function<void(QPainter&)> paint_;
};

}  // namespace

LocationCard::LocationCard(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("locationCard"));
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  setFixedHeight(kTallest);
  globe_ = new GlobeView(this);
  globe_->setMinimumSize(kShortest, kShortest);  // as short as the card may be
  capsule_ = new PaintedOverlay(this, [this](QPainter& painter) { paintCapsule(painter); });
  capsule_->setObjectName(QStringLiteral("locationHeader"));
}

void LocationCard::placeCapsule() {
  const QRectF capsule = capsuleRect();
  capsule_->setVisible(!capsule.isEmpty());
  capsule_->setGeometry(capsule.adjusted(-1, -1, 1, 1).toAlignedRect());
  capsule_->update();
}

void LocationCard::setRoute(const QString& region, const QString& flag, const QString& name) {
  region_ = region;
  flag_ = flag;
  name_ = name;
  const QString route = region.isEmpty() ? QString() : QStringLiteral("%1 \u2192 %2 %3").arg(region, flag, name);
  setAccessibleName(route);
  capsule_->setAccessibleName(route);
  placeCapsule();
}

void LocationCard::setCardHeight(int height) {
  setFixedHeight(std::clamp(height, kShortest, kTallest));
}

void LocationCard::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  const int side = height();
  globe_->setGeometry((width() - side) / 2, 0, side, side);
  placeCapsule();
}

QFont LocationCard::capsuleFont() const {
  QFont font = typography(TextStyle::caption);
  font.setWeight(QFont::Medium);
  return font;
}

QRectF LocationCard::capsuleRect() const {
  if (region_.isEmpty()) return {};
  const QFontMetricsF metrics(capsuleFont());
  const qreal symbol = metrics.height() * 0.8;
  const qreal content = symbol + 6 + metrics.horizontalAdvance(region_) + 6 + symbol + 6 +
                        metrics.horizontalAdvance(flag_) + 6 + metrics.horizontalAdvance(name_);
  const qreal h = metrics.height() + 12;
  const qreal w = std::min(content + 24, qreal(width()) - 28);
  return QRectF(14, height() - 14 - h, std::max<qreal>(0, w), h);
}

void LocationCard::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const ColourScheme scheme = currentScheme();
  const QRectF card = QRectF(rect());
  QPainterPath clip;
  clip.addRoundedRect(card, 20, 20);
  painter.setClipPath(clip);
  QRadialGradient glow(card.center(), 240);
  glow.setColorAt(0, withAlpha(brandPrimary(scheme), 0.18));
  glow.setColorAt(10.0 / 240, withAlpha(brandPrimary(scheme), 0.18));
  glow.setColorAt(1, withAlpha(brandPrimary(scheme), 0));
  painter.fillRect(card, glow);
}

// Painted by a child over the globe.
void LocationCard::paintCapsule(QPainter& painter) const {
  const QRectF capsule = capsuleRect();
  if (capsule.isEmpty()) return;
  const QPalette& colours = palette();
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(QPen(withAlpha(colours.color(QPalette::Text), 0.10), 1));
  painter.setBrush(withAlpha(colours.color(QPalette::Base), 0.85));
  painter.drawRoundedRect(capsule, capsule.height() / 2, capsule.height() / 2);
  const QFont font = capsuleFont();
  const QFontMetricsF metrics(font);
  const QColor text = colours.color(QPalette::Text);
  const qreal symbol = metrics.height() * 0.8;
  qreal x = capsule.left() + 12;
  const qreal right = capsule.right() - 12;
  const qreal middle = capsule.center().y();
  auto icon = [&](const char* name) {
    symbolIcon(QString::fromLatin1(name), text, 32)
        .paint(&painter, QRectF(x, middle - symbol / 2, symbol, symbol).toRect());
    x += symbol + 6;
  };
  auto word = [&](const QString& value, bool last) {
    const qreal room = std::max<qreal>(0, right - x);
    const QString shown = last ? metrics.elidedText(value, Qt::ElideRight, room) : value;
    painter.drawText(QRectF(x, capsule.top(), room, capsule.height()), Qt::AlignLeft | Qt::AlignVCenter, shown);
    x += metrics.horizontalAdvance(shown) + 6;
  };
  painter.setFont(font);
  painter.setPen(text);
  icon("location.fill");
  word(region_, false);
  icon("arrow.right");
  word(flag_, false);
  word(name_, true);
}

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
  tree_ = new QTreeWidget(stack_);
  tree_->setObjectName(QStringLiteral("serverTree"));
  tree_->setHeaderHidden(true);
  tree_->setRootIsDecorated(false);
  tree_->setIndentation(0);
  tree_->setFrameShape(QFrame::NoFrame);
  tree_->setUniformRowHeights(false);
  // As tall as its rows (set as they change): the page scrolls, not the list.
  tree_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // Rows are painted to the list's width: never a sideways scroll.
  tree_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  tree_->header()->setStretchLastSection(true);
  tree_->setSelectionMode(QAbstractItemView::SingleSelection);
  tree_->setContextMenuPolicy(Qt::CustomContextMenu);
  rows_ = new RowDelegate(
      services_.list,
      [this](const QString& id) -> std::optional<ProxyServer> {
        for (const auto& server : services_.list.servers()) {
          if (q(server.id.string()) == id) return server;
        }
        return std::nullopt;
      },
      [this](const ProxyServer& server, bool actions, const QPoint& at) {
        if (actions) showMenu(at);
        else services_.list.testLatency(server);
      },
      tree_);
  tree_->setItemDelegate(rows_);
  QObject::connect(tree_, &QTreeWidget::itemDoubleClicked, this, &ServerListPage::onItemDoubleClicked);
  QObject::connect(tree_, &QTreeWidget::customContextMenuRequested, this, &ServerListPage::showMenu);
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
  QObject::connect(tree_, &QTreeWidget::currentItemChanged, this, [this](QTreeWidgetItem* item) {
    if (!item) return;
    const QRect row = tree_->visualItemRect(item);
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
  onList(QKeySequence(Qt::Key_Return), [this] { onItemDoubleClicked(tree_->currentItem()); });
  onList(QKeySequence(Qt::Key_Enter), [this] { onItemDoubleClicked(tree_->currentItem()); });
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
  tree_->doItemsLayout();
  const int count = tree_->topLevelItemCount();
  const int rows = count == 0 ? 0
                              : tree_->visualItemRect(tree_->topLevelItem(count - 1)).bottom() + 1 -
                                    tree_->visualItemRect(tree_->topLevelItem(0)).top();
  tree_->setFixedHeight(rows + 2 * tree_->frameWidth());
}

void ServerListPage::paste() { services_.add.importFromClipboard(); }

void ServerListPage::deleteSelected() {
  if (auto server = serverOf(tree_->currentItem())) services_.list.deleteServer(*server);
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

std::optional<ProxyServer> ServerListPage::serverOf(QTreeWidgetItem* item) const {
  if (!item || item->data(0, kKind).toInt() != kServerRow) return std::nullopt;
  QString id = item->data(0, kServerId).toString();
  for (const auto& server : services_.list.servers()) {
    if (q(server.id.string()) == id) return server;
  }
  return std::nullopt;
}

void ServerListPage::rebuild() {
  ServerListModel& list = services_.list;
  const bool empty = list.servers().empty();
  testAll_->setEnabled(list.testAllEnabled());
  auto sections = list.sections();
  const bool noMatch = !empty && sections.empty();
  locationCard_->setVisible(!empty);
  if (noMatch) {
    noResults_->setText(QStringLiteral("<b>%1</b><br>%2").arg(tr("No Results"), list.noResultsText().toHtmlEscaped()));
  }
  if (auto selected = list.selectedServer()) {
    QString region = QLocale().name().section(QLatin1Char('_'), 1, 1);
    locationCard_->setRoute(region.isEmpty() ? QStringLiteral("You") : region, list.rowFlag(*selected),
                            ServerListModel::rowDisplayName(*selected));
    globe_->setRoute(globe::routeFor(QLocale().name(), list.rowFlag(*selected), true));
  } else {
    locationCard_->setRoute({}, {}, {});
    globe_->setRoute({});
  }

  QString current;
  if (auto* item = tree_->currentItem()) current = item->data(0, kServerId).toString();
  tree_->setUpdatesEnabled(false);
  tree_->clear();
  auto* mode = new QTreeWidgetItem(tree_, QStringList{tr("Mode")});
  mode->setData(0, kKind, kSection);
  mode->setFlags(Qt::ItemIsEnabled);
  auto* local = new QTreeWidgetItem(tree_);
  local->setData(0, kKind, kLocalOnly);
  local->setData(0, Qt::AccessibleTextRole, tr("Local Only"));
  for (const auto& section : sections) {
    auto* head = new QTreeWidgetItem(tree_, QStringList{section.title});
    head->setData(0, kKind, kSection);
    head->setData(0, kCount, QString::number(section.servers.size()));
    head->setFlags(Qt::ItemIsEnabled);
    for (const auto& server : section.servers) {
      auto* row = new QTreeWidgetItem(tree_);
      QString id = q(server.id.string());
      row->setData(0, kKind, kServerRow);
      row->setData(0, kServerId, id);
      row->setData(0, Qt::AccessibleTextRole, list.accessibilitySummary(server));
      if (id == current) tree_->setCurrentItem(row);
    }
  }
  tree_->setUpdatesEnabled(true);
  fitTreeToRows();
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

void ServerListPage::onItemDoubleClicked(QTreeWidgetItem* item) {
  if (rows_->pressedOnControl()) return;  // a quick second click on a row's button
  if (item && item->data(0, kKind).toInt() == kLocalOnly) {
    services_.list.selectLocalOnly();
    return;
  }
  if (auto server = serverOf(item)) services_.list.connectServer(*server);
}

void ServerListPage::showMenu(const QPoint& position) {
  auto server = serverOf(tree_->itemAt(position));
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
                                     tr(entry.title.toUtf8().constData()));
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
  auto* editor = new ServerEditorDialog(std::move(existing), this, EditorServices{services_.fetcher, services_.dns});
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
  if (auto text = scanQRCode(this, tr("Scan QR Code"), evaluateScanText, clipboardQRPicture())) {
    services_.add.importScan(*text);
  }
}

bool ServerListPage::importQRCodeImage(const QImage& image) {
  // A picture without a code is told by the import's own toast; one with a
  // code shows its verdict, and the link is stored only after "Use This".
  if (!readQRCode(image)) return services_.add.importScan(std::nullopt);
  auto text = scanQRCode(this, tr("Scan QR Code"), evaluateScanText, image);
  return text && services_.add.importScan(*text);
}

}  // namespace vindle::app
