#include "app_models/settings/sync_folder_model.h"

#include "app_models/shell/assign_changed.h"

#include <QLocale>

namespace vindle::app {

SyncFolderModel::SyncFolderModel(SyncFolderStore& store, QObject* parent)
    : QObject(parent), store_(store), autoSync_(store.syncEnabled()), lastSync_(store.lastSync()) {}

void SyncFolderModel::setAutoSync(bool on) {
  if (!assignChanged(autoSync_, on)) return;
  store_.setSyncEnabled(on);
  emit changed();
  if (on) sync(true);
}

QString SyncFolderModel::folderText() const { return store_.folder().value_or(tr("None chosen")); }

QString SyncFolderModel::statusText() const {
  if (!store_.folder()) return tr("Not Chosen");
  return store_.folderUsable() ? tr("Available") : tr("Not Writable");
}

QString SyncFolderModel::lastSyncText() const {
  return lastSync_ ? QLocale().toString(*lastSync_, QLocale::ShortFormat) : tr("Never");
}

void SyncFolderModel::chooseFolder(const QString& path) {
  if (path.isEmpty()) return;
  store_.setFolder(path);
  emit changed();
}

void SyncFolderModel::sync(bool push) {
  syncing_ = true;
  emit changed();
  auto error = push ? store_.push() : store_.pull();
  if (error) {
    message_ = tr("Sync failed: %1").arg(*error);
  } else {
    message_ = push ? tr("Successfully pushed your library to the sync folder.")
                    : tr("Successfully pulled your library from the sync folder.");
    lastSync_ = store_.lastSync();
  }
  syncing_ = false;
  emit changed();
}

void SyncFolderModel::clearFolderData() {
  store_.clear();
  message_ = tr("Sync folder data cleared.");
  emit changed();
}

void SyncFolderModel::dismissMessage() {
  if (resetChanged(message_)) emit changed();
}

}  // namespace vindle::app
