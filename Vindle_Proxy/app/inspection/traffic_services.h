#pragma once

// The traffic inspection screens' services over the real stores: the HTTP
// capture log of the SQLite log store, and the decryption editor's root
// certificate actions (the credential file's root, pkexec, certutil).

#include <functional>

#include "app_models/inspection/http_inspector_model.h"
#include "app_models/shield/https_decryption_model.h"
#include "core_services/core_services.h"

namespace vindle::storage {
class SQLiteStore;
}

namespace vindle::app {

class SQLiteCaptureLog final : public HttpCaptureLog {
 public:
  // The store is asked for on first use (the shared one opens its database
  // then).
  explicit SQLiteCaptureLog(std::function<storage::SQLiteStore&()> store) : store_(std::move(store)) {}
  std::vector<HttpExchange> recent(int limit) override;
  void clear() override;

 private:
  std::function<storage::SQLiteStore&()> store_;
};

// The editor's services for the record behind `load` / `save`: host names
// normalised as interception matches them, `core`'s root saved with the file
// manager showing it, trusted system-wide through pkexec and the
// command-line program beside this one, or in the browsers' databases.
HttpsDecryptionServices decryptionServices(CoreServices& core, std::function<HttpsDecryptionRecord()> load,
                                           std::function<bool(const HttpsDecryptionRecord&)> save);

}  // namespace vindle::app
