#include "app/profiles/link_stores.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <unistd.h>

#include <cstdlib>
#include <memory>

#include "app_models/profiles/profile_import_texts.h"
#include "dns/dns_presets.h"
#include "geoip/geoip_manager.h"
#include "geoip/geoip_reader.h"
#include "model/subscription.h"
#include "profiles/conf_file.h"
#include "profiles/profile_store.h"
#include "rules/routing_profile.h"
#include "rules/rule_bundles.h"
#include "rules/routing_profile_store.h"
#include "storage/app_logger.h"
#include "storage/config_repository.h"
#include "storage/profile_repository.h"
#include "storage/server_repository.h"
#include "storage/settings_store.h"
#include "support/files.h"
#include "support/text.h"

namespace vindle::app {

namespace {

bool isRemotePath(const std::string& path) {
  return ascii::startsWithIgnoringCase(path, "http://") || ascii::startsWithIgnoringCase(path, "https://");
}

}  // namespace

std::optional<QByteArray> StoreLinkStores::readFile(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly) || file.size() > kMaxFileBytes) return std::nullopt;
  QByteArray bytes = file.read(kMaxFileBytes + 1);
  if (bytes.size() > kMaxFileBytes || file.error() != QFileDevice::NoError) return std::nullopt;
  return bytes;
}

LinkStores::RoutingProfileResult StoreLinkStores::applyRoutingProfile(const QString& link) {
  auto parsed = rules::RoutingProfileLink::parse(link.toStdString());
  if (!parsed) parsed = rules::RoutingProfileLink::scan(link.toStdString());
  if (!parsed) return {};
  auto outcome = rules::RoutingProfileStore(store_, configs_).apply(*parsed);
  RoutingProfileResult result;
  switch (outcome.kind) {
    case rules::RoutingProfileOutcome::Kind::added: result.kind = RoutingProfileResult::Kind::added; break;
    case rules::RoutingProfileOutcome::Kind::updated: result.kind = RoutingProfileResult::Kind::updated; break;
    case rules::RoutingProfileOutcome::Kind::disabled: result.kind = RoutingProfileResult::Kind::disabled; break;
    case rules::RoutingProfileOutcome::Kind::noChange: result.kind = RoutingProfileResult::Kind::noChange; break;
    case rules::RoutingProfileOutcome::Kind::notWritten: result.kind = RoutingProfileResult::Kind::notWritten; break;
  }
  result.name = QString::fromStdString(outcome.name);
  result.rules = static_cast<int>(outcome.ruleCount);
  result.active = outcome.active;
  return result;
}

std::optional<QString> StoreLinkStores::installGeoIPDatabase(const QByteArray& bytes, bool asn) {
  if (!geoip_) return QObject::tr("No storage available for the database.");
  std::error_code error;
  std::filesystem::create_directories(*geoip_, error);
  if (error) return QString::fromStdString(error.message());
  // The bytes must open as a MaxMind database before they replace the copy
  // in use: a candidate file beside the target is checked, then renamed
  // over it (the old copy stays on every failure).
  std::string candidate = (*geoip_ / ".incoming-XXXXXX").string();
  int fd = ::mkstemp(candidate.data());
  if (fd < 0) return QObject::tr("The database could not be written.");
  auto remove = [&] { std::filesystem::remove(candidate, error); };
  bool written = writeAll(fd, std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size()))) ==
                     std::error_code() &&
                 ::fsync(fd) == 0;
  ::close(fd);
  if (!written) {
    remove();
    return QObject::tr("The database could not be written.");
  }
  auto opened = geoip::GeoIPReader::open(candidate);
  if (!opened.ok()) {
    remove();
    return QObject::tr("The file isn't a MaxMind database.");
  }
  const auto target = *geoip_ / (asn ? geoip::GeoIPManager::kASNFileName : geoip::GeoIPManager::kCountryFileName);
  std::filesystem::permissions(candidate, std::filesystem::perms(0644), error);
  std::filesystem::rename(candidate, target, error);
  if (error) {
    remove();
    return QString::fromStdString(error.message());
  }
  return std::nullopt;
}

LinkStores::ProfileOutcome StoreLinkStores::importProfile(const QString& text, const QString& name,
                                                         const std::optional<QString>& sourceURL) {
  try {
    profiles::ProfileStore profileStore(store_, profiles_, servers_, configs_);
    std::optional<std::string> source;
    if (sourceURL) source = sourceURL->toStdString();
    auto imported = profileStore.importText(text.toStdString(), name.toStdString(), source);
    ProfileResult result;
    result.name = QString::fromStdString(imported.record.name);
    result.proxies = static_cast<int>(imported.record.proxyCount);
    result.groups = static_cast<int>(imported.record.groupCount);
    result.rules = static_cast<int>(imported.record.ruleCount);
    return result;
  } catch (const std::exception& e) {
    return importErrorText(profiles::ImportError::of(e));
  }
}

LinkStores::ConfigurationOutcome StoreLinkStores::importConfiguration(const QString& text, const QString& name,
                                                                     const std::optional<QString>& sourceURL) {
  auto outcome = profiles::ConfFileParser::read(text.toStdString());
  AppConfiguration& configuration = outcome.configuration;
  // Scripts that would be fetched from the internet stay off until the
  // person turns them on.
  for (Filter& filter : configuration.filters) {
    if (isRemotePath(filter.scriptPath)) filter.enabled = false;
  }
  const std::size_t count = configuration.rules.size() + configuration.hosts.size() + configuration.urlRewrites.size() +
                            configuration.headerRewrites.size() + configuration.bodyRewrites.size() +
                            configuration.mapLocal.size() + configuration.filters.size();
  if (count == 0) return 0;
  // Inline map-local answers become files of the map-local folder, which the
  // entries name: an entry without them would answer with nothing.
  if (auto error = profiles::writeMapLocalFiles(outcome.mapLocalFiles, store_.storeDirectory())) {
    storage::AppLogger::error("config import: the map-local answers cannot be written: " + error.message(),
                              storage::AppLogger::storage);
    return QObject::tr("The map-local answers could not be written: %1").arg(QString::fromStdString(error.message()));
  }
  storage::ConfigEntry entry;
  entry.id = Uuid::random();
  entry.name = name.toStdString();
  entry.configuration = std::move(configuration);
  entry.timestamp = Date::now();
  entry.isDefault = false;
  if (sourceURL) entry.sourceURL = sourceURL->toStdString();
  // The repository makes the first entry the one in use.
  if (!configs_.addEntry(entry)) return QObject::tr("The configuration entry could not be written to the shared folder.");
  return static_cast<int>(count);
}

bool StoreLinkStores::setTunnelSetting(const QString& key, bool on) {
  if (key == QLatin1String("tunnel_ipv6_enabled")) return store_.setTunnelIPv6Enabled(on);
  if (key == QLatin1String("tunnel_include_all_networks")) return store_.setTunnelIncludeAllNetworks(on);
  if (key == QLatin1String("smartdns_enabled")) return store_.setSmartDNSEnabled(on);
  return false;
}

std::vector<QString> StoreLinkStores::subscriptionURLs() {
  std::vector<QString> urls;
  for (const Subscription& subscription : servers_.subscriptions()) urls.push_back(QString::fromStdString(subscription.url));
  return urls;
}

bool StoreLinkStores::isRulePackInstalled(const QString& id) {
  return rules::rulePackSwitch(store_, configs_).isOn(id.toStdString());
}

EntryWrite StoreLinkStores::installRulePack(const QString& id) {
  return rules::rulePackSwitch(store_, configs_).switchOn(id.toStdString()).written ? EntryWrite::written
                                                                                    : EntryWrite::notWritten;
}

EntryWrite StoreLinkStores::removeRulePack(const QString& id) {
  return rules::rulePackSwitch(store_, configs_).switchOff(id.toStdString()) ? EntryWrite::written
                                                                             : EntryWrite::notWritten;
}

std::optional<QString> StoreLinkStores::normalizedResolver(const QString& text) {
  auto normalized = dns::DNSPresetManager::normalizedServer(text.toStdString());
  if (!normalized) return std::nullopt;
  return QString::fromStdString(*normalized);
}

}  // namespace vindle::app
