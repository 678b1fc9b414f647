#pragma once

// Looks at the clipboard when asked (never on its own), offers the server
// of a share link found there, and imports it only when the user says so.
// While an offer is open the clipboard is not read again, and a content
// already answered, or a server already stored, is not offered.

#include <QObject>
#include <QString>

#include <functional>
#include <optional>

#include "app_models/servers/server_import_controller.h"
#include "app_models/shell/services.h"

namespace vindle::app {

class ClipboardImportCoordinator final : public QObject, public ClipboardOffer {
  Q_OBJECT
 public:
  // The settings store's "last_clipboard_hash": the content last offered
  // (imported or declined) is not offered again.
  ClipboardImportCoordinator(Clipboard& clipboard, ServerImportController& imports,
                             std::function<std::optional<std::int64_t>()> loadHash,
                             std::function<void(std::int64_t)> storeHash, QObject* parent = nullptr);

  const std::optional<ProxyServer>& detected() const { return detected_; }
  void check() override;
  void accept();
  void dismiss();
  QString displayName() const;
  QString alertTitle() const { return tr("Import server from clipboard?"); }
  QString alertMessage() const { return tr("A server link was detected on your clipboard:\n%1").arg(displayName()); }

 signals:
  void changed();

 private:
  Clipboard& clipboard_;
  ServerImportController& imports_;
  std::function<std::optional<std::int64_t>()> loadHash_;
  std::function<void(std::int64_t)> storeHash_;
  std::optional<ProxyServer> detected_;
  std::int64_t pendingHash_ = 0;
};

}  // namespace vindle::app
