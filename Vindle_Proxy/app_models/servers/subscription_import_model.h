#pragma once

// A subscription URL brought into the add-server sheet: its document is
// fetched off the interface thread, its servers stored with the
// subscription (named by the given name, else the URL's host, else
// "Subscription"), and the outcome told by a toast. The menu's refresh of
// every saved subscription runs the same import for each.

#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "app_models/servers/add_server_model.h"
#include "app_models/shell/toast_center.h"
#include "model/proxy_server.h"

namespace vindle::app {

// What storing a subscription's servers came to: how many were stored, or,
// with a problem, that nothing was (and why, in words for the person).
struct FeedStored {
  FeedStored(int stored, QString why = {}) : count(stored), problem(std::move(why)) {}
  int count;
  QString problem;
};

// The subscription services of the stores.
class SubscriptionFeed {
 public:
  using Done = std::function<void(std::optional<std::vector<ProxyServer>> servers, QString error)>;
  virtual ~SubscriptionFeed() = default;
  // Downloads and reads the document; `done` runs on the interface thread.
  virtual void fetch(const QString& url, Done done) = 0;
  // Stores the servers and the subscription; answers how many were stored.
  virtual FeedStored store(const QString& url, const QString& name, const std::vector<ProxyServer>& servers) = 0;
};

class SubscriptionImportModel final : public QObject, public SubscriptionImporter {
  Q_OBJECT
 public:
  SubscriptionImportModel(SubscriptionFeed& feed, ToastCenter& toasts, QObject* parent = nullptr);
  ~SubscriptionImportModel() override;

  void importSubscriptionURL(const QString& url) override { importSubscription(url, std::nullopt); }
  void importSubscription(const QString& url, const std::optional<QString>& displayName);
  // Refreshes every saved subscription (addresses in stored order): each one
  // is fetched again and ends with its own toast, named by its host as a new
  // import would be. With none saved, an info toast says so.
  void updateAllSubscriptions(const std::vector<QString>& savedURLs);

  static QString subscriptionName(const QString& url, const std::optional<QString>& displayName);

 signals:
  void serversChanged();

 private:
  SubscriptionFeed& feed_;
  ToastCenter& toasts_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace vindle::app
