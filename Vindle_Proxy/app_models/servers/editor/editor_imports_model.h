#pragma once

// The server editor's own import section: a QR code's text or a cloud JSON
// document fills the open form (nothing is stored; the person still saves or
// cancels). Failures become the editor's "Server" alert text.

#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

#include "app_models/servers/add_server_model.h"
#include "app_models/servers/editor/server_editor_model.h"

namespace vindle::app {

class EditorImportsModel final : public QObject {
  Q_OBJECT
 public:
  // Without a fetcher the cloud import is not offered.
  explicit EditorImportsModel(DocumentFetcher* fetcher, QObject* parent = nullptr);
  ~EditorImportsModel() override;

  bool cloudAvailable() const { return fetcher_ != nullptr; }
  bool isImporting() const { return importing_ > 0; }

  // The text of a scanned code (none: no code in the picture). Fills `form`
  // and answers none, or answers the message for the alert.
  std::optional<QString> applyScan(ServerForm& form, const std::optional<QString>& text) const;

  // Fetches `url` and reads one server from it; `done` gets the server or
  // the message. The form is filled by the caller (it may be gone by then).
  void importFromCloud(const QString& url, std::function<void(std::optional<ProxyServer>, QString)> done);

 signals:
  void importingChanged(bool importing);

 private:
  DocumentFetcher* fetcher_;
  int importing_ = 0;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace vindle::app
