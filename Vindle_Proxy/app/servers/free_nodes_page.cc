#include "app/servers/free_nodes_page.h"

#include <QCheckBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include "app/shell/design_tokens.h"
#include "app/shell/kit_cards.h"
#include "app/shell/palette.h"
#include "app/shell/elapsed_text.h"
#include "app/shell/rows.h"

namespace vindle::app {

namespace {

QWidget* valueLine(const QString& title, const QString& value, const QString& name, QWidget* parent) {
  QWidget* row = titledLine(title, secondaryText(value, parent, TextStyle::body), parent);
  row->setObjectName(name);
  return row;
}

// A feed's name over its address.
QWidget* feedLabel(const FreeNodeFeedEntry& feed, TextStyle nameStyle, QWidget* parent) {
  auto* box = new QWidget(parent);
  auto* layout = new QVBoxLayout(box);
  layout->setContentsMargins(0, spacing::xxs, 0, spacing::xxs);
  layout->setSpacing(spacing::xs);
  auto* name = new QLabel(feed.name, box);
  name->setFont(typography(nameStyle));
  layout->addWidget(name);
  auto* url = secondaryText(feed.url, box, TextStyle::caption);
  url->setMaximumHeight(url->fontMetrics().lineSpacing() * 2 + 2);
  layout->addWidget(url);
  return box;
}

}  // namespace

FreeNodesPage::FreeNodesPage(FreeNodesSettingsModel& model, QWidget* parent) : QWidget(parent), model_(model) {
  setObjectName(QStringLiteral("freeNodesPage"));
  setWindowTitle(tr("Free Nodes"));
  setMinimumSize(420, 480);
  column_ = scrolledColumn(this);
  followModel(this, model_, &FreeNodesPage::rebuild, &FreeNodesSettingsModel::shown);
  connect(&model_, &FreeNodesSettingsModel::notSaved, this, [this](const QString& text) {
    warningAlert(QStringLiteral("freeNodesNotSaved"), tr("Couldn't Save the Setting"), text, this)->open();
  });
}

void FreeNodesPage::rebuild() {
  clearLayout(column_);
  QWidget* content = column_->parentWidget();
  const ColourScheme scheme = currentScheme();

  column_->addWidget(pageTitle(tr("Free Nodes"), content));

  auto* toggle = new QCheckBox(content);
  toggle->setObjectName(QStringLiteral("freeNodesEnabled"));
  toggle->setAccessibleName(tr("Use Free Public Servers"));
  toggle->setChecked(model_.isEnabled());
  connect(toggle, &QCheckBox::toggled, &model_, &FreeNodesSettingsModel::setEnabled);
  column_->addWidget(titledLine(tr("Use Free Public Servers"), toggle, content));
  column_->addWidget(secondaryText(tr("Adds servers from public community feeds to your server list. They replace "
                                      "the servers of the previous import each time you import."),
                                   content));

  if (model_.showingDisclosure() && !disclosureUp_) QTimer::singleShot(0, this, &FreeNodesPage::presentDisclosure);

  if (model_.sectionsShown()) {
    // Feeds.
    addSectionCaption(column_, tr("Feeds"), content);
    for (const auto& feed : model_.feeds()) {
      auto* row = new QWidget(content);
      row->setObjectName(QStringLiteral("feed.") + feed.id);
      auto* line = bareLine(row);
      line->addWidget(feedLabel(feed, TextStyle::body, row), 1);
      line->addWidget(new Badge(tr("Community"), palette::warning(), row), 0, Qt::AlignTop);
      column_->addWidget(row);
    }
    auto* add = new QPushButton(symbolIcon(QStringLiteral("plus.circle"), palette::brandPrimary(scheme), 16),
                                tr("Add Feed\u2026"), content);
    add->setObjectName(QStringLiteral("addFeed"));
    add->setFlat(true);
    add->setStyleSheet(QStringLiteral("text-align:left;"));
    connect(add, &QPushButton::clicked, this, [this] { openAddFeed()->open(); });
    column_->addWidget(add);

    // Status.
    addSectionCaption(column_, tr("Status"), content);
    column_->addWidget(
        valueLine(tr("Imported Servers"), QString::number(model_.nodeCount()), QStringLiteral("nodeCount"), content));
    if (auto updated = model_.lastUpdated())
      column_->addWidget(valueLine(tr("Last Import"), elapsedText(*updated), QStringLiteral("lastImport"), content));
    column_->addWidget(
        valueLine(tr("Most Servers Kept"), QString::number(model_.maxCount()), QStringLiteral("maxCount"), content));

    // Import.
    column_->addSpacing(spacing::s);
    auto* importLine = new QHBoxLayout;
    auto* run = new QPushButton(symbolIcon(QStringLiteral("arrow.down.circle"), palette::brandPrimary(scheme), 16),
                                tr("Import Now"), content);
    run->setObjectName(QStringLiteral("importFreeNodes"));
    run->setEnabled(!model_.isImporting());
    connect(run, &QPushButton::clicked, &model_, &FreeNodesSettingsModel::startImport);
    importLine->addWidget(run);
    importLine->addStretch(1);
    if (model_.isImporting()) {
      importLine->addWidget(busyBar(80, content));
    }
    column_->addLayout(importLine);
    if (const auto& result = model_.importResult()) {
      auto* line = secondaryText(*result, content);
      line->setObjectName(QStringLiteral("importResult"));
      column_->addWidget(line);
    }

    // Safety.
    column_->addSpacing(spacing::s);
    auto* safety = new QWidget(content);
    auto* safetyLine = bareLine(safety, spacing::s);
    auto* shield = new QLabel(safety);
    shield->setPixmap(symbolIcon(QStringLiteral("exclamationmark.shield"), palette::warning(), 20).pixmap(20, 20));
    safetyLine->addWidget(shield, 0, Qt::AlignTop);
    safetyLine->addWidget(secondaryText(tr("Anyone can run these servers. They may see, slow down or log what you "
                                           "send through them."),
                                        safety),
                          1);
    column_->addWidget(safety);
    column_->addWidget(secondaryText(tr("Use free servers only for testing, never for banking, passwords or other "
                                        "sensitive data."),
                                     content, TextStyle::caption));
  }
  column_->addStretch(1);
}

void FreeNodesPage::presentDisclosure() {
  if (!model_.showingDisclosure() || disclosureUp_) return;
  disclosureUp_ = true;
  auto* box = new QMessageBox(QMessageBox::Warning, tr("Before You Use Free Servers"),
                              FreeNodesSettingsModel::disclosureText(), QMessageBox::NoButton, this);
  box->setObjectName(QStringLiteral("freeNodesDisclosure"));
  box->setAttribute(Qt::WA_DeleteOnClose);
  QPushButton* accept = box->addButton(tr("I Understand"), QMessageBox::DestructiveRole);
  accept->setObjectName(QStringLiteral("acceptDisclosure"));
  QPushButton* decline = box->addButton(tr("Not Now"), QMessageBox::RejectRole);
  decline->setObjectName(QStringLiteral("declineDisclosure"));
  connect(box, &QMessageBox::finished, this, [this, box, accept] {
    disclosureUp_ = false;
    if (box->clickedButton() == accept) model_.acceptDisclosure();
    else model_.declineDisclosure();
  });
  box->open();
}

QDialog* FreeNodesPage::openAddFeed() {
  auto* sheet = closingSheet(this, tr("Add Feed"), QStringLiteral("addFeedSheet"));
  auto* layout = new QVBoxLayout(sheet);
  layout->addWidget(sectionCaption(tr("Feed Address"), sheet));
  auto* field = new QLineEdit(model_.newFeedURL(), sheet);
  field->setObjectName(QStringLiteral("newFeedURL"));
  field->setPlaceholderText(QStringLiteral("https://\u2026"));
  layout->addWidget(field);
  const auto curated = model_.curatedFeeds();
  if (!curated.empty()) {
    addSectionCaption(layout, tr("Curated Free Proxy Providers"), sheet);
    for (const auto& feed : curated) {
      auto* pick = new QPushButton(sheet);
      pick->setObjectName(QStringLiteral("curated.") + feed.id);
      pick->setFlat(true);
      auto* inner = new QVBoxLayout(pick);
      inner->setContentsMargins(spacing::xs, spacing::xs, spacing::xs, spacing::xs);
      inner->addWidget(feedLabel(feed, TextStyle::headline, pick));
      pick->setMinimumHeight(inner->sizeHint().height());
      connect(pick, &QPushButton::clicked, sheet, [this, sheet, feed] {
        model_.addCuratedFeed(feed);
        sheet->accept();
      });
      layout->addWidget(pick);
    }
  }
  auto* buttons = new QDialogButtonBox(sheet);
  buttons->addButton(QDialogButtonBox::Cancel)->setText(tr("Cancel"));
  QPushButton* add = buttons->addButton(tr("Add"), QDialogButtonBox::AcceptRole);
  add->setObjectName(QStringLiteral("confirmAddFeed"));
  add->setEnabled(model_.canAddFeed());
  connect(field, &QLineEdit::textEdited, sheet, [this, add](const QString& text) {
    model_.setNewFeedURL(text);
    add->setEnabled(model_.canAddFeed());
  });
  connect(add, &QPushButton::clicked, sheet, [this, sheet] {
    model_.addFeed();
    sheet->accept();
  });
  connect(buttons, &QDialogButtonBox::rejected, sheet, &QDialog::reject);
  layout->addWidget(buttons);
  return sheet;
}

}  // namespace vindle::app
