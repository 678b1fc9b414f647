#include "app_models/servers/subscription_import_model.h"

#include <QUrl>

namespace vindle::app {

SubscriptionImportModel::SubscriptionImportModel(SubscriptionFeed& feed, ToastCenter& toasts, QObject* parent)
    : QObject(parent), feed_(feed), toasts_(toasts) {}

SubscriptionImportModel::~SubscriptionImportModel() { *alive_ = false; }

QString SubscriptionImportModel::subscriptionName(const QString& url, const std::optional<QString>& displayName) {
  if (displayName && !displayName->isEmpty()) return *displayName;
  QString host = QUrl(url).host();
  return host.isEmpty() ? QStringLiteral("Subscription") : host;
}

void SubscriptionImportModel::importSubscription(const QString& url, const std::optional<QString>& displayName) {
  const QString name = subscriptionName(url, displayName);
  feed_.fetch(url, [this, alive = alive_, url, name](std::optional<std::vector<ProxyServer>> servers, QString error) {
    if (!*alive) return;
    if (!servers) {
      toasts_.show(Toast(Toast::Style::error, tr("Subscription failed"), error, 4));
      return;
    }
    const FeedStored stored = feed_.store(url, name, *servers);
    if (!stored.problem.isEmpty()) {
      toasts_.show(Toast(Toast::Style::error, tr("Couldn't save subscription %1").arg(name), stored.problem, 8));
      return;
    }
    const int count = stored.count;
    emit serversChanged();
    toasts_.show(Toast(Toast::Style::success,
                       count == 1 ? tr("Imported 1 server") : tr("Imported %1 servers").arg(count),
                       tr("From subscription %1").arg(name), 2.6));
  });
}

void SubscriptionImportModel::updateAllSubscriptions(const std::vector<QString>& savedURLs) {
  if (savedURLs.empty()) {
    toasts_.show(Toast(Toast::Style::info, tr("No subscriptions"), tr("Add a subscription to update."), 2.6));
    return;
  }
  // Not awaited: the downloads finish in any order, each with its toast.
  for (const QString& url : savedURLs) importSubscription(url, std::nullopt);
}

}  // namespace vindle::app
