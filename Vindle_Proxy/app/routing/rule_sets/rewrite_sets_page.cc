#include "app/routing/rule_sets/rewrite_sets_page.h"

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

RewriteSetsPage::RewriteSetsPage(RewriteSetsModel& model, std::function<void()> openDecryption, QWidget* parent)
    : QWidget(parent), model_(model), openDecryption_(std::move(openDecryption)) {
  setObjectName(QStringLiteral("rewriteSetsPage"));
  setWindowTitle(tr("Rewrite Sets"));
  setMinimumSize(440, 560);
  QVBoxLayout* column = scrolledColumn(this, spacing::m);
  QWidget* content = column->parentWidget();
  column->addWidget(rule_sets::wrapped(tr("Rewrite sets remove ads and trackers inside apps and websites, in places a routing rule "
                               "cannot reach — a rule can block a whole domain, a rewrite can drop just the ad from a "
                               "page you still want."),
                            TextStyle::caption, rule_sets::secondary(), content));
  top_ = new QVBoxLayout;
  top_->setSpacing(spacing::m);
  column->addLayout(top_);

  auto* add = rule_sets::rowsBox(content);
  address_ = new QLineEdit(add);
  address_->setObjectName(QStringLiteral("rewriteAddress"));
  address_->setPlaceholderText(QStringLiteral("https://example.com/rewrite.conf"));
  rule_sets::addRow(add, address_);
  addAddress_ = new QPushButton(add);
  addAddress_->setObjectName(QStringLiteral("rewriteAddAddress"));
  auto* addLine = new QHBoxLayout;
  addLine->addWidget(addAddress_);
  addLine->addStretch(1);
  static_cast<QVBoxLayout*>(add->layout())->addLayout(addLine);
  column->addWidget(rule_sets::section(tr("Add any source"), add,
                            tr("The list below is a starting point, not a limit — paste any Quantumult X or Surge "
                               "rewrite file and it will be parsed the same way. You see the hosts it decrypts and "
                               "each script's size and SHA-256 before anything is installed."),
                            content));
  catalogue_ = new QVBoxLayout;
  catalogue_->setSpacing(spacing::m);
  column->addLayout(catalogue_);
  column->addWidget(rule_sets::wrapped(tr("Rewrite sets are published by their authors, not by Vindle Proxy. They are downloaded to "
                               "your device on request and remain under their own licences. Removing one takes back "
                               "only what it added."),
                            TextStyle::caption, rule_sets::secondary(), content));
  column->addStretch(1);

  connect(address_, &QLineEdit::textEdited, &model_, &RewriteSetsModel::setCustomURL);
  connect(address_, &QLineEdit::returnPressed, &model_, &RewriteSetsModel::addCustom);
  connect(addAddress_, &QPushButton::clicked, &model_, &RewriteSetsModel::addCustom);
  followModel(this, model_, &RewriteSetsPage::onChanged);
}

void RewriteSetsPage::onChanged() {
  if (address_->text() != model_.customURL()) address_->setText(model_.customURL());
  const bool adding = model_.busyID() == RewriteSetsModel::kCustom;
  addAddress_->setText(adding ? tr("Adding…") : tr("Add this source"));
  addAddress_->setIcon(symbolIcon(adding ? QStringLiteral("arrow.down.circle") : QStringLiteral("plus.circle"),
                                  palette::accent(currentScheme()), 16));
  addAddress_->setEnabled(model_.canAddCustom());
  fillTop();
  fillCatalogue();
  showDialogs();
}

void RewriteSetsPage::fillTop() {
  clearLayout(top_);
  QWidget* content = top_->parentWidget() ? top_->parentWidget() : this;
  if (model_.hasCurrentEntry()) {
    const bool ready = model_.decryptionReady();
    auto* row = new ClickableSurface([this] { if (openDecryption_) openDecryption_(); }, {}, content);
    row->setObjectName(QStringLiteral("decryptionStep"));
    row->setCursor(Qt::PointingHandCursor);
    auto* line = bareLine(row);
    line->addWidget(rule_sets::symbolLabel(ready ? QStringLiteral("checkmark.seal.fill") : QStringLiteral("exclamationmark.triangle.fill"),
                                ready ? palette::success() : palette::warning(), 22, row),
                    0, Qt::AlignTop);
    line->addWidget(rule_sets::stacked({plainLabel(model_.decryptionTitle(), TextStyle::body, palette::textPrimary(currentScheme())),
                             rule_sets::wrapped(model_.decryptionDetail(), TextStyle::caption, rule_sets::secondary(), row)},
                            3, row),
                    1);
    if (openDecryption_) line->addWidget(rule_sets::symbolLabel(QStringLiteral("chevron.right"), rule_sets::tertiary(), 14, row));
    top_->addWidget(rule_sets::section(tr("Step 1"), row, {}, content));
  }
  if (!model_.installed().empty()) {
    QWidget* box = rule_sets::rowsBox(content);
    for (const auto& r : model_.installed()) {
      auto* row = new QWidget(box);
      row->setObjectName(QStringLiteral("rewriteRecord.") + r.id);
      auto* line = bareLine(row);
      std::vector<QWidget*> lines{plainLabel(r.name, TextStyle::body, palette::textPrimary(currentScheme())),
                                  plainLabel(RewriteSetsModel::counts(r), TextStyle::caption, rule_sets::secondary())};
      if (!r.catalogID) lines.push_back(new rule_sets::ElidedLabel(r.url, TextStyle::caption, rule_sets::tertiary(), row));
      const QString status = model_.status(r);
      if (!status.isEmpty()) lines.push_back(rule_sets::wrapped(status, TextStyle::caption, palette::warning(), row));
      line->addWidget(rule_sets::stacked(lines, 3, row), 1);
      if (model_.canReview(r)) {
        auto* review = new QPushButton(tr("Review"), row);
        review->setObjectName(QStringLiteral("rewriteReview.") + r.id);
        review->setEnabled(!model_.busyID());
        connect(review, &QPushButton::clicked, this, [this, id = r.id] { model_.review(id); });
        line->addWidget(review, 0, Qt::AlignTop);
      }
      auto* remove =
          rule_sets::removeButton(QStringLiteral("rewriteRemove.") + r.id, !model_.busyID() && !model_.isRefreshing(), row);
      connect(remove, &QPushButton::clicked, this, [this, id = r.id] { model_.remove(id); });
      line->addWidget(remove, 0, Qt::AlignTop);
      rule_sets::addRow(box, row);
    }
    auto* update = new QPushButton(model_.isRefreshing() ? tr("Updating…") : tr("Update all now"), box);
    update->setObjectName(QStringLiteral("rewriteUpdateAll"));
    update->setIcon(symbolIcon(QStringLiteral("arrow.triangle.2.circlepath"), palette::accent(currentScheme()), 16));
    update->setEnabled(!model_.isRefreshing() && !model_.busyID());
    connect(update, &QPushButton::clicked, &model_, &RewriteSetsModel::updateAll);
    auto* updateLine = new QWidget(box);
    auto* h = bareLine(updateLine);
    update->setParent(updateLine);
    h->addWidget(update);
    h->addStretch(1);
    rule_sets::addRow(box, updateLine);
    top_->addWidget(rule_sets::section(tr("Installed"), box,
                            tr("Sources change often. Updating re-downloads each one; if a download fails the existing "
                               "copy is kept, and one whose content changed keeps running as you approved it until you "
                               "review the change."),
                            content));
  }
}

void RewriteSetsPage::fillCatalogue() {
  clearLayout(catalogue_);
  QWidget* content = catalogue_->parentWidget() ? catalogue_->parentWidget() : this;
  using C = RewriteSetsModel::Entry::Category;
  for (C category : {C::adBlocking, C::privacy, C::enhancement}) {
    const auto entries = model_.catalogue(category);
    if (entries.empty()) continue;
    QWidget* box = rule_sets::rowsBox(content);
    for (const auto& e : entries) {
      auto* row = new QWidget(box);
      auto* line = bareLine(row);
      std::vector<QWidget*> lines{plainLabel(e.name, TextStyle::body, palette::textPrimary(currentScheme())),
                                  rule_sets::wrapped(e.summary, TextStyle::caption, rule_sets::secondary(), row)};
      if (!e.affects.isEmpty()) {
        lines.push_back(rule_sets::labelled(QStringLiteral("lock.open"), rule_sets::tertiary(), rule_sets::wrapped(e.affects, TextStyle::caption, rule_sets::tertiary(), row), row));
      }
      if (!e.attribution.isEmpty()) lines.push_back(plainLabel(e.attribution, TextStyle::caption, rule_sets::tertiary()));
      line->addWidget(rule_sets::stacked(lines, 3, row), 1);
      line->addSpacing(12);
      if (model_.busyID() == e.id) {
        line->addWidget(busyBar(60, row), 0, Qt::AlignTop);
      } else if (model_.isInstalled(e)) {
        auto* remove =
            rule_sets::removeButton(QStringLiteral("rewriteEntryRemove.") + e.id, !model_.busyID() && !model_.isRefreshing(), row);
        connect(remove, &QPushButton::clicked, this, [this, id = e.id] { model_.removeEntry(id); });
        line->addWidget(remove, 0, Qt::AlignTop);
      } else {
        auto* add = new QPushButton(tr("Add"), row);
        add->setObjectName(QStringLiteral("rewriteEntryAdd.") + e.id);
        add->setEnabled(!model_.busyID());
        connect(add, &QPushButton::clicked, this, [this, id = e.id] { model_.add(id); });
        line->addWidget(add, 0, Qt::AlignTop);
      }
      rule_sets::addRow(box, row);
    }
    QWidget* title =
        rule_sets::groupHeading(RewriteSetsModel::categorySymbol(category), RewriteSetsModel::categoryTitle(category), content);
    catalogue_->addWidget(rule_sets::stacked({title, new Card(box, false, content),
                                   rule_sets::wrapped(RewriteSetsModel::categoryBlurb(category), TextStyle::caption, rule_sets::secondary(), content)},
                                  spacing::xs, content));
  }
}

void RewriteSetsPage::showDialogs() {
  if (model_.consent() && !consent_) {
    consent_ = new ConsentDialog(*model_.consent(), model_.consent()->name, tr("Install"), this);
    rule_sets::openForAnswer(consent_, this, [this] { model_.approve(); }, [this] { model_.decline(); });
  }
  const auto& text = model_.errorText() ? model_.errorText() : model_.addedText();
  if (text && !alert_) {
    alert_ = rule_sets::openPlainAlert(model_.errorText() ? QMessageBox::Warning : QMessageBox::Information,
                            model_.errorText() ? model_.errorTitle() : tr("Added"), *text,
                            QStringLiteral("rewriteAlert"), this, &model_, [this] { model_.clearAlerts(); });
  }
}

}  // namespace vindle::app
