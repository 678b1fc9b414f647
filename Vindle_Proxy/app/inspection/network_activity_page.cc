#include "app/inspection/network_activity_page.h"

#include <QDialogButtonBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QTableView>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/inspection/row_delegates.h"
#include "app/shell/design_tokens.h"
#include "app/shell/kit_cards.h"
#include "app/shell/palette.h"
#include "app/shell/rows.h"
#include "app_models/inspection/connection_rows.h"
#include "app_models/shell/sorted_rows.h"

namespace vindle::app {

using namespace palette;

NetworkActivityPage::NetworkActivityPage(std::unique_ptr<NetworkActivityModel> model, QWidget* parent)
    : LogTablePage({.name = QStringLiteral("networkActivityPage"), .title = tr("Network Activity"),
                    .searchName = QStringLiteral("activitySearch"),
                    .searchPlaceholder = tr("Filter by domain or policy…"),
                    .trashName = QStringLiteral("activityPrune"), .trashTip = tr("Remove logs older than an hour"),
                    .tableName = QStringLiteral("activityTable"), .stretchColumn = 0,
                    .widths = {{1, 60}, {2, 80}, {3, 90}, {4, 80}, {5, 110}}},
                   parent),
      model_(std::move(model)) {
  showModel(model_->shownItems());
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
                     const auto column = ConnectionActivityRows::sortColumn(c);
                     if (!column) {  // the data column does not sort
                       QSignalBlocker block(table_->horizontalHeader());
                       table_->horizontalHeader()->setSortIndicator(
                           ConnectionActivityRows::viewColumn(model_->sortColumn()), model_->sortOrder());
                       return;
                     }
                     model_->setSort(*column, order);
                   });
  followRows([this](const QString& id) { model_->openDetail(id); }, tr("Copy Domain"),
             [this](const QString& id) -> std::optional<QString> {
               const ConnectionEntry* row = rowWithID(model_->visibleConnections(), id);
               if (!row) return std::nullopt;
               return network_activity::domainText(*row);
             });
  QObject::connect(model_.get(), &NetworkActivityModel::changed, this, &NetworkActivityPage::onChanged);
  QObject::connect(model_.get(), &NetworkActivityModel::detailChanged, this, &NetworkActivityPage::onDetailChanged);
  table_->horizontalHeader()->setSortIndicator(ConnectionActivityRows::kTime, Qt::DescendingOrder);
  onChanged();
}

// The rows follow the item model; the page keeps the empty state.
void NetworkActivityPage::onChanged() {
  const bool empty = model_->isEmpty();
  empty_->setVisible(empty);
  if (empty) placeEmpty();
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

}  // namespace vindle::app
