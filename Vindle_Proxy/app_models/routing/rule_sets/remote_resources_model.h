#pragma once

// The remote resources screen without widgets: the proxy and rule providers
// of one imported profile with their state, and an update of them all.

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QUuid>

#include <optional>
#include <vector>

#include "app_models/routing/rule_sets/rule_set_services.h"

namespace vindle::app {

class ToastCenter;

class RemoteResourcesModel final : public QObject {
  Q_OBJECT
 public:
  using Provider = RemoteResourceService::Provider;
  RemoteResourcesModel(RemoteResourceService& service, ToastCenter& toasts, QUuid profile, QObject* parent = nullptr);

  void load();
  const std::vector<Provider>& proxyProviders() const { return proxy_; }
  const std::vector<Provider>& ruleProviders() const { return rule_; }
  bool isEmpty() const { return proxy_.empty() && rule_.empty(); }

  // The trailing text: the count, or nothing when the badge "!" shows.
  static std::optional<QString> countText(const Provider& provider);
  // The third line: "Using cached copy — <error>" while an earlier copy
  // holds items, the bare error when none does, "Updated <when>", or none.
  static std::optional<QString> statusLine(const Provider& provider, const QDateTime& now);
  static bool statusIsError(const Provider& provider) { return provider.lastError.has_value(); }

  bool isUpdating() const { return updating_ > 0; }
  void updateAll();

 signals:
  void changed();

 private:
  RemoteResourceService& service_;
  ToastCenter& toasts_;
  QUuid profile_;
  std::vector<Provider> proxy_;
  std::vector<Provider> rule_;
  int updating_ = 0;
};

}  // namespace vindle::app
