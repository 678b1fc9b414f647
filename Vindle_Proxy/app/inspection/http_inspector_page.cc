#include "app/inspection/http_inspector_page.h"

#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTableView>
#include <QToolButton>

#include "app/inspection/row_delegates.h"
#include "app/inspection/http_exchange_dialog.h"
#include "app/shell/design_tokens.h"
#include "app/shell/palette.h"
#include "app/shell/rows.h"
#include "app_models/shell/sorted_rows.h"

namespace vindle::app {

using namespace palette;

namespace {

QLabel* centredEmpty(QWidget* parent) {
  auto* label = new QLabel(parent);
  label->setAlignment(Qt::AlignCenter);
  label->setWordWrap(true);
  label->setObjectName(QStringLiteral("emptyState"));
  return label;
}

}  // namespace

HttpInspectorPage::HttpInspectorPage(std::unique_ptr<HttpInspectorModel> model, QWidget* parent)
    : LogTablePage({.name = QStringLiteral("httpInspectorPage"), .title = tr("HTTP Inspector"),
                    .searchName = QStringLiteral("httpSearch"), .searchPlaceholder = tr("Search URLs..."),
                    .trashName = QStringLiteral("httpClear"), .trashTip = tr("Clear captured requests"),
                    .tableName = QStringLiteral("httpTable"), .stretchColumn = 2,
                    .widths = {{0, 70}, {1, 64}, {3, 110}}, .emptyInset = spacing::l},
                   parent),
      model_(std::move(model)) {
  table_->setTextElideMode(Qt::ElideMiddle);
  showModel(model_->shownItems());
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
  QObject::connect(model_.get(), &HttpInspectorModel::changed, this, &HttpInspectorPage::onChanged);
  QObject::connect(model_.get(), &HttpInspectorModel::detailChanged, this, &HttpInspectorPage::onDetailChanged);
  table_->horizontalHeader()->setSortIndicator(int(model_->sortColumn()), model_->sortOrder());
  onChanged();
}

// The rows follow the item model; the page keeps the button and the empty state.
void HttpInspectorPage::onChanged() {
  const ColourScheme scheme = currentScheme();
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

}  // namespace vindle::app
