#pragma once

// The words for an import, a refresh or a store write that did not happen:
// Core reports the kind with its data; the profile and server screens show
// this text. A profile's stored lastError is read back the same way, and an
// older build's stored sentence shows as it stands.

#include <QString>

#include <optional>
#include <string>

#include "profiles/import_error.h"
#include "storage/server_repository.h"

namespace vindle::app {

QString importErrorText(const profiles::ImportError& error);
// Empty with no error.
QString importErrorText(const std::optional<profiles::ImportError>& error);
QString storedImportErrorText(const std::string& stored);
QString serverStoreErrorText(const storage::ServerStoreError& error);
// The routing profile in force could not follow a profile change (an
// import that made the profile active, switching one on or off, removing
// the active one): the change itself is stored.
QString routingNotFollowedText();

}  // namespace vindle::app
