#include "app/inspection/log_category_page.h"

#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

#include "app/inspection/log_inspector_dialog.h"
#include "app/inspection/row_delegates.h"
#include "app/shell/design_tokens.h"
#include "app/shell/palette.h"
#include "app/shell/rows.h"

namespace vindle::app {

using namespace palette;

LogCategoryPage::LogCategoryPage(std::unique_ptr<LoggingCategoryModel> model, QWidget* parent)
    : SectionedPage(QStringLiteral("logCategoryPage"), parent), model_(std::move(model)) {
  setWindowTitle(model_->title());
  search_ = searchField(QStringLiteral("logSearch"), tr("Search domains..."), this);
  top()->addWidget(search_);
  search_->setVisible(model_->kind() != LoggingCategoryModel::Kind::none);
  if (QAbstractItemModel* rows = model_->shownRows()) {
    QVBoxLayout* section = addSection();
    const bool connections = model_->kind() == LoggingCategoryModel::Kind::connections;
    list_ = new FittedListView(kLogRowGap, false, this);  // a long domain wraps
    list_->setObjectName(connections ? QStringLiteral("proxyLogList") : QStringLiteral("dnsLogList"));
    if (connections) {
      list_->setItemDelegate(new ConnectionLogDelegate(list_));
    } else {
      list_->setItemDelegate(new DnsLogDelegate(list_));
    }
    list_->setModel(rows);
    section->addWidget(list_);
    empty_ = plainLabel(QString(), TextStyle::body, textSecondary(currentScheme()), this);
    empty_->setObjectName(QStringLiteral("logEmpty"));
    section->addWidget(empty_);
    if (connections) {
      QObject::connect(list_, &FittedListView::rowChosen, model_.get(),
                       qOverload<const QString&>(&LoggingCategoryModel::selectConnection));
    }
  }
  QObject::connect(search_, &QLineEdit::textChanged, model_.get(), &LoggingCategoryModel::setSearchText);
  QObject::connect(model_.get(), &LoggingCategoryModel::changed, this, &LogCategoryPage::onChanged);
  rebuild();
  refreshOnShow(this, [this] { model_->load(); });
}

void LogCategoryPage::onChanged() {
  rebuild();
  if (model_->selected() && !detail_) {
    detail_ = new LogInspectorDialog(*model_->selected(), this);
    detail_->setAttribute(Qt::WA_DeleteOnClose);
    QObject::connect(detail_, &QDialog::finished, model_.get(), &LoggingCategoryModel::closeDetail);
    detail_->open();
  }
}

// The rows follow the item model; the page keeps the empty text and the
// colours of the scheme in force.
void LogCategoryPage::rebuild() {
  if (!list_) return;
  const std::optional<QString> empty = model_->emptyText();
  list_->setVisible(!empty);
  list_->viewport()->update();
  empty_->setVisible(empty.has_value());
  empty_->setText(empty.value_or(QString()));
  setTextColour(empty_, textSecondary(currentScheme()));
}

}  // namespace vindle::app
