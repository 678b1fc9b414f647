#include "app_models/settings/backup_texts.h"

#include <QCoreApplication>

namespace vindle::app {

namespace {

struct BackupTexts {
  Q_DECLARE_TR_FUNCTIONS(BackupTexts)
};

}  // namespace

QString backupErrorText(const storage::BackupService::BackupError& error) {
  using K = storage::BackupService::BackupError::Kind;
  switch (error.kind()) {
    case K::unsupportedVersion:
      return BackupTexts::tr("This backup was made by a newer version of Vindle Proxy (format %1). Update the app and "
                             "try again.")
          .arg(error.format());
    case K::empty: return BackupTexts::tr("This backup does not contain any servers.");
  }
  return QString::fromUtf8(error.what());
}

}  // namespace vindle::app
