#pragma once

// The provider screens without widgets: the display form of an account number,
// the directory's search and sections, the AirVPN country groups and the
// Mullvad sign-in screen's state. The account services answer on the main
// thread through narrow interfaces, so a fake drives every path in tests.

#include <QObject>
#include <QString>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "astrill/server_list.h"
#include "astrill/server_records.h"
#include "model/proxy_server.h"
#include "providers/airvpn_session.h"
#include "providers/ivpn_session.h"
#include "providers/mullvad_session.h"
#include "providers/panel_client.h"
#include "providers/provider_directory.h"
#include "support/date.h"

namespace vindle::app {

// An account number or ID with every letter and digit but the last four shown
// as "•". With `grouping` only the numeric characters are kept, in blocks of
// four joined by a space. Characters are user-perceived characters.
QString maskedAccountNumber(const QString& text, bool grouping);

// Spaces and tabs trimmed from both ends; line breaks stay.
QString trimmedHorizontally(const QString& text);

// ---- Provider directory ----------------------------------------------------

struct ProviderDirectorySection {
  providers::ProviderKind kind = providers::ProviderKind::manual;
  QString header;
  QString footer;
  std::vector<providers::Provider> providers;
};

struct ProviderDirectoryListing {
  std::optional<QString> emptyText;  // "No providers match “…”" when nothing matches
  std::vector<ProviderDirectorySection> sections;
};

// Providers whose name, or else summary, contains the trimmed query (without
// regard to case), in the given order.
std::vector<providers::Provider> matchingProviders(const std::vector<providers::Provider>& all, const QString& query);
ProviderDirectoryListing providerDirectoryListing(const std::vector<providers::Provider>& all, const QString& query);
// "{name}. One tap setup. {summary}" or "{name}. {summary}".
QString providerAccessibleLabel(const providers::Provider& provider);

// The directory's entry of one of the vendors this build has a sign-in screen
// for, by directory id: the destination id of that screen, else empty.
QString providerSignInDestination(const providers::Provider& provider);

// ---- Provider detail -------------------------------------------------------

struct ProviderActionRow {
  QString id;  // the destination the row opens
  QString title;
  QString subtitle;
  QString symbol;
};

struct ProviderDetail {
  std::optional<QString> link;  // the https page opened in the browser
  QString linkTitle;            // "Connect with {name}" or "Open {host}"
  QString linkSubtitle;
  std::optional<QString> linkFooter;
  bool oneTap = false;
  std::vector<QString> steps;            // "Step {n}. {line}" is the row's accessible name
  std::vector<ProviderActionRow> actions;  // sign-in (when the vendor has a screen), then import
};

// `has` tells which screens are built; rows of others are left out.
ProviderDetail providerDetail(const providers::Provider& provider, const std::function<bool(const QString&)>& has);

// ---- AirVPN ----------------------------------------------------------------

struct AirVPNServerGroup {
  providers::AirVPNCountry country;
  std::vector<providers::AirVPNServer> servers;
};

// Healthy servers grouped by country code compared without case, a status
// country winning over one made from its servers, groups sorted by name and
// servers by public name; the trimmed query keeps servers whose public name,
// country name or location contains it.
std::vector<AirVPNServerGroup> airVPNServerGroups(const providers::AirVPNStatus& status, const QString& query);
// The port a stored sign-in selects; an unknown number keeps `current`.
providers::AirVPNPort restoredAirVPNPort(providers::AirVPNPort current, std::optional<std::int64_t> stored);

// What every vendor's account service answers with, and its sign-out, which
// drops what is stored of the account and then calls `done`.
template <template <class> class Outcome>
class VendorAccount {
 public:
  template <class T>
  using Reply = std::function<void(Outcome<T>)>;
  virtual ~VendorAccount() = default;
  virtual void signOut(std::function<void()> done) = 0;
};

// The AirVPN account as the screen sees it; replies on the main thread.
class AirVPNAccountService : public VendorAccount<providers::AirVPNOutcome> {
 public:
  virtual std::optional<providers::AirVPNCredentials> storedCredentials() = 0;
  virtual void signIn(std::string apiKey, Reply<std::vector<providers::AirVPNDevice>> reply) = 0;
  virtual void devices(Reply<std::vector<providers::AirVPNDevice>> reply) = 0;
  virtual void status(Reply<providers::AirVPNStatus> reply) = 0;
  virtual void addServer(providers::AirVPNServer server, std::string deviceName, providers::AirVPNPort port,
                         Reply<ProxyServer> reply) = 0;
};

// What every vendor's sign-in screen keeps besides its own: the server
// search, whether a request is under way and the failure of the last one, the
// server added last, and the generation that sign-out raises so that answers
// to earlier calls no longer change the screen.
class VendorSignInModel : public QObject {
  Q_OBJECT
 public:
  void setQuery(const QString& text);
  const QString& query() const { return query_; }
  bool busy() const { return busy_; }
  const std::optional<QString>& error() const { return error_; }
  const std::optional<QString>& addedServerName() const { return addedServerName_; }
  // The text of a search that matches none of the listed servers.
  QString noMatchText() const;

 signals:
  void changed();

 protected:
  explicit VendorSignInModel(QObject* parent) : QObject(parent) {}
  // A request goes out: busy, the last failure no longer shown.
  void startRequest();
  // The request is answered: no longer busy.
  void finish();
  // The answer to adding a server: the server's name shown, or the failure.
  template <class Outcome>
  std::function<void(Outcome)> addedServerReply();
  // Signs out of `service`; answers to earlier requests are dropped, and so
  // are the failure and the added server's name. `forget` clears what the
  // screen holds of the account besides. Busy until the service has dropped
  // what it stores.
  template <class Service, class Forget>
  void signOutAndWait(Service& service, Forget forget);
  // The same without waiting: the screen is signed out at once.
  template <class Service, class Forget>
  void signOutAtOnce(Service& service, Forget forget);

  QString query_;
  bool busy_ = false;
  std::optional<QString> error_;
  std::optional<QString> addedServerName_;
  std::uint64_t generation_ = 0;
};

class AirVPNSignInModel final : public VendorSignInModel {
  Q_OBJECT
 public:
  AirVPNSignInModel(AirVPNAccountService& service, QObject* parent = nullptr);

  void restore();
  void setAPIKey(const QString& text);  // typed or pasted; the key never leaves the model but to the service
  void selectDevice(const QString& id);
  void selectPort(providers::AirVPNPort port);
  void signIn();
  void addServer(const providers::AirVPNServer& server);
  void signOut();

  bool signedIn() const { return signedIn_; }
  bool canSignIn() const { return !busy_ && !apiKey_.trimmed().isEmpty(); }
  const QString& apiKey() const { return apiKey_; }
  const std::vector<providers::AirVPNDevice>& devices() const { return devices_; }
  std::optional<providers::AirVPNDevice> selectedDevice() const;
  providers::AirVPNPort selectedPort() const { return selectedPort_; }
  const std::optional<providers::AirVPNStatus>& status() const { return status_; }
  std::vector<AirVPNServerGroup> serverGroups() const;
  // The group's best server, when it is listed in the group as shown.
  std::optional<providers::AirVPNServer> bestServer(const AirVPNServerGroup& group) const;

 private:
  void loadStatus(std::function<void()> then);

  AirVPNAccountService& service_;
  QString apiKey_;
  std::vector<providers::AirVPNDevice> devices_;
  QString selectedDeviceID_;
  providers::AirVPNPort selectedPort_ = providers::AirVPNPort::defaultPort;
  std::optional<providers::AirVPNStatus> status_;
  bool signedIn_ = false;
};

// ---- IVPN ------------------------------------------------------------------

class IVPNAccountService : public VendorAccount<providers::IVPNOutcome> {
 public:
  virtual std::optional<std::string> storedAccountID() = 0;
  virtual void signIn(providers::IVPNSignInRequest request, Reply<providers::IVPNSignInResult> reply) = 0;
  virtual void serverList(Reply<providers::IVPNServerList> reply) = 0;
  virtual void makeServer(providers::IVPNHost host, providers::IVPNGateway gateway, providers::IVPNServerList list,
                          std::optional<std::string> resolver, Reply<ProxyServer> reply) = 0;
};

struct IVPNLocation {
  providers::IVPNGateway gateway;
  std::vector<providers::IVPNHost> hosts;
};

// The gateway's hosts the trimmed query matches: all of them when it is empty
// or matches the location, else those whose label or host name holds it.
std::optional<IVPNLocation> ivpnMatchingHosts(const providers::IVPNGateway& gateway, const QString& query);
// "Load 37%": the load cut to a whole number; "Load –%" for one that is not
// a finite percentage.
QString ivpnLoadText(double load);

class IVPNSignInModel final : public VendorSignInModel {
  Q_OBJECT
 public:
  enum class Step { account, captcha, twoFactor, servers };

  IVPNSignInModel(IVPNAccountService& service, QObject* parent = nullptr);

  void restore();
  void setAccountID(const QString& text);
  void setCaptchaAnswer(const QString& text);
  void setCode(const QString& text);
  void setBlockTrackers(bool on);
  void signIn();            // the account step's button
  void continueCaptcha();   // with the captcha's id and answer
  void continueTwoFactor(); // with the code only
  void addServer(const QString& gateway, const QString& hostname);
  void signOut();

  Step step() const { return step_; }
  bool canSignIn() const;
  bool canContinueCaptcha() const { return !busy_ && !captchaAnswer_.isEmpty(); }
  bool canContinueTwoFactor() const { return !busy_ && !code_.isEmpty(); }
  const QString& accountID() const { return accountID_; }
  const QString& captchaAnswer() const { return captchaAnswer_; }
  const QString& code() const { return code_; }
  // The captcha picture's bytes; empty when the text is not standard Base64.
  QByteArray captchaImage() const;
  std::optional<QString> maskedID() const;
  bool blockTrackers() const { return blockTrackers_; }
  bool canBlockTrackers() const;
  const std::optional<providers::IVPNServerList>& list() const { return list_; }
  std::vector<IVPNLocation> locations() const;

 private:
  void send(providers::IVPNSignInRequest request);
  void loadServers(std::function<void()> then);

  IVPNAccountService& service_;
  Step step_ = Step::account;
  QString captchaID_;
  QString captchaBase64_;
  QString accountID_;
  QString captchaAnswer_;
  QString code_;
  std::optional<providers::IVPNServerList> list_;
  bool blockTrackers_ = false;
  std::optional<QString> signedInID_;
};

// ---- Mullvad ---------------------------------------------------------------

// The Mullvad account as the screen sees it. Every reply arrives on the main
// thread, exactly once.
class MullvadAccountService : public VendorAccount<providers::MullvadOutcome> {
 public:
  virtual std::optional<std::string> storedAccountNumber() = 0;
  virtual void signIn(std::string typed, Reply<providers::MullvadSignInResult> reply) = 0;
  virtual void account(Reply<providers::MullvadAccount> reply) = 0;
  virtual void removeDevice(std::string deviceID, Reply<providers::Done> reply) = 0;
  virtual void relayList(Reply<providers::MullvadRelayList> reply) = 0;
  virtual void makeServer(providers::MullvadRelay relay, providers::MullvadRelayList list, Reply<ProxyServer> reply) = 0;
};

class MullvadSignInModel final : public VendorSignInModel {
  Q_OBJECT
 public:
  enum class Content { signInForm, deviceLimit, signedIn };

  MullvadSignInModel(MullvadAccountService& service, QObject* parent = nullptr);

  // The appearance step: a stored sign-in shows the signed-in list at once.
  void restore();
  void setAccountNumber(const QString& text);
  void signIn();
  void removeDevice(const QString& deviceID);
  void addServer(const QString& hostname);
  void signOut();

  Content content() const;
  const QString& accountNumber() const { return accountNumber_; }
  bool canSignIn() const;
  const std::optional<providers::MullvadAccount>& account() const { return account_; }
  // The masked form of the signed-in number, when one is known.
  std::optional<QString> maskedNumber() const;
  bool isExpired(Date now) const { return account_ && account_->isExpired(now); }
  const std::vector<providers::MullvadDevice>& devices() const { return devices_; }
  QString deviceLimitText() const;
  static QString deviceTitle(const providers::MullvadDevice& device);
  const std::optional<providers::MullvadRelayList>& relayList() const { return relayList_; }
  std::vector<providers::MullvadRelay> filteredRelays() const;
  QString serversHeader() const;

 private:
  void loadRelays(std::function<void()> then);

  MullvadAccountService& service_;
  QString accountNumber_;
  std::optional<providers::MullvadAccount> account_;
  std::optional<QString> signedInNumber_;
  std::vector<providers::MullvadDevice> devices_;
  bool atDeviceLimit_ = false;
  std::optional<providers::MullvadRelayList> relayList_;
};

// ---- Astrill ---------------------------------------------------------------

// A failure of the Astrill account, as its text for the person.
struct AstrillFailure {
  std::string text;
  std::string description() const { return text; }
};
template <class T>
using AstrillOutcome = providers::Outcome<T, AstrillFailure>;

// The Astrill account as the screen sees it; replies on the main thread.
class AstrillAccountService : public VendorAccount<AstrillOutcome> {
 public:
  virtual std::optional<std::string> storedUsername() = 0;
  // True when the stored sign-in gave a server list.
  virtual void restoreSession(Reply<bool> reply) = 0;
  virtual void signIn(std::string username, std::string password, Reply<providers::Done> reply) = 0;
  // The listed servers of the last sign-in: no network call.
  virtual std::vector<astrill::ProvisioningServer> servers(astrill::Transport transport) = 0;
  virtual void addServer(astrill::ProvisioningServer entry, Reply<ProxyServer> reply) = 0;
  // The chosen transport's text as kept in the settings ("astrill.transport").
  virtual QString storedTransport() = 0;
  virtual void storeTransport(const QString& raw) = 0;
};

// The entries whose name or country holds the query trimmed of spaces and
// tabs (without regard to case), in listed order; all for an empty query.
std::vector<astrill::ProvisioningServer> astrillFilteredServers(const std::vector<astrill::ProvisioningServer>& all,
                                                                const QString& query);

class AstrillSignInModel final : public VendorSignInModel {
  Q_OBJECT
 public:
  AstrillSignInModel(AstrillAccountService& service, QObject* parent = nullptr);

  void restore();
  void setUsername(const QString& text);
  void setPassword(const QString& text);  // the password never leaves the model but to the service
  // "udp" or "tcp", kept for the next start; lists that transport's servers
  // again without a network call.
  void setTransport(const QString& raw);
  void signIn();
  void addServer(std::int64_t sid);
  void signOut();

  bool signedIn() const { return signedInUser_.has_value(); }
  const std::optional<QString>& signedInUser() const { return signedInUser_; }
  bool canSignIn() const;
  const QString& username() const { return username_; }
  const QString& password() const { return password_; }
  const std::optional<std::int64_t>& addingSID() const { return addingSID_; }
  astrill::Transport transport() const;
  QString transportRaw() const { return transportRaw_; }
  QString protocolName() const;
  const std::optional<std::vector<astrill::ProvisioningServer>>& servers() const { return servers_; }
  std::vector<astrill::ProvisioningServer> filteredServers() const;
  QString serversHeader() const;
  QString serversFooter() const;
  // The text of an empty filtered list.
  QString emptyText() const;

 private:
  AstrillAccountService& service_;
  QString username_;
  QString password_;
  QString transportRaw_;
  std::optional<std::int64_t> addingSID_;
  std::optional<std::vector<astrill::ProvisioningServer>> servers_;
  std::optional<QString> signedInUser_;
};

// ---- Subscription panels ---------------------------------------------------

class PanelAccountService {
 public:
  using Reply = std::function<void(providers::PanelOutcome<providers::Done>)>;
  virtual ~PanelAccountService() = default;
  // Signs in to the panel, fetches the account's subscription link and hands
  // it to the subscription import under `name`. The import goes on (and tells
  // its outcome) whether or not the screen is still there.
  virtual void signInAndImport(std::string panelURL, std::string email, std::string password, QString name,
                               Reply reply) = 0;
};

class PanelSignInModel final : public QObject {
  Q_OBJECT
 public:
  PanelSignInModel(providers::Provider provider, PanelAccountService& service, QObject* parent = nullptr);

  void setPanelAddress(const QString& text);
  void setEmail(const QString& text);
  void setPassword(const QString& text);  // sent only in the panel's sign-in; never stored
  void signIn();

  QString title() const { return QString::fromStdString(provider_.name); }
  const QString& panelAddress() const { return panelAddress_; }
  const QString& email() const { return email_; }
  const QString& password() const { return password_; }
  bool busy() const { return busy_; }
  bool canSubmit() const;
  const std::optional<QString>& error() const { return error_; }

 signals:
  void changed();
  void dismissRequested();

 private:
  providers::Provider provider_;
  PanelAccountService& service_;
  QString panelAddress_;
  QString email_;
  QString password_;
  bool busy_ = false;
  std::optional<QString> error_;
};

}  // namespace vindle::app
