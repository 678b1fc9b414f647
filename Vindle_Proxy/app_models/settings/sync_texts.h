#pragma once

// The words for a sync folder record that does not decode: Core reports the
// kind with the reader's words; the sync folder screen shows this text.

#include <QString>

#include "storage/icloud_store.h"

namespace vindle::app {

QString syncReadErrorText(const storage::ICloudStore::ReadError& error);
// A pulled snapshot a store refused to take.
QString syncWriteErrorText(const storage::ICloudStore::WriteError& error);

}  // namespace vindle::app
