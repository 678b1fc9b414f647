#pragma once

// What incoming links and files change, over the real stores: routing
// profiles, the GeoIP databases, profiles, configuration entries and the
// tunnel switches.

#include <QString>

#include <filesystem>
#include <functional>

#include "app_models/profiles/url_router_model.h"

namespace vindle::storage {
class AppGroupStore;
class ConfigRepository;
class ServerRepository;
class ProfileRepository;
}  // namespace vindle::storage

namespace vindle::app {

class StoreLinkStores final : public LinkStores {
 public:
  // Files larger than this are not read.
  static constexpr qint64 kMaxFileBytes = 64 * 1024 * 1024;

  StoreLinkStores(storage::AppGroupStore& store, storage::ConfigRepository& configs,
                  storage::ServerRepository& servers, storage::ProfileRepository& profiles,
                  std::optional<std::filesystem::path> geoipDirectory)
      : store_(store), configs_(configs), servers_(servers), profiles_(profiles), geoip_(std::move(geoipDirectory)) {}

  std::optional<QByteArray> readFile(const QString& path) override;
  RoutingProfileResult applyRoutingProfile(const QString& link) override;
  std::optional<QString> installGeoIPDatabase(const QByteArray& bytes, bool asn) override;
  ProfileOutcome importProfile(const QString& text, const QString& name,
                               const std::optional<QString>& sourceURL) override;
  ConfigurationOutcome importConfiguration(const QString& text, const QString& name,
                                           const std::optional<QString>& sourceURL) override;
  bool setTunnelSetting(const QString& key, bool on) override;
  std::vector<QString> subscriptionURLs() override;
  bool isRulePackInstalled(const QString& id) override;
  EntryWrite installRulePack(const QString& id) override;
  EntryWrite removeRulePack(const QString& id) override;
  std::optional<QString> normalizedResolver(const QString& text) override;

 private:
  storage::AppGroupStore& store_;
  storage::ConfigRepository& configs_;
  storage::ServerRepository& servers_;
  storage::ProfileRepository& profiles_;
  std::optional<std::filesystem::path> geoip_;
};

}  // namespace vindle::app
