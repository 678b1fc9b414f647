#include "app/settings/server_data_actions.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QHideEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPointer>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>

#include <utility>

#include "app/platform/file_dialogs.h"
#include "app/settings/data_home_page.h"
#include "app/shell/design_tokens.h"
#include "app/shell/kit_cards.h"
#include "app/shell/palette.h"
#include "app/shell/rows.h"
#include "app/shell/widget_places.h"
#include "app_models/shell/app_notifications.h"
#include "app_models/shell/services.h"
#include "support/files.h"
#include "app/settings/import_servers_dialog.h"
#include "app/settings/more_parts.h"
#include "app/settings/share_sheet.h"

namespace vindle::app {

ServerDataActions::ServerDataActions(MoreScreenModel& model, Clipboard& clipboard, DataFileChoosers choosers,
                                     QWidget* host)
    : QObject(host), model_(model), clipboard_(clipboard), choosers_(std::move(choosers)), host_(host) {
  QObject::connect(&model_, &MoreScreenModel::messageChanged, this, &ServerDataActions::showMessage);
  QObject::connect(&model_, &MoreScreenModel::importSheetRequested, this, &ServerDataActions::openImportSheet);
  QObject::connect(&model_, &MoreScreenModel::shareRequested, this, &ServerDataActions::openShareSheet);
  QObject::connect(&model_, &MoreScreenModel::backupFileRequested, this, &ServerDataActions::backUp);
  QObject::connect(&model_, &MoreScreenModel::restoreFileRequested, this, &ServerDataActions::restore);
  QObject::connect(&model_, &MoreScreenModel::deleteConfirmationRequested, this, &ServerDataActions::confirmDelete);
}

void ServerDataActions::run(const QString& id, std::optional<bool> overwrite) {
  if (overwrite) model_.setOverwriteServers(*overwrite);
  model_.activate(id);
}

DataActions ServerDataActions::dataActions() {
  QPointer<ServerDataActions> self(this);
  auto action = [self](const char* id) {
    return [self, id] {
      if (self) self->run(QString::fromLatin1(id));
    };
  };
  auto withOverwrite = [self](const char* id) {
    return [self, id](bool overwrite) {
      if (self) self->run(QString::fromLatin1(id), overwrite);
    };
  };
  return DataActions{withOverwrite("importServers"), action("exportServers"), action("deleteServers"),
                     action("backUp"), withOverwrite("restore")};
}

void ServerDataActions::showMessage() {
  if (!model_.message() || messageOpen_) return;
  messageOpen_ = true;
  if (printsHub()) printRunLine(QStringLiteral("hub: message ") + *model_.message());
  QMessageBox* box = noticeBox(QStringLiteral("dataAlert"), tr("Data"), *model_.message(), host_);
  QObject::connect(box, &QMessageBox::finished, this, [this] {
    messageOpen_ = false;
    model_.dismissMessage();
  });
  box->open();
}

void ServerDataActions::openImportSheet() {
  auto* sheet = new ImportServersDialog(host_);
  sheet->setAttribute(Qt::WA_DeleteOnClose);
  QObject::connect(sheet, &ImportServersDialog::importRequested, &model_, &MoreScreenModel::importServers);
  sheet->open();
}

void ServerDataActions::openShareSheet(const QString& text) {
  auto* sheet = new ShareSheet(text, clipboard_, host_, choosers_.dialogs);
  sheet->setAttribute(Qt::WA_DeleteOnClose);
  sheet->open();
}

void ServerDataActions::backUp(const QString& suggestedName) {
  QString path;
  if (choosers_.backupFile) {
    path = choosers_.backupFile(host_, suggestedName);
  } else {
    path = choosers_.dialogs.saveFile(host_, tr("Back Up All Data"), suggestedName, tr("Backup (*.json)"));
  }
  model_.backUpTo(path);
}

void ServerDataActions::restore() {
  QString path = choosers_.restoreFile
                     ? choosers_.restoreFile(host_)
                     : choosers_.dialogs.openFile(host_, tr("Restore from Backup"), tr("Backup (*.json)"));
  if (path.isEmpty()) return;  // no file chosen: nothing happens
  std::error_code error;
  auto bytes = readFileNoFollow(path.toStdString(), error);
  if (!bytes) {
    model_.restore(QString::fromStdString(error.message()));
    return;
  }
  model_.restore(QByteArray::fromStdString(*bytes));
}

void ServerDataActions::confirmDelete() {
  auto* box = new QMessageBox(QMessageBox::Warning, tr("Delete Local Servers"),
                              tr("This removes every server stored on this device."), QMessageBox::NoButton, host_);
  box->setObjectName(QStringLiteral("deleteConfirmation"));
  QPushButton* remove = box->addButton(tr("Delete"), QMessageBox::DestructiveRole);
  remove->setObjectName(QStringLiteral("confirmDelete"));
  box->addButton(tr("Cancel"), QMessageBox::RejectRole);
  box->setAttribute(Qt::WA_DeleteOnClose);
  QObject::connect(box, &QMessageBox::finished, this, [this, box, remove] {
    if (box->clickedButton() == remove) model_.deleteLocalServers();
  });
  box->open();
}

DataHomePage* dataHomeWithServerActions(const Destinations& destinations, MoreServices services, Clipboard& clipboard,
                                        DataFileChoosers files, QWidget* parent) {
  auto* page = new DataHomePage(destinations, {}, parent);
  auto* model = new MoreScreenModel(std::move(services), {MoreGroup::data}, page);
  auto* actions = new ServerDataActions(*model, clipboard, std::move(files), page);
  page->setActions(actions->dataActions());
  return page;
}

}  // namespace vindle::app
