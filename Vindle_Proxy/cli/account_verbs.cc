// vindleproxy account mullvad|ivpn|airvpn ... and account panel sign-in: the
// provider account services from the terminal. Secrets (account numbers,
// API keys, passwords, captcha answers, second-factor codes) are read from
// standard input, one per line, never from the arguments. Servers made from an
// account are saved in the server list; sign-ins are kept in the credential
// file.

#include <cstdlib>
#include <fstream>

#include "cli/messages.h"
#include "cli/verbs.h"
#include "providers/airvpn_session.h"
#include "providers/ivpn_session.h"
#include "providers/mullvad_session.h"
#include "providers/panel_client.h"
#include "providers/provider_configuration.h"
#include "storage/file_logger.h"
#include "storage/server_repository.h"
#include "support/base64.h"

namespace vindle::cli {

std::string readSecretLine(Invocation& inv) {
  std::string line;
  std::getline(inv.in, line);
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

net::HttpNetworkingOptions providerNetworkOptions() {
  net::HttpNetworkingOptions options;
  if (const char* ca = std::getenv("VINDLE_PROXY_PROVIDERS_TEST_CA_FILE"); ca && *ca) options.caFile = ca;
  return options;
}

namespace {

using providers::ProviderConfiguration;

// One line in vpn.log; never a secret, URLs only as scheme, host and path.
void logLine(Invocation& inv, const std::string& text) {
  storage::FileLogger& log = inv.services.log();
  log.log("[Providers] " + text, "INFO");
  log.flush();
}

template <class O>
int fail(Invocation& inv, const std::string& verb, const O& outcome) {
  inv.err << "vindleproxy account " << verb << ": " << outcomeMessage(outcome) << "\n";
  logLine(inv, "account " + verb + " failed");
  return kExitFailure;
}

// An add verb's answer: the server it saved, or why none was made or kept
// (`notStored`: the list could not take it).
template <class O>
int printAdded(Invocation& inv, const std::string& verb, const O& made, bool notStored) {
  if (!made) return fail(inv, verb, made);
  if (notStored) {
    inv.err << "vindleproxy account " << verb << ": "
            << message(storage::ServerStoreError(storage::ServerStoreError::Kind::listNotWritten))
            << "; nothing was added\n";
    logLine(inv, "account " + verb + " failed");
    return kExitFailure;
  }
  inv.out << "added " << made->name << " id=" << made->id.string() << "\n";
  return kExitOk;
}



// An add verb's answer when the provider lists nothing by the name given.
int noneNamed(Invocation& inv, const std::string& verb, const char* what) {
  inv.err << "vindleproxy account " << verb << ": no " << what << " named " << inv.positional[0] << "\n";
  return kExitUsage;
}

// The credential file as a session uses it, noting a change it could not take.
class WatchedCredentials final : public storage::MullvadCredentialStoring {
 public:
  explicit WatchedCredentials(storage::MullvadCredentialStoring& inner) : inner_(inner) {}
  bool store(std::string_view bytes, std::string_view name) override { return noted(inner_.store(bytes, name)); }
  std::optional<std::string> read(std::string_view name) override { return inner_.read(name); }
  bool remove(std::string_view name) override { return noted(inner_.remove(name)); }
  bool refused = false;

 private:
  bool noted(bool written) {
    if (!written) refused = true;
    return written;
  }
  storage::MullvadCredentialStoring& inner_;
};

// A sign-in or sign-out the credential file could not take.
int credentialsNotWritten(Invocation& inv, const std::string& verb, const char* state) {
  inv.err << "vindleproxy account " << verb
          << ": the sign-in could not be written to the credential file (credentials.plist in the shared directory); "
          << state << "\n";
  logLine(inv, "account " + verb + " failed");
  return kExitFailure;
}

// A provider's session as the verbs use it: the installed configuration, its
// networking, the credential file and the server list.
template <class Session, class Client, std::optional<std::string> ProviderConfiguration::*baseURL>
struct ProviderContext {
  explicit ProviderContext(Invocation& inv)
      : credentials(inv.services.keychain()),
        session{Client(network, config.*baseURL), credentials, [this, &inv](const ProxyServer& server) {
                  if (!inv.services.servers().addServer(server)) notStored = true;
                }} {}

  ProviderConfiguration config = ProviderConfiguration::installed();
  net::HttpSubscriptionNetworking network{providerNetworkOptions()};
  WatchedCredentials credentials;
  bool notStored = false;  // a server the list could not take
  Session session;
};

template <class Context>
int providerSignOut(Invocation& inv, const std::string& verb) {
  Context c{inv};
  c.session.signOut();
  if (c.credentials.refused) return credentialsNotWritten(inv, verb, "it is still kept");
  inv.out << "signed out\n";
  return kExitOk;
}

// -- Mullvad ----------------------------------------------------------------

using MullvadContext =
    ProviderContext<providers::MullvadSession, providers::MullvadClient, &ProviderConfiguration::mullvadBaseURL>;

void printDevices(Invocation& inv, const std::vector<providers::MullvadDevice>& devices) {
  for (const auto& d : devices) inv.out << d.id << "\t" << d.name << "\t" << d.addresses() << "\n";
}

int mullvadSignIn(Invocation& inv) {
  MullvadContext c{inv};
  std::string number = readSecretLine(inv);
  auto result = c.session.signIn(number);
  if (result) {
    if (auto* limit = std::get_if<providers::MullvadDeviceLimit>(&result.value())) {
      auto replace = inv.option("replace");
      if (!replace) {
        inv.err << "vindleproxy account mullvad sign-in: "
                << message(providers::MullvadError{providers::MullvadError::Code::deviceLimitReached})
                << " Run sign-in again with --replace ID.\n";
        printDevices(inv, limit->devices);
        return kExitFailure;
      }
      auto removed = c.session.removeDevice(*replace);
      if (!removed) return fail(inv, "mullvad sign-in", removed);
      result = c.session.signIn(number);
    }
  }
  if (!result) return fail(inv, "mullvad sign-in", result);
  if (std::holds_alternative<providers::MullvadDeviceLimit>(result.value())) {
    inv.err << "vindleproxy account mullvad sign-in: the device limit is still reached\n";
    return kExitFailure;
  }
  if (c.credentials.refused) return credentialsNotWritten(inv, "mullvad sign-in", "you are not signed in");
  auto stored = c.session.storedCredentials();
  logLine(inv, "mullvad signed in at " + providers::loggableURL(*c.config.mullvadBaseURL));
  inv.out << "signed in account "
          << providers::maskedMullvadAccountNumber(providers::normalizedMullvadAccountNumber(number)) << " device "
          << (stored ? stored->deviceID : std::string()) << "\n";
  return kExitOk;
}

int mullvadStatus(Invocation& inv) {
  MullvadContext c{inv};
  auto stored = c.session.storedCredentials();
  if (!stored) {
    inv.out << "signed out\n";
    return kExitOk;
  }
  auto account = c.session.account();
  if (!account) return fail(inv, "mullvad status", account);
  inv.out << "signed in account " << providers::maskedMullvadAccountNumber(stored->accountNumber) << " device "
          << stored->deviceID;
  if (account->expiry) inv.out << " expires " << formatISO8601(*account->expiry);
  inv.out << "\n";
  return kExitOk;
}

int mullvadRemoveDevice(Invocation& inv) {
  MullvadContext c{inv};
  auto removed = c.session.removeDevice(inv.positional[0]);
  if (!removed) return fail(inv, "mullvad remove-device", removed);
  inv.out << "removed\n";
  return kExitOk;
}

int mullvadAdd(Invocation& inv) {
  MullvadContext c{inv};
  auto list = c.session.relayList();
  if (!list) return fail(inv, "mullvad add", list);
  for (const auto& relay : list->relays) {
    if (relay.hostname != inv.positional[0]) continue;
    auto made = c.session.makeServer(relay, list.value());
    return printAdded(inv, "mullvad add", made, c.notStored);
  }
  return noneNamed(inv, "mullvad add", "relay");
}

// -- IVPN -------------------------------------------------------------------

using IVPNContext = ProviderContext<providers::IVPNSession, providers::IVPNClient, &ProviderConfiguration::ivpnBaseURL>;

// Standard input: the account ID; with --captcha-id the captcha answer next;
// with --two-factor the code next.
int ivpnSignIn(Invocation& inv) {
  IVPNContext c{inv};
  providers::IVPNSignInRequest request;
  request.accountID = readSecretLine(inv);
  if (auto id = inv.option("captcha-id")) {
    request.captchaID = *id;
    request.captcha = readSecretLine(inv);
  }
  if (inv.flag("two-factor")) request.confirmation = readSecretLine(inv);
  auto result = c.session.signIn(request);
  if (!result) return fail(inv, "ivpn sign-in", result);
  if (auto* captcha = std::get_if<providers::IVPNCaptcha>(&result.value())) {
    std::string file = inv.option("captcha-image").value_or("ivpn-captcha.png");
    if (auto image = base64DecodeLenient(captcha->captchaImage)) {
      std::ofstream(file, std::ios::binary | std::ios::trunc) << *image;
    }
    inv.err << "vindleproxy account ivpn sign-in: IVPN asked for a captcha before signing in. The image is in " << file
            << "; run sign-in again with --captcha-id " << captcha->captchaID
            << " and the answer on the line after the account ID.\n";
    return kExitFailure;
  }
  if (std::holds_alternative<providers::IVPNTwoFactor>(result.value())) {
    inv.err << "vindleproxy account ivpn sign-in: Enter your IVPN two-factor code: run sign-in again with --two-factor "
               "and the code on its own line.\n";
    return kExitFailure;
  }
  if (c.credentials.refused) return credentialsNotWritten(inv, "ivpn sign-in", "you are not signed in");
  logLine(inv, "ivpn signed in at " + providers::loggableURL(*c.config.ivpnBaseURL));
  inv.out << "signed in\n";
  return kExitOk;
}

int ivpnStatus(Invocation& inv) {
  IVPNContext c{inv};
  if (!c.session.isSignedIn()) {
    inv.out << "signed out\n";
    return kExitOk;
  }
  auto active = c.session.status();
  if (!active) return fail(inv, "ivpn status", active);
  inv.out << "signed in, service " << (active.value() ? "active" : "inactive") << "\n";
  return kExitOk;
}

int ivpnAdd(Invocation& inv) {
  IVPNContext c{inv};
  auto list = c.session.serverList();
  if (!list) return fail(inv, "ivpn add", list);
  std::optional<std::int64_t> port;
  if (auto text = inv.option("port")) port = std::strtoll(text->c_str(), nullptr, 10);
  std::optional<std::string> resolver;
  if (inv.flag("block-trackers")) resolver = "default";
  for (const auto& gateway : list->gateways) {
    for (const auto& host : gateway.hosts) {
      if (host.hostname != inv.positional[0]) continue;
      auto made = c.session.makeServer(host, gateway, list.value(), port, resolver);
      return printAdded(inv, "ivpn add", made, c.notStored);
    }
  }
  return noneNamed(inv, "ivpn add", "server");
}

// -- AirVPN -----------------------------------------------------------------

using AirVPNContext =
    ProviderContext<providers::AirVPNSession, providers::AirVPNClient, &ProviderConfiguration::airvpnBaseURL>;

void printDevices(Invocation& inv, const std::vector<providers::AirVPNDevice>& devices) {
  for (const auto& d : devices) inv.out << d.id << "\t" << d.name << "\n";
}

int airvpnSignIn(Invocation& inv) {
  AirVPNContext c{inv};
  auto devices = c.session.signIn(readSecretLine(inv));
  if (!devices) return fail(inv, "airvpn sign-in", devices);
  if (c.credentials.refused) return credentialsNotWritten(inv, "airvpn sign-in", "you are not signed in");
  logLine(inv, "airvpn signed in at " + providers::loggableURL(*c.config.airvpnBaseURL));
  inv.out << "signed in\n";
  printDevices(inv, devices.value());
  return kExitOk;
}

int airvpnStatus(Invocation& inv) {
  AirVPNContext c{inv};
  auto stored = c.session.storedCredentials();
  inv.out << (stored ? "signed in" : "signed out");
  if (stored && stored->deviceName) inv.out << " device " << *stored->deviceName;
  if (stored && stored->port) inv.out << " port " << *stored->port;
  inv.out << "\n";
  auto status = c.session.status();
  if (!status) return fail(inv, "airvpn status", status);
  for (const auto& server : status->healthyServers()) inv.out << server.publicName << "\t" << server.displayName() << "\n";
  return kExitOk;
}

int airvpnAdd(Invocation& inv) {
  AirVPNContext c{inv};
  auto stored = c.session.storedCredentials();
  auto portNumber = inv.option("port") ? std::strtoll(inv.option("port")->c_str(), nullptr, 10)
                                       : stored && stored->port ? *stored->port : 1637;
  auto port = providers::airVPNPort(portNumber);
  if (!port) {
    inv.err << "vindleproxy account airvpn add: the port is one of 1637, 47107 and 51820\n";
    return kExitUsage;
  }
  std::string device = inv.option("device").value_or(stored && stored->deviceName ? *stored->deviceName : "Default");
  auto status = c.session.status();
  if (!status) return fail(inv, "airvpn add", status);
  for (const auto& server : status->healthyServers()) {
    if (server.publicName != inv.positional[0]) continue;
    auto made = c.session.addServer(server, device, *port);
    return printAdded(inv, "airvpn add", made, c.notStored);
  }
  return noneNamed(inv, "airvpn add", "healthy server");
}

// The account's devices, one a line; `verb` names the verb in a failure.
template <class Context>
int providerDevices(Invocation& inv, const std::string& verb) {
  Context c{inv};
  auto devices = c.session.devices();
  if (!devices) return fail(inv, verb, devices);
  printDevices(inv, devices.value());
  return kExitOk;
}

int unsupported(Invocation& inv) {
  inv.err << "vindleproxy account: this provider has no such operation\n";
  return kExitUsage;
}

// -- Panels -----------------------------------------------------------------

int panelSignIn(Invocation& inv) {
  auto email = inv.option("email");
  if (!email) {
    inv.err << "vindleproxy account panel sign-in: --email is required\n";
    return kExitUsage;
  }
  auto base = providers::normalizedPanelURL(inv.positional[0]);
  if (!base) {
    inv.err << "vindleproxy account panel sign-in: "
            << message(providers::PanelError{providers::PanelError::Code::invalidPanelURL}) << "\n";
    return kExitUsage;
  }
  net::HttpSubscriptionNetworking network(providerNetworkOptions());
  providers::XboardClient client(network);
  std::string password = readSecretLine(inv);
  auto session = client.signIn(*base, providers::trimmed(*email), password);
  if (!session) return fail(inv, "panel sign-in", session);
  auto link = client.subscriptionURL(*base, session.value());
  if (!link) return fail(inv, "panel sign-in", link);
  logLine(inv, "panel sign-in at " + providers::loggableURL(*base) + " gave a subscription link");
  inv.out << link.value() << "\n";
  return kExitOk;
}

}  // namespace

void addAccountVerbs(CommandLine& commandLine) {
  const std::string secret = " (reads the secret from standard input)";
  commandLine.add({"account mullvad sign-in", "", "sign in with the account number" + secret,
                   {{"replace", true, "at the device limit, remove this device id and sign in"}}, 0, 0, mullvadSignIn});
  commandLine.add({"account mullvad status", "", "the stored sign-in and the account", {}, 0, 0, mullvadStatus});
  commandLine.add({"account mullvad devices", "", "the account's devices", {}, 0, 0,
                   [](Invocation& inv) { return providerDevices<MullvadContext>(inv, "mullvad devices"); }});
  commandLine.add({"account mullvad remove-device", "ID", "remove a device of the account", {}, 1, 1,
                   mullvadRemoveDevice});
  commandLine.add({"account mullvad add", "SERVER", "save a relay (by host name) as a WireGuard server", {}, 1, 1,
                   mullvadAdd});
  commandLine.add({"account mullvad sign-out", "", "remove this device and forget the sign-in", {}, 0, 0,
                   [](Invocation& inv) { return providerSignOut<MullvadContext>(inv, "mullvad sign-out"); }});

  commandLine.add({"account ivpn sign-in", "", "sign in with the account ID" + secret,
                   {{"captcha-id", true, "answer this captcha (the answer is the next line)"},
                    {"captcha-image", true, "where a captcha image is written (default ivpn-captcha.png)"},
                    {"two-factor", false, "send a second-factor code (the next line)"}},
                   0, 0, ivpnSignIn});
  commandLine.add({"account ivpn status", "", "whether the account's service is active", {}, 0, 0, ivpnStatus});
  commandLine.add({"account ivpn devices", "", "not offered by IVPN", {}, 0, 0, unsupported});
  commandLine.add({"account ivpn remove-device", "ID", "not offered by IVPN", {}, 1, 1, unsupported});
  commandLine.add({"account ivpn add", "SERVER", "save a server (by host name) as a WireGuard server",
                   {{"port", true, "the WireGuard port (default: 2049 when offered)"},
                    {"block-trackers", false, "use IVPN's tracker-blocking resolver"}},
                   1, 1, ivpnAdd});
  commandLine.add({"account ivpn sign-out", "", "close the session and forget the sign-in", {}, 0, 0,
                   [](Invocation& inv) { return providerSignOut<IVPNContext>(inv, "ivpn sign-out"); }});

  commandLine.add({"account airvpn sign-in", "", "sign in with an API key" + secret, {}, 0, 0, airvpnSignIn});
  commandLine.add({"account airvpn status", "", "the stored sign-in and the healthy servers", {}, 0, 0, airvpnStatus});
  commandLine.add({"account airvpn devices", "", "the account's devices", {}, 0, 0,
                   [](Invocation& inv) { return providerDevices<AirVPNContext>(inv, "airvpn devices"); }});
  commandLine.add({"account airvpn remove-device", "ID", "not offered by AirVPN's API", {}, 1, 1, unsupported});
  commandLine.add({"account airvpn add", "SERVER", "save a server (by public name) as a WireGuard server",
                   {{"device", true, "the device name (default: the last one used)"},
                    {"port", true, "1637, 47107 or 51820 (default: the last one used)"}},
                   1, 1, airvpnAdd});
  commandLine.add({"account airvpn sign-out", "", "forget the sign-in", {}, 0, 0,
                   [](Invocation& inv) { return providerSignOut<AirVPNContext>(inv, "airvpn sign-out"); }});

  commandLine.add({"account panel sign-in", "URL", "print the subscription link of a panel account" + secret,
                   {{"email", true, "the account's e-mail address"}}, 1, 1, panelSignIn});
}

}  // namespace vindle::cli
