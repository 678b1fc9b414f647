#pragma once

// The Smart DNS screens' services over the shared settings store, the
// resolver catalogue and the resolver tests. Catalogue reads, downloads and
// tests run on a worker pool; their answers come back on the interface
// thread. `applyLive` asks the running tunnel through the composition root's
// function (the VPN controller's "smartdns" message).

#include <QObject>
#include <QThreadPool>

#include <functional>

#include "app_models/dns/smart_dns_services.h"

namespace vindle::storage {
class AppGroupStore;
}

namespace vindle::app {

class StoreSmartDns final : public QObject, public SmartDnsServices {
 public:
  using Apply = std::function<void(std::function<void(bool)>)>;
  StoreSmartDns(storage::AppGroupStore& store, Apply apply);
  ~StoreSmartDns() override;

  bool enabled() const override;
  bool setEnabled(bool on) override;
  QString provider() const override;
  std::vector<DnsPresetEntry> presets() const override;
  std::optional<QString> selectedPresetName() const override;
  bool selectPreset(const QString& id) override;
  bool setCustomServers(const QStringList& servers) override;
  QStringList activeServers() const override;
  std::vector<ResolverEntry> customResolvers() const override;
  bool setCustomResolvers(const std::vector<ResolverEntry>& resolvers) override;
  QString selectedResolverId() const override;
  bool setSelectedResolverId(const QString& id) override;
  bool adblockEnabled() const override;
  std::optional<QString> serverString(const QString& address) const override;
  std::optional<QString> stampTransport(const QString& address) const override;
  QString scheme(const QString& server) const override;
  QString displayName(const QString& name) const override;
  std::vector<ResolverEntry> catalogue() const override;
  void loadCatalogue(std::function<void(std::vector<ResolverEntry>)> done) override;
  void refreshCatalogue(std::function<void(std::optional<std::vector<ResolverEntry>>, QString)> done) override;
  void testResolver(const QString& address, std::function<void(DnsTestResult)> done) override;
  void applyLive(std::function<void(bool)> done) override;

 private:
  // Runs `work` on the pool and `then` with its value here, unless this
  // object is gone by then.
  template <typename T>
  void offThread(std::function<T()> work, std::function<void(T)> then);

  storage::AppGroupStore& store_;
  Apply apply_;
  QThreadPool pool_;
};

}  // namespace vindle::app
