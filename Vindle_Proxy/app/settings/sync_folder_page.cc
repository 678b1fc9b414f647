#include "app/settings/sync_folder_page.h"

#include <QCheckBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/platform/file_dialogs.h"
#include "app/shell/design_tokens.h"
#include "app/shell/palette.h"
#include "app/shell/rows.h"

namespace vindle::app {

namespace {

QLabel* note(const QString& text, QWidget* parent) { return secondaryLabel(text, 0.9, parent); }

}  // namespace

SyncFolderPage::SyncFolderPage(SyncFolderStore& store, QWidget* parent, std::function<QString(QWidget*)> chooseFolder,
                               FileDialogs files)
    : QWidget(parent), chooseFolder_(std::move(chooseFolder)), files_(files) {
  setObjectName(QStringLiteral("syncFolderPage"));
  setWindowTitle(tr("Sync Folder"));
  model_ = new SyncFolderModel(store, this);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(spacing::xl, spacing::l, spacing::xl, spacing::xl);
  layout->setSpacing(spacing::s);

  layout->addWidget(smallHeading(tr("Automatic Sync"), this));
  autoSync_ = new QCheckBox(tr("Sync with the folder"), this);
  autoSync_->setObjectName(QStringLiteral("autoSync"));
  autoSync_->setIcon(symbolIcon(QStringLiteral("folder.badge.sync"), palette::accent(currentScheme()), 16));
  QObject::connect(autoSync_, &QCheckBox::toggled, model_, &SyncFolderModel::setAutoSync);
  layout->addWidget(autoSync_);
  auto* folderRow = new QHBoxLayout;
  folder_ = new QLabel(this);
  folder_->setObjectName(QStringLiteral("syncFolder"));
  folder_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  folderRow->addWidget(folder_, 1);
  auto* choose = new QPushButton(tr("Choose Folder\u2026"), this);
  choose->setObjectName(QStringLiteral("chooseSyncFolder"));
  QObject::connect(choose, &QPushButton::clicked, this, [this] {
    QString path = chooseFolder_ ? chooseFolder_(this)
                                 : files_.folder(this, tr("Choose the Sync Folder"));
    model_->chooseFolder(path);
  });
  folderRow->addWidget(choose);
  layout->addLayout(folderRow);
  layout->addWidget(note(tr("Keep servers, subscriptions, rule packs and configurations in step across your machines "
                            "through a folder that a file-sync tool of your choice replicates. Passwords travel "
                            "only when sealed with a sync passphrase. Nothing is shared with us."),
                         this));

  auto* counts = new QFormLayout;
  counts->setContentsMargins(0, spacing::m, 0, 0);
  counts->addRow(smallHeading(tr("Synced Library"), this));
  servers_ = new QLabel(this);
  configurations_ = new QLabel(this);
  subscriptions_ = new QLabel(this);
  counts->addRow(tr("Servers"), servers_);
  counts->addRow(tr("Configurations"), configurations_);
  counts->addRow(tr("Subscriptions"), subscriptions_);
  counts->addRow(smallHeading(tr("Status"), this));
  status_ = new QLabel(this);
  status_->setObjectName(QStringLiteral("syncStatus"));
  lastSync_ = new QLabel(this);
  lastSync_->setObjectName(QStringLiteral("lastSync"));
  counts->addRow(tr("Sync Folder"), status_);
  counts->addRow(tr("Last Sync"), lastSync_);
  layout->addLayout(counts);

  layout->addWidget(smallHeading(tr("Manual Synchronization"), this));
  auto* buttons = new QHBoxLayout;
  push_ = new QPushButton(symbolIcon(QStringLiteral("square.and.arrow.up"), palette::accent(currentScheme()), 16),
                          tr("Push Now"), this);
  push_->setObjectName(QStringLiteral("pushNow"));
  pull_ = new QPushButton(symbolIcon(QStringLiteral("square.and.arrow.down"), palette::accent(currentScheme()), 16),
                          tr("Pull Now"), this);
  pull_->setObjectName(QStringLiteral("pullNow"));
  auto* clear = new QPushButton(symbolIcon(QStringLiteral("trash"), palette::danger(), 16), tr("Clear Folder Data"), this);
  clear->setObjectName(QStringLiteral("clearSyncData"));
  QObject::connect(push_, &QPushButton::clicked, model_, &SyncFolderModel::pushNow);
  QObject::connect(pull_, &QPushButton::clicked, model_, &SyncFolderModel::pullNow);
  QObject::connect(clear, &QPushButton::clicked, model_, &SyncFolderModel::clearFolderData);
  buttons->addWidget(push_);
  buttons->addWidget(pull_);
  buttons->addStretch(1);
  buttons->addWidget(clear);
  layout->addLayout(buttons);
  layout->addStretch(1);
  QObject::connect(model_, &SyncFolderModel::changed, this, &SyncFolderPage::onChanged);
  onChanged();
}

void SyncFolderPage::onChanged() {
  QSignalBlocker quiet(autoSync_);
  autoSync_->setChecked(model_->autoSync());
  folder_->setText(model_->folderText());
  status_->setText(model_->statusText());
  lastSync_->setText(model_->lastSyncText());
  auto counts = model_->counts();
  servers_->setText(QString::number(counts.servers));
  configurations_->setText(QString::number(counts.configurations));
  subscriptions_->setText(QString::number(counts.subscriptions));
  push_->setEnabled(!model_->syncing());
  pull_->setEnabled(!model_->syncing());
  if (model_->message() && !messageOpen_) {
    messageOpen_ = true;
    QMessageBox* box = noticeBox(QStringLiteral("syncAlert"), tr("Sync Folder"), *model_->message(), this);
    QObject::connect(box, &QMessageBox::finished, this, [this] {
      messageOpen_ = false;
      model_->dismissMessage();
    });
    box->open();
  }
}

}  // namespace vindle::app
