#include "app_models/settings/sync_texts.h"

#include <QCoreApplication>

namespace vindle::app {

namespace {

struct SyncTexts {
  Q_DECLARE_TR_FUNCTIONS(SyncTexts)
};

}  // namespace

QString syncReadErrorText(const storage::ICloudStore::ReadError& error) {
  using K = storage::ICloudStore::ReadError::Kind;
  const QString detail = QString::fromStdString(error.detail);
  switch (error.kind) {
    case K::snapshotNotJSON: return SyncTexts::tr("The sync snapshot is not valid JSON: %1").arg(detail);
    case K::configListNotJSON: return SyncTexts::tr("The stored configuration list is not valid JSON.");
    case K::unreadable: return SyncTexts::tr("The sync snapshot could not be read: %1").arg(detail);
  }
  return detail;
}

QString syncWriteErrorText(const storage::ICloudStore::WriteError& error) {
  using K = storage::ICloudStore::WriteError::Kind;
  switch (error.kind) {
    case K::servers: return SyncTexts::tr("The sync snapshot was not applied: the server list could not be written.");
    case K::subscriptions:
      return SyncTexts::tr("The sync snapshot was not applied: the subscription list could not be written.");
    case K::configurationEntry:
      return SyncTexts::tr("The sync snapshot was not applied: a configuration entry could not be written.");
    case K::defaultServer:
      return SyncTexts::tr("The sync snapshot was not applied: the default server could not be written.");
    case K::configurationChoice:
      return SyncTexts::tr("The sync snapshot was not applied: the active configuration could not be written.");
  }
  return SyncTexts::tr("The sync snapshot was not applied.");
}

}  // namespace vindle::app
