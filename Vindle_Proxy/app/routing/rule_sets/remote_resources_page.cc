#include "app/routing/rule_sets/remote_resources_page.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include "app/platform/file_dialogs.h"
#include "app/shell/design_tokens.h"
#include "app/shell/kit_cards.h"
#include "app/shell/palette.h"
#include "app/shell/rows.h"
#include "app/routing/rule_sets/elided_label.h"
#include "app/routing/rule_sets/rule_set_rows.h"

namespace vindle::app {

RemoteResourcesPage::RemoteResourcesPage(RemoteResourcesModel& model, QWidget* parent) : QWidget(parent), model_(model) {
  setObjectName(QStringLiteral("remoteResourcesPage"));
  setWindowTitle(tr("Remote Resources"));
  setMinimumSize(420, 420);
  QVBoxLayout* column = scrolledColumn(this, spacing::m);
  QWidget* content = column->parentWidget();
  auto* bar = new QHBoxLayout;
  bar->addStretch(1);
  update_ = new QPushButton(content);
  update_->setObjectName(QStringLiteral("updateAllProviders"));
  update_->setAccessibleName(tr("Update all providers"));
  update_->setToolTip(tr("Update all providers"));
  update_->setFlat(true);
  bar->addWidget(update_);
  column->addLayout(bar);
  body_ = rebuiltBody(column, spacing::m);
  connect(update_, &QPushButton::clicked, &model_, &RemoteResourcesModel::updateAll);
  connect(&model_, &RemoteResourcesModel::changed, this, &RemoteResourcesPage::onChanged);
  model_.load();
  refreshOnShow(this, [this] { model_.load(); });
}

void RemoteResourcesPage::onChanged() {
  update_->setText(model_.isUpdating() ? tr("Updating…") : QString());
  update_->setIcon(model_.isUpdating() ? QIcon()
                                       : symbolIcon(QStringLiteral("arrow.clockwise"), palette::accent(currentScheme()), 18));
  clearLayout(body_);
  QWidget* content = body_->parentWidget() ? body_->parentWidget() : this;
  if (model_.isEmpty()) {
    body_->addWidget(new EmptyStateView(QStringLiteral("arrow.triangle.2.circlepath"), tr("No providers"),
                                        tr("Providers are remote proxy or rule lists referenced by a Clash "
                                           "configuration. This profile doesn't use any."),
                                        {}, {}, content));
    return;
  }
  const QDateTime now = QDateTime::currentDateTime();
  auto group = [&](const QString& title, const std::vector<RemoteResourcesModel::Provider>& providers) {
    if (providers.empty()) return;
    QWidget* box = rule_sets::rowsBox(content);
    for (const auto& p : providers) {
      auto* row = new QWidget(box);
      row->setObjectName(QStringLiteral("provider.") + p.name);
      auto* first = new QWidget(row);
      auto* line = bareLine(first);
      line->addWidget(plainLabel(p.name, TextStyle::body, palette::textPrimary(currentScheme())), 1);
      if (auto count = RemoteResourcesModel::countText(p)) {
        line->addWidget(plainLabel(*count, TextStyle::caption, rule_sets::secondary()));
      } else {
        line->addWidget(new Badge(QStringLiteral("!"), palette::warning(), first));
      }
      std::vector<QWidget*> lines{first, plainLabel(p.subtitle, TextStyle::caption, rule_sets::secondary())};
      if (auto status = RemoteResourcesModel::statusLine(p, now)) {
        QLabel* label = rule_sets::wrapped(*status, TextStyle::caption,
                                RemoteResourcesModel::statusIsError(p) ? palette::warning() : rule_sets::tertiary(), row);
        label->setTextInteractionFlags(Qt::TextSelectableByMouse);
        lines.push_back(label);
      }
      auto* column = new QVBoxLayout(row);
      column->setContentsMargins(0, 2, 0, 2);
      column->addWidget(rule_sets::stacked(lines, 4, row));
      rule_sets::addRow(box, row);
    }
    body_->addWidget(rule_sets::section(title, box, {}, content));
  };
  group(tr("Proxy Providers"), model_.proxyProviders());
  group(tr("Rule Providers"), model_.ruleProviders());
}

}  // namespace vindle::app
