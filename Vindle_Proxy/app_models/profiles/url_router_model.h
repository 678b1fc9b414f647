#pragma once

// The one door through which URLs and files from outside reach the program:
// a link clicked in a browser, a file opened from the file manager, a
// launcher action, or the same handed over by a second start. Each is
// classified (file, routing profile, the program's own command link, sub://
// link, Clash link, share link) and carried out; everything that would
// change stored state or the connection first waits for the person's
// approval (LinkApprovalModel), navigation does not. Outcomes are told by
// toasts; log lines carry only the redacted link.

#include <QByteArray>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

#include "app_models/servers/add_server_model.h"
#include "app_models/inspection/data_services.h"
#include "app_models/profiles/link_approval_model.h"
#include "app_models/routing/rule_sets/rule_set_services.h"
#include "app_models/shell/main_interface_model.h"
#include "app_models/servers/server_import_controller.h"
#include "app_models/servers/server_store.h"
#include "app_models/shell/services.h"
#include "app_models/dns/smart_dns_services.h"
#include "app_models/servers/subscription_import_model.h"
#include "app_models/shell/toast_center.h"

namespace vindle {
struct DeepLinkImportRequest;
}

namespace vindle::app {

// The stores that incoming documents change.
class LinkStores {
 public:
  struct RoutingProfileResult {
    enum class Kind { added, updated, disabled, noChange, notWritten };
    Kind kind = Kind::noChange;
    QString name;
    int rules = 0;
    bool active = false;
  };
  struct ProfileResult {
    QString name;
    int proxies = 0;
    int groups = 0;
    int rules = 0;
  };
  using ProfileOutcome = std::variant<ProfileResult, QString>;  // the report, or the error text

  virtual ~LinkStores() = default;
  // The whole file, or nothing when it cannot be read.
  virtual std::optional<QByteArray> readFile(const QString& path) = 0;
  // Applies the routing-profile link the text is (or the last one it holds).
  virtual RoutingProfileResult applyRoutingProfile(const QString& link) = 0;
  // Replaces the ASN or country database when `bytes` is a readable MaxMind
  // database; the error text otherwise (the stored copy stays).
  virtual std::optional<QString> installGeoIPDatabase(const QByteArray& bytes, bool asn) = 0;
  virtual ProfileOutcome importProfile(const QString& text, const QString& name,
                                       const std::optional<QString>& sourceURL) = 0;
  // The item count of an entry added (0: nothing in it to store), or why it
  // could not be stored (then nothing was).
  using ConfigurationOutcome = std::variant<int, QString>;
  // Adds a configuration entry.
  virtual ConfigurationOutcome importConfiguration(const QString& text, const QString& name,
                                                   const std::optional<QString>& sourceURL) = 0;
  // "tunnel_ipv6_enabled", "tunnel_include_all_networks", "smartdns_enabled";
  // false when the settings file could not be written (nothing changed).
  [[nodiscard]] virtual bool setTunnelSetting(const QString& key, bool on) = 0;
  virtual std::vector<QString> subscriptionURLs() = 0;
  // The built-in rule packs in the active configuration (by pack id). A
  // switch the store refuses leaves the pack as it was.
  virtual bool isRulePackInstalled(const QString& id) = 0;
  [[nodiscard]] virtual EntryWrite installRulePack(const QString& id) = 0;
  [[nodiscard]] virtual EntryWrite removeRulePack(const QString& id) = 0;
  // A resolver text the tunnel can use (an address, https://, tls://,
  // quic:// and their aliases), normalised; none otherwise.
  virtual std::optional<QString> normalizedResolver(const QString& text) = 0;
};

// What the command links run beyond the stores.
class LinkActions {
 public:
  virtual ~LinkActions() = default;
  // Asks an IP-echo service through the tunnel which address the traffic
  // leaves from; `reached` false when it did not answer. On the main thread.
  virtual void runConnectivityTest(std::function<void(bool reached, QString text)> done) = 0;
  // Removes the tunnel helper as the terminal's "helper uninstall" does,
  // with the desktop's authentication prompt for root; the failure's text,
  // or none. On the main thread.
  virtual void uninstallHelper(std::function<void(std::optional<QString> failure)> done) = 0;
};

struct UrlRouterServices {
  Connection& connection;
  ServerStore& servers;
  ServerImportController& imports;
  SubscriptionImportModel& subscriptions;
  DocumentFetcher& fetcher;
  LinkStores& stores;
  LinkApprovalModel& approvals;
  MainInterfaceModel& mainInterface;
  ToastCenter& toasts;
  AppLog& log;
  SmartDnsServices& smartDns;
  VpnLogFile& logFile;
  LinkActions& actions;
};

class UrlRouterModel final : public QObject, public UrlRouter {
  Q_OBJECT
 public:
  explicit UrlRouterModel(UrlRouterServices services, QObject* parent = nullptr);
  ~UrlRouterModel() override;

  // A URL (or a file:// URL) handed to the program.
  void handle(const QString& url) override;
  // A file a browser on the local network sent through the Wi-Fi upload:
  // taken as any file from outside is, after the person approves it.
  void handleUpload(const QString& text);

  // The servers a text's share links parse to, in order (unparsable tokens
  // skipped; tokens are split at spaces and line breaks).
  static std::vector<ProxyServer> serversInText(const QString& text);

 signals:
  // Servers were added or the default server changed: the lists reload.
  void serversChanged();
  // open/provider: the server list opens its add sheet at the providers.
  void openProvidersRequested();

 private:
  struct Origin {
    QString source;  // host or file name
    bool fromFile = false;
    QString redacted;
  };

  void routeFile(const QString& url, const QString& redacted);
  void dispatchDocument(const QString& text, const QString& name, const Origin& origin);
  void routeCommand(const QString& url, const QString& redacted);
  void routeSet(const QString& url, const QString& redacted);
  void routeDnsResolver(const QString& url, const QString& target, const QString& redacted);
  void routeSmartDnsResolver(const QString& value, const QString& redacted);
  void routeConnectivityTest(const QString& redacted);
  void routeExportLogs(const QString& redacted);
  void routeUninstallHelper(const QString& redacted);
  void routeSubscriptionLink(const QString& payload, bool approved, const Origin& origin);
  void routeEmbeddedLink(const QString& text, const Origin& origin);
  void routeClashLink(const QString& url, const QString& redacted);
  void routeShareLink(const QString& text, bool approved, const Origin& origin);
  void requestSubscriptionApproval(const QString& url, const std::optional<QString>& name);
  void performDeepLinkImport(const DeepLinkImportRequest& request);
  void importServerLinksText(const QString& text, const Origin& origin);
  void importConfigURL(const QString& text, bool module);
  void importConfigurationText(const QString& text, const QString& name, const std::optional<QString>& sourceURL);
  void importProfile(const QString& text, const QString& name, const std::optional<QString>& sourceURL);
  void applyRoutingProfileLink(const QString& link, const Origin& origin);
  void reportRoutingProfile(const LinkStores::RoutingProfileResult& result);
  void askCommand(const QString& description, const QString& redacted, std::function<void()> perform);
  std::optional<ProxyServer> findServer(const QString& query);
  void reportNoSuchServer(const QString& query);
  // Tells (log line and toast) a change the store did not take; gives `stored`.
  bool reportUnlessStored(bool stored, const char* operation);  // `operation` as the log names it
  void selectServer(const ProxyServer& server);
  void setRoutingMode(const QString& word, const QString& redacted);
  void openScreen(const QString& name);
  void routeRulePack(const QString& rest, const QString& redacted);
  // Tells (log line and toast) a rule-pack switch the store did not take;
  // gives whether it was written.
  bool reportUnlessWritten(EntryWrite write, const char* operation);
  void log(const QString& line, AppLog::Level level = AppLog::Level::info);

  UrlRouterServices s_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace vindle::app
