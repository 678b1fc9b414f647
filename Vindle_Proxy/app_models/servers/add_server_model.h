#pragma once

// The add-server sheet without widgets: which ways of adding it offers, and
// the link imports behind them: one pasted or scanned text, and every link
// found on the clipboard. Servers go to the import road (tested, then
// stored); an http(s) URL goes to the subscription import.

#include <QByteArray>
#include <QObject>
#include <QString>

#include <functional>

#include "app_models/servers/server_import_controller.h"
#include "app_models/shell/services.h"
#include "app_models/shell/toast_center.h"

namespace vindle::app {

// Fetches a subscription URL and imports its servers (reports by toasts).
class SubscriptionImporter {
 public:
  virtual ~SubscriptionImporter() = default;
  virtual void importSubscriptionURL(const QString& url) = 0;
};

// Downloads one document (http and https only, size-capped, time-limited);
// answers on the main thread with the body, or an error text.
class DocumentFetcher {
 public:
  using Done = std::function<void(std::optional<QByteArray> body, QString error)>;
  virtual ~DocumentFetcher() = default;
  virtual void fetch(const QString& url, Done done) = 0;
};

class AddServerModel final : public QObject {
  Q_OBJECT
 public:
  AddServerModel(ServerImportController& imports, SubscriptionImporter& subscriptions, Clipboard& clipboard,
                 ToastCenter& toasts, ServerStore* store = nullptr, DocumentFetcher* fetcher = nullptr,
                 QObject* parent = nullptr);

  // The clipboard row shows while the clipboard holds any text.
  bool clipboardHasText() const { return clipboard_.hasText(); }

  // A pasted or scanned text. True when the sheet closes (something was
  // handed on); false leaves it open with an error toast.
  bool importLink(const QString& text);
  // The text of a QR code read from a picture, or none when the picture
  // held no readable code ("Scanning failed").
  bool importScan(const std::optional<QString>& text);
  // Every server link on the clipboard, or one subscription URL.
  bool importFromClipboard();

  // Servers from a URL serving server records (a list or one record):
  // stored at once, without a test. `done(true)` when something was stored
  // (the sheet closes), false after an error toast.
  void importFromCloud(const QString& url, std::function<void(bool)> done);

  // An http(s) URL with a host (the subscription form of a link).
  static bool isSubscriptionURL(const QString& text);

 private:
  ServerImportController& imports_;
  SubscriptionImporter& subscriptions_;
  Clipboard& clipboard_;
  ToastCenter& toasts_;
  ServerStore* store_;
  DocumentFetcher* fetcher_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);

 public:
  ~AddServerModel() override { *alive_ = false; }
};

}  // namespace vindle::app
