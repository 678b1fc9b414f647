#include "app/inspection/traffic_pages.h"

#include <QApplication>
#include <QClipboard>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFontDatabase>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QLocale>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QStandardPaths>
#include <QTableWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/platform/file_dialogs.h"
#include "app/shell/design_tokens.h"
#include "app/shell/kit_cards.h"
#include "app/shell/palette.h"
#include "app/shell/rows.h"
#include "app_models/shell/sorted_rows.h"

namespace vindle::app {

using namespace palette;

namespace {

constexpr int kIdRole = Qt::UserRole + 1;

QFont monoFont(int pixelSize) {
  QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  font.setPixelSize(pixelSize);
  return font;
}

// A table of read-only rows, sorted by the model (the header only shows the
// indicator and reports clicks).
QTableWidget* makeTable(const QStringList& titles, QWidget* parent) {
  auto* table = new QTableWidget(0, int(titles.size()), parent);
  table->setHorizontalHeaderLabels(titles);
  table->setEditTriggers(QAbstractItemView::NoEditTriggers);
  table->setSelectionBehavior(QAbstractItemView::SelectRows);
  table->setSelectionMode(QAbstractItemView::ExtendedSelection);
  table->setContextMenuPolicy(Qt::CustomContextMenu);
  table->verticalHeader()->hide();
  table->setShowGrid(false);
  table->setAlternatingRowColors(true);
  table->setWordWrap(false);
  table->horizontalHeader()->setSortIndicatorShown(true);
  table->horizontalHeader()->setSectionsClickable(true);
  table->horizontalHeader()->setHighlightSections(false);
  return table;
}

QTableWidgetItem* cell(const QString& text, const QString& id, const QColor& colour = {}, const QFont& font = {}) {
  auto* item = new QTableWidgetItem(text);
  item->setData(kIdRole, id);
  if (colour.isValid()) item->setForeground(colour);
  if (font != QFont()) item->setFont(font);
  return item;
}

// The identifiers of the selected rows, the clicked one first when it is one
// of them; else the clicked one alone.
QString firstTarget(QTableWidget* table, const QPoint& at) {
  QTableWidgetItem* clicked = table->itemAt(at);
  if (!clicked) return {};
  return clicked->data(kIdRole).toString();
}

QString timeOfDay(const QDateTime& when) { return QLocale().toString(when.toLocalTime().time(), QLocale::ShortFormat); }

QLabel* centredEmpty(QWidget* parent) {
  auto* label = new QLabel(parent);
  label->setAlignment(Qt::AlignCenter);
  label->setWordWrap(true);
  label->setObjectName(QStringLiteral("emptyState"));
  return label;
}

}  // namespace

// -- log tables ----------------------------------------------------------------------

LogTablePage::LogTablePage(const Look& look, QWidget* parent) : QWidget(parent), emptyInset_(look.emptyInset) {
  setObjectName(look.name);
  setWindowTitle(look.title);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(spacing::l, spacing::m, spacing::l, spacing::l);
  auto* bar = new QHBoxLayout;
  search_ = searchField(look.searchName, look.searchPlaceholder, this);
  bar->addWidget(search_, 1);
  trash_ = symbolButton(look.trashName, QStringLiteral("trash"), systemRed(currentScheme()), 18, this);
  trash_->setToolTip(look.trashTip);
  bar->addWidget(trash_);
  layout->addLayout(bar);
  table_ = makeTable(look.columns, this);
  table_->setObjectName(look.tableName);
  layout->addWidget(table_, 1);
  table_->horizontalHeader()->setSectionResizeMode(look.stretchColumn, QHeaderView::Stretch);
  for (const auto& [column, pixels] : look.widths) table_->setColumnWidth(column, pixels);
}

void LogTablePage::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  placeEmpty();
}

void LogTablePage::placeEmpty() {
  empty_->setGeometry(table_->viewport()->rect().adjusted(emptyInset_, emptyInset_, -emptyInset_, -emptyInset_));
}

void LogTablePage::showRows(int count, const std::function<std::vector<QTableWidgetItem*>(int i)>& cells) {
  QSignalBlocker block(table_);
  table_->setRowCount(count);
  for (int i = 0; i < count; ++i) {
    int column = 0;
    for (QTableWidgetItem* item : cells(i)) table_->setItem(i, column++, item);
  }
}

void LogTablePage::reloadWhileShown(int intervalMs, std::function<void()> load) {
  auto* timer = new QTimer(this);
  timer->setInterval(intervalMs);
  QObject::connect(timer, &QTimer::timeout, this, load);
  tickWhileShown(this, timer, std::move(load));
}

void LogTablePage::followRows(std::function<void(const QString& id)> open, const QString& copyTitle,
                              std::function<std::optional<QString>(const QString& id)> copied) {
  QObject::connect(table_, &QTableWidget::itemActivated, this,
                   [open](QTableWidgetItem* item) { open(item->data(kIdRole).toString()); });
  QObject::connect(table_, &QTableWidget::customContextMenuRequested, this,
                   [this, open, copyTitle, copied](const QPoint& at) {
                     const QString id = firstTarget(table_, at);
                     const std::optional<QString> text = copied(id);
                     if (!text) return;  // blank space, or a row gone meanwhile: no menu
                     QMenu menu(this);
                     menu.addAction(tr("Show Details"), this, [open, id] { open(id); });
                     menu.addAction(copyTitle, this, [text = *text] { QApplication::clipboard()->setText(text); });
                     menu.exec(table_->viewport()->mapToGlobal(at));
                   });
}

// -- HTTP inspector ---------------------------------------------------------------------

HttpInspectorPage::HttpInspectorPage(std::unique_ptr<HttpInspectorModel> model, QWidget* parent)
    : LogTablePage({.name = QStringLiteral("httpInspectorPage"), .title = tr("HTTP Inspector"),
                    .searchName = QStringLiteral("httpSearch"), .searchPlaceholder = tr("Search URLs..."),
                    .trashName = QStringLiteral("httpClear"), .trashTip = tr("Clear captured requests"),
                    .tableName = QStringLiteral("httpTable"),
                    .columns = {tr("Method"), tr("Status"), tr("URL"), tr("Time")},
                    .stretchColumn = 2, .widths = {{0, 70}, {1, 64}, {3, 110}}, .emptyInset = spacing::l},
                   parent),
      model_(std::move(model)) {
  table_->setTextElideMode(Qt::ElideMiddle);
  empty_ = emptyMessage_ = centredEmpty(table_->viewport());

  reloadWhileShown(HttpInspectorModel::kRefreshMs, [this] { model_->load(); });
  QObject::connect(search_, &QLineEdit::textChanged, model_.get(), &HttpInspectorModel::setSearchText);
  QObject::connect(trash_, &QToolButton::clicked, this, &HttpInspectorPage::confirmClear);
  QObject::connect(table_->horizontalHeader(), &QHeaderView::sortIndicatorChanged, this,
                   [this](int column, Qt::SortOrder order) {
                     model_->setSort(static_cast<http_inspector::Column>(column), order);
                   });
  followRows([this](const QString& id) { model_->openDetail(id); }, tr("Copy URL"),
             [this](const QString& id) -> std::optional<QString> {
               const HttpExchange* row = rowWithID(model_->visibleRequests(), id);
               if (!row) return std::nullopt;
               return row->url;
             });
  QObject::connect(model_.get(), &HttpInspectorModel::changed, this, &HttpInspectorPage::rebuild);
  QObject::connect(model_.get(), &HttpInspectorModel::detailChanged, this, &HttpInspectorPage::onDetailChanged);
  table_->horizontalHeader()->setSortIndicator(int(model_->sortColumn()), model_->sortOrder());
  rebuild();
}

void HttpInspectorPage::rebuild() {
  const ColourScheme scheme = currentScheme();
  const auto rows = model_->visibleRequests();
  const QFont bold = typography(TextStyle::captionBold);
  showRows(int(rows.size()), [&](int i) -> std::vector<QTableWidgetItem*> {
    const HttpExchange& r = *rows[std::size_t(i)];
    return {cell(r.method, r.id, logTintColour(http_inspector::methodTint(r.method), scheme), bold),
            cell(QString::number(r.statusCode), r.id, logTintColour(http_inspector::statusTint(r.statusCode), scheme),
                 monoFont(12)),
            cell(r.url, r.id), cell(timeOfDay(r.timestamp), r.id, textSecondary(scheme))};
  });
  trash_->setEnabled(model_->canClear());
  const auto empty = model_->emptyMessage();
  emptyMessage_->setVisible(empty.has_value());
  if (empty) {
    emptyMessage_->setText(*empty);
    setTextColour(emptyMessage_, textSecondary(scheme));
    placeEmpty();
  }
}

void HttpInspectorPage::onDetailChanged() {
  if (!model_->detailRequest() || detail_) return;
  detail_ = new HttpExchangeDialog(*model_->detailRequest(), this);
  detail_->setAttribute(Qt::WA_DeleteOnClose);
  QObject::connect(detail_, &QDialog::finished, model_.get(), &HttpInspectorModel::closeDetail);
  detail_->open();
}

void HttpInspectorPage::confirmClear() {
  auto* box = new QMessageBox(QMessageBox::Warning, tr("Clear captured requests?"),
                              tr("This removes the intercepted HTTP request log. This can't be undone."),
                              QMessageBox::NoButton, this);
  box->setAttribute(Qt::WA_DeleteOnClose);
  QPushButton* clear = box->addButton(tr("Clear Requests"), QMessageBox::DestructiveRole);
  box->addButton(tr("Cancel"), QMessageBox::RejectRole);
  QObject::connect(box, &QMessageBox::buttonClicked, this, [this, clear](QAbstractButton* pressed) {
    if (pressed == clear) model_->clearCaptured();
  });
  box->open();
}

HttpExchangeDialog::HttpExchangeDialog(const HttpExchange& exchange, QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("httpExchangeDetail"));
  setWindowTitle(tr("Details"));
  const http_inspector::Detail d = http_inspector::detail(exchange);
  auto* outer = new QVBoxLayout(this);
  QScrollArea* scroll = framelessScrollArea(this);
  auto* content = new QWidget(scroll);
  auto* layout = new QVBoxLayout(content);
  const ColourScheme scheme = currentScheme();
  auto heading = [&](const QString& title) {
    layout->addWidget(plainLabel(title, TextStyle::captionBold, textSecondary(scheme), content));
  };
  auto block = [&](const QString& text, const QString& name) {
    auto* view = new QPlainTextEdit(text, content);
    view->setObjectName(name);
    view->setReadOnly(true);
    view->setFont(monoFont(12));
    view->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    view->setMinimumHeight(80);
    layout->addWidget(view);
  };
  heading(tr("Overview"));
  auto* overview = new QWidget(content);
  auto* rows = new QVBoxLayout(overview);
  for (const auto& row : d.overview) rows->addWidget(new ValueRow(row.title, row.value, std::nullopt, overview));
  layout->addWidget(new Card(overview, false, content));
  heading(tr("Request Headers"));
  block(d.requestHeaders, QStringLiteral("requestHeaders"));
  if (d.requestBody) {
    heading(tr("Request Body"));
    block(*d.requestBody, QStringLiteral("requestBody"));
  }
  heading(tr("Response Headers"));
  block(d.responseHeaders, QStringLiteral("responseHeaders"));
  if (d.responseBody) {
    heading(tr("Response Body"));
    block(*d.responseBody, QStringLiteral("responseBody"));
  }
  scroll->setWidget(content);
  outer->addWidget(scroll, 1);
  auto* buttons = new QDialogButtonBox(this);
  buttons->addButton(tr("Done"), QDialogButtonBox::AcceptRole);
  QObject::connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  outer->addWidget(buttons);
  resize(560, 520);
  setMinimumSize(520, 420);
}

// -- network activity --------------------------------------------------------------------

NetworkActivityPage::NetworkActivityPage(std::unique_ptr<NetworkActivityModel> model, QWidget* parent)
    : LogTablePage({.name = QStringLiteral("networkActivityPage"), .title = tr("Network Activity"),
                    .searchName = QStringLiteral("activitySearch"),
                    .searchPlaceholder = tr("Filter by domain or policy…"),
                    .trashName = QStringLiteral("activityPrune"), .trashTip = tr("Remove logs older than an hour"),
                    .tableName = QStringLiteral("activityTable"),
                    .columns = {tr("Domain"), tr("Port"), tr("Policy"), tr("Status"), tr("Data"), tr("Time")},
                    .stretchColumn = 0, .widths = {{1, 60}, {2, 80}, {3, 90}, {4, 80}, {5, 110}}},
                   parent),
      model_(std::move(model)) {
  // The empty state: symbol, title and description, centred over the table.
  empty_ = new QWidget(table_->viewport());
  empty_->setObjectName(QStringLiteral("emptyState"));
  auto* column = new QVBoxLayout(empty_);
  column->setSpacing(12);
  column->addStretch(1);
  column->addWidget(centredSymbol(QStringLiteral("network.slash"), textSecondary(currentScheme()), 28, empty_));
  QLabel* title = plainLabel(tr("No Connections"), TextStyle::headline, palette::textPrimary(currentScheme()), empty_);
  title->setAlignment(Qt::AlignCenter);
  column->addWidget(title);
  QLabel* text = plainLabel(tr("Proxy connections will appear here as you browse."), TextStyle::subheadline,
                            textSecondary(currentScheme()), empty_);
  text->setAlignment(Qt::AlignCenter);
  text->setWordWrap(true);
  column->addWidget(text);
  column->addStretch(1);

  reloadWhileShown(NetworkActivityModel::kRefreshMs, [this] { model_->load(); });
  QObject::connect(search_, &QLineEdit::textChanged, model_.get(), &NetworkActivityModel::setSearchText);
  QObject::connect(trash_, &QToolButton::clicked, model_.get(), &NetworkActivityModel::pruneOldLogs);
  QObject::connect(table_->horizontalHeader(), &QHeaderView::sortIndicatorChanged, this,
                   [this](int c, Qt::SortOrder order) {
                     if (c == 4) {  // the data column does not sort
                       QSignalBlocker block(table_->horizontalHeader());
                       table_->horizontalHeader()->setSortIndicator(
                           model_->sortColumn() == network_activity::Column::time ? 5 : int(model_->sortColumn()),
                           model_->sortOrder());
                       return;
                     }
                     model_->setSort(c == 5 ? network_activity::Column::time : static_cast<network_activity::Column>(c),
                                     order);
                   });
  followRows([this](const QString& id) { model_->openDetail(id); }, tr("Copy Domain"),
             [this](const QString& id) -> std::optional<QString> {
               const ConnectionEntry* row = rowWithID(model_->visibleConnections(), id);
               if (!row) return std::nullopt;
               return network_activity::domainText(*row);
             });
  QObject::connect(model_.get(), &NetworkActivityModel::changed, this, &NetworkActivityPage::rebuild);
  QObject::connect(model_.get(), &NetworkActivityModel::detailChanged, this, &NetworkActivityPage::onDetailChanged);
  table_->horizontalHeader()->setSortIndicator(5, Qt::DescendingOrder);
  rebuild();
}

void NetworkActivityPage::rebuild() {
  const ColourScheme scheme = currentScheme();
  const auto rows = model_->visibleConnections();
  showRows(int(rows.size()), [&](int i) -> std::vector<QTableWidgetItem*> {
    const ConnectionEntry& r = *rows[std::size_t(i)];
    return {cell(network_activity::domainText(r), r.id), cell(QString::number(r.port), r.id, {}, monoFont(12)),
            cell(r.policy.toUpper(), r.id, logTintColour(network_activity::policyTint(r.policy), scheme),
                 typography(TextStyle::captionBold)),
            cell(r.status, r.id),
            cell(logs::formattedBytes(r.bytesUp + r.bytesDown), r.id, textSecondary(scheme), monoFont(12)),
            cell(QLocale().toString(r.timestamp.toLocalTime().time(), QLocale::LongFormat), r.id,
                 textSecondary(scheme))};
  });
  empty_->setVisible(rows.empty());
  if (rows.empty()) placeEmpty();
}

void NetworkActivityPage::onDetailChanged() {
  if (!model_->detailLog() || detail_) return;
  auto* dialog = closingSheet(this, tr("Connection Detail"), QStringLiteral("connectionDetail"));
  auto* layout = new QVBoxLayout(dialog);
  QString section;
  QVBoxLayout* rows = nullptr;
  for (const auto& row : network_activity::detail(*model_->detailLog())) {
    if (row.section != section) {
      section = row.section;
      layout->addWidget(plainLabel(section, TextStyle::captionBold, textSecondary(currentScheme()), dialog));
      auto* card = new QWidget(dialog);
      rows = new QVBoxLayout(card);
      layout->addWidget(new Card(card, false, dialog));
    }
    rows->addWidget(new ValueRow(row.title, row.value, std::nullopt, rows->parentWidget()));
  }
  auto* buttons = new QDialogButtonBox(dialog);
  buttons->addButton(tr("Done"), QDialogButtonBox::AcceptRole);
  QObject::connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
  layout->addWidget(buttons);
  dialog->setMinimumSize(420, 360);
  detail_ = dialog;
  QObject::connect(dialog, &QDialog::finished, model_.get(), &NetworkActivityModel::closeDetail);
  dialog->open();
}

// -- privacy dashboard -------------------------------------------------------------------

PrivacyDashboardPage::PrivacyDashboardPage(std::unique_ptr<PrivacyDashboardModel> model, QWidget* parent)
    : SectionedPage(QStringLiteral("privacyDashboardPage"), parent), model_(std::move(model)) {
  setWindowTitle(tr("Privacy Dashboard"));
  followModel(this, *model_, &PrivacyDashboardPage::rebuild, &PrivacyDashboardModel::refresh);
}

void PrivacyDashboardPage::rebuild() {
  clearSections();
  const ColourScheme scheme = currentScheme();
  QVBoxLayout* figures = addSection(model_->header(), model_->footer());
  auto* row = new QWidget(this);
  auto* h = new QHBoxLayout(row);
  h->setSpacing(12);
  h->setContentsMargins(0, 4, 0, 4);
  auto tile = [&](const QString& symbol, const QColor& colour, const QString& value, const QString& label,
                  const QString& name) {
    auto* t = new QWidget(row);
    t->setObjectName(name);
    auto* v = new QVBoxLayout(t);
    v->setSpacing(4);
    v->addWidget(centredSymbol(symbol, colour, 28, t));
    QLabel* number = plainLabel(value, TextStyle::title, palette::textPrimary(scheme), t);
    QFont f = number->font();
    f.setBold(true);
    number->setFont(f);
    number->setAlignment(Qt::AlignCenter);
    v->addWidget(number);
    QLabel* caption = plainLabel(label, TextStyle::caption, textSecondary(scheme), t);
    caption->setAlignment(Qt::AlignCenter);
    caption->setWordWrap(true);
    v->addWidget(caption);
    h->addWidget(t, 1);
  };
  tile(QStringLiteral("hand.raised"), QColor(255, 45, 85), model_->blockedValue(), tr("Trackers & ads blocked"),
       QStringLiteral("blockedTile"));
  auto* divider = new QFrame(row);
  divider->setFrameShape(QFrame::VLine);
  h->addWidget(divider);
  tile(QStringLiteral("lock.shield"), success(), model_->encryptedValue(), tr("DNS encrypted"),
       QStringLiteral("encryptedTile"));
  figures->addWidget(row);

  QVBoxLayout* privacy = addSection(tr("Your privacy"));
  auto labelled = [&](const QString& symbol, const QColor& colour, const QString& title, const QString& detail) {
    auto* r = new QWidget(this);
    auto* rh = new QHBoxLayout(r);
    rh->setContentsMargins(0, 2, 0, 2);
    auto* icon = new QLabel(r);
    icon->setPixmap(symbolIcon(symbol, colour, 22).pixmap(22, 22));
    icon->setAlignment(Qt::AlignTop);
    rh->addWidget(icon);
    auto* text = new QVBoxLayout;
    text->setSpacing(2);
    QLabel* t = plainLabel(title, TextStyle::subheadline, palette::textPrimary(scheme), r);
    setDemiBold(t);
    text->addWidget(t);
    text->addWidget(secondaryText(detail, r));
    rh->addLayout(text, 1);
    privacy->addWidget(r);
  };
  labelled(QStringLiteral("checkmark.shield"), success(), tr("No activity logs leave your device"),
           tr("Diagnostics stay local and are never uploaded to our servers. We keep no record of the sites you "
              "visit."));
  labelled(QStringLiteral("lock.shield"), brandBlue(), tr("Encrypted DNS"),
           tr("Enable Smart DNS to resolve more lookups over DoH and raise your encrypted share."));

  QVBoxLayout* reset = addSection();
  auto* action = new ActionRow(tr("Reset statistics"), QStringLiteral("arrow.counterclockwise"), true, this);
  action->setObjectName(QStringLiteral("resetStatistics"));
  QObject::connect(action, &ActionRow::activated, model_.get(), &PrivacyDashboardModel::resetStatistics);
  reset->addWidget(action);
}

// -- HTTPS decryption editor ---------------------------------------------------------------

HttpsDecryptionPage::HttpsDecryptionPage(std::unique_ptr<HttpsDecryptionModel> model, QWidget* parent)
    : SectionedPage(QStringLiteral("httpsDecryptionPage"), parent), model_(std::move(model)) {
  setWindowTitle(tr("HTTPS Decryption"));
  followModel(this, *model_, &HttpsDecryptionPage::rebuild);
}

void HttpsDecryptionPage::chooseExportPath() {
  auto* dialog = new QFileDialog(this, tr("Save Vindle Proxy Root Certificate"), fileDialogStartFolder(),
                                 tr("Certificates (*.cer)"));
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->setAcceptMode(QFileDialog::AcceptSave);
  dialog->setDefaultSuffix(QStringLiteral("cer"));
  dialog->selectFile(QString::fromLatin1(HttpsDecryptionModel::kSuggestedFileName));
  dialog->setLabelText(QFileDialog::Accept, tr("Save"));
  QObject::connect(dialog, &QFileDialog::fileSelected, dialog, [](const QString& path) { fileDialogChose(path); });
  QObject::connect(dialog, &QFileDialog::fileSelected, model_.get(), &HttpsDecryptionModel::exportRoot);
  dialog->open();
}

void HttpsDecryptionPage::rebuild() {
  clearSections();
  const ColourScheme scheme = currentScheme();
  const HttpsDecryptionRecord& record = model_->record();

  QVBoxLayout* top = addSection({}, tr("Enable MitM proxying to decrypt HTTPS traffic for selected hostnames. This "
                                       "allows advanced URL rewriting and filtering."));
  auto* switchRow = new QWidget(this);
  auto* sh = bareLine(switchRow);
  auto* toggle = new ToggleRow(tr("HTTPS Decryption"), record.enabled, std::nullopt, switchRow);
  toggle->setObjectName(QStringLiteral("decryptionSwitch"));
  QObject::connect(toggle, &ToggleRow::toggled, model_.get(), &HttpsDecryptionModel::setEnabled);
  sh->addWidget(toggle, 1);
  sh->addWidget(new HelpButton(
      tr("HTTPS Decryption (MitM)"),
      tr("Man-in-the-Middle proxying decrypts HTTPS traffic so the app can inspect, modify, or block requests to "
         "specific domains. This is an advanced feature used for ad-blocking at the HTTPS level, debugging APIs, or "
         "rewriting responses.\n\nRequires installing and trusting a local Root CA certificate. Only traffic to "
         "domains you specify will be decrypted — all other HTTPS traffic passes through untouched."),
      switchRow));
  top->addWidget(switchRow);

  QVBoxLayout* root = addSection(
      tr("ROOT CERTIFICATE"),
      tr("Export Root CA Certificate… saves VindleProxyRootCA.cer. To trust it on this computer, choose Trust "
         "System-Wide (asks for an administrator password; programs that use the system's certificate store, such "
         "as curl, trust it then) and Trust in Browsers (Firefox and Chromium keep their own certificate databases). "
         "From a terminal: vindleproxy ca export --pem root.pem, then pkexec vindleproxy ca trust --from "
         "root.pem.\n\nTo remove it later, choose Remove System Trust, or run pkexec vindleproxy ca untrust."));
  auto addAction = [&](const QString& title, const QString& symbol, const QString& name, bool destructive,
                       auto slot) {
    auto* row = new ActionRow(title, symbol, destructive, this);
    row->setObjectName(name);
    QObject::connect(row, &ActionRow::activated, this, slot);
    root->addWidget(row);
  };
  addAction(tr("Export Root CA Certificate…"), QStringLiteral("square.and.arrow.down"), QStringLiteral("exportRoot"),
            false, [this] { chooseExportPath(); });
  if (const auto& error = model_->errorMessage()) {
    QLabel* e = plainLabel(*error, TextStyle::caption, systemRed(scheme), this);
    e->setObjectName(QStringLiteral("exportError"));
    e->setWordWrap(true);
    root->addWidget(e);
  }
  addAction(tr("Trust System-Wide"), QStringLiteral("checkmark.shield"), QStringLiteral("trustSystem"), false,
            [this] { model_->trustInSystem(); });
  addAction(tr("Trust in Browsers"), QStringLiteral("lock.shield"), QStringLiteral("trustBrowsers"), false,
            [this] { model_->trustInBrowsers(); });
  addAction(tr("Remove System Trust"), QStringLiteral("trash"), QStringLiteral("untrustSystem"), true,
            [this] { model_->untrustInSystem(); });
  if (const auto& message = model_->trustMessage()) {
    QLabel* m = plainLabel(*message, TextStyle::caption, model_->trustFailed() ? systemRed(scheme) : success(), this);
    m->setObjectName(QStringLiteral("trustMessage"));
    m->setWordWrap(true);
    root->addWidget(m);
  }

  if (!record.enabled) return;
  QVBoxLayout* hosts = addSection(tr("HOSTNAMES TO DECRYPT"));
  auto* list = new QListWidget(this);
  list->setObjectName(QStringLiteral("hostnameList"));
  list->setSelectionMode(QAbstractItemView::ExtendedSelection);
  list->addItems(record.hostnames);
  list->setFixedHeight(std::max(32, std::min(int(record.hostnames.size()), 8) * 26 + 6));
  list->setVisible(!record.hostnames.isEmpty());
  list->setContextMenuPolicy(Qt::CustomContextMenu);
  auto removeSelected = [this, list] {
    QList<int> rows;
    for (QListWidgetItem* item : list->selectedItems()) rows << list->row(item);
    if (!rows.isEmpty()) model_->deleteHostnames(rows);
  };
  QObject::connect(list, &QListWidget::customContextMenuRequested, this, [this, list, removeSelected](const QPoint& at) {
    if (!list->itemAt(at)) return;
    QMenu menu(this);
    menu.addAction(tr("Delete"), this, removeSelected);
    menu.exec(list->viewport()->mapToGlobal(at));
  });
  auto* del = new QAction(list);
  del->setShortcut(QKeySequence::Delete);
  del->setShortcutContext(Qt::WidgetShortcut);
  QObject::connect(del, &QAction::triggered, this, removeSelected);
  list->addAction(del);
  hosts->addWidget(list);
  auto* entry = new QWidget(this);
  auto* eh = bareLine(entry);
  auto* field = new QLineEdit(model_->newHostname(), entry);
  field->setObjectName(QStringLiteral("newHostname"));
  field->setPlaceholderText(tr("example.com or *.example.com"));
  auto* add = new QPushButton(tr("Add"), entry);
  add->setObjectName(QStringLiteral("addHostname"));
  add->setEnabled(model_->canAdd());
  eh->addWidget(field, 1);
  eh->addWidget(add);
  hosts->addWidget(entry);
  QLabel* invalid = plainLabel(model_->validationError().value_or(QString()), TextStyle::caption, systemRed(scheme), this);
  invalid->setObjectName(QStringLiteral("hostnameError"));
  invalid->setVisible(model_->validationError().has_value());
  hosts->addWidget(invalid);
  // Typing updates the button and the message in place: a rebuild would take
  // the field away from under the cursor.
  QObject::connect(field, &QLineEdit::textEdited, this, [this, add, invalid](const QString& text) {
    QSignalBlocker quiet(model_.get());
    model_->setNewHostname(text);
    add->setEnabled(model_->canAdd());
    invalid->hide();
  });
  QObject::connect(add, &QPushButton::clicked, model_.get(), &HttpsDecryptionModel::addHostname);
  // Return in the field adds, as the button does.
  QObject::connect(field, &QLineEdit::returnPressed, add, [add] {
    if (add->isEnabled()) add->click();
  });
  if (model_->validationError()) field->setFocus();
}

}  // namespace vindle::app
