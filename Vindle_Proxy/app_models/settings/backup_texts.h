#pragma once

// The words for a backup that cannot be restored: Core reports the kind with
// the format it names; the data section of the More screen shows this text.

#include <QString>

#include "storage/backup_service.h"

namespace vindle::app {

QString backupErrorText(const storage::BackupService::BackupError& error);

}  // namespace vindle::app
