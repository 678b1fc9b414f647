#pragma once

// What the Smart DNS screens (the settings screen and the resolver catalogue
// picker) use of the settings store, the resolver catalogue, the resolver
// tests and the running tunnel. The composition root gives the stores'
// version; tests a fake.

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <vector>

#include "app_models/servers/editor/server_dns_picker_model.h"

namespace vindle::app {

// One resolver of the catalogue or of the user's own list; its name is its
// identity on the screens.
struct ResolverEntry {
  QString name;
  QString description;
  QString url;  // a server string or an "sdns://" stamp
  bool operator==(const ResolverEntry&) const = default;
};

struct DnsTestResult {
  bool success = false;
  QString transport;
  qint64 latencyMs = 0;
  std::optional<QString> error;
};

class SmartDnsServices {
 public:
  virtual ~SmartDnsServices() = default;

  // Each write says whether the settings file took it (false: the store
  // holds what it held before).
  virtual bool enabled() const = 0;
  [[nodiscard]] virtual bool setEnabled(bool on) = 0;
  // A preset id or "custom".
  virtual QString provider() const = 0;
  virtual std::vector<DnsPresetEntry> presets() const = 0;
  virtual std::optional<QString> selectedPresetName() const = 0;
  // A preset id stores it and its servers; any other id stores "custom".
  [[nodiscard]] virtual bool selectPreset(const QString& id) = 0;
  // Keeps the entries the store accepts (provider "custom"), or stores the
  // Cloudflare preset when it accepts none.
  [[nodiscard]] virtual bool setCustomServers(const QStringList& servers) = 0;
  // The servers in force; empty while Smart DNS is off.
  virtual QStringList activeServers() const = 0;
  virtual std::vector<ResolverEntry> customResolvers() const = 0;
  [[nodiscard]] virtual bool setCustomResolvers(const std::vector<ResolverEntry>& resolvers) = 0;
  virtual QString selectedResolverId() const = 0;
  [[nodiscard]] virtual bool setSelectedResolverId(const QString& id) = 0;
  virtual bool adblockEnabled() const = 0;

  // A stamp's server string, any other non-blank text trimmed, else none.
  virtual std::optional<QString> serverString(const QString& address) const = 0;
  // "DoH", "DoT", "DoQ" or "Plain" for a decodable stamp, else none.
  virtual std::optional<QString> stampTransport(const QString& address) const = 0;
  // "DoH", "DoT", "DoQ" or "Plain" by the server string's prefix.
  virtual QString scheme(const QString& server) const = 0;

  // How a resolver's name is shown.
  virtual QString displayName(const QString& name) const = 0;
  // The catalogue in force (stored download, shipped copy or built-in).
  virtual std::vector<ResolverEntry> catalogue() const = 0;
  // The same read off the interface thread; `done` runs on it.
  virtual void loadCatalogue(std::function<void(std::vector<ResolverEntry>)> done) = 0;
  // Downloads the catalogue; the list, or none and the failure's text.
  virtual void refreshCatalogue(std::function<void(std::optional<std::vector<ResolverEntry>>, QString)> done) = 0;
  // One lookup of the test name through the address (a server string or a
  // stamp), at most six seconds; `done` runs on the interface thread.
  virtual void testResolver(const QString& address, std::function<void(DnsTestResult)> done) = 0;
  // Asks a connected tunnel to apply the stored Smart DNS settings; true only
  // when it did.
  virtual void applyLive(std::function<void(bool)> done) = 0;
};

}  // namespace vindle::app
