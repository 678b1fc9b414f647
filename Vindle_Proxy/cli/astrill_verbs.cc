// vindleproxy account astrill ...: sign in to an Astrill account, list its
// WireGuard and OpenWeb servers, add one to the server list, sign out. The
// password is read from standard input and is never printed or logged.

#include <algorithm>
#include <ostream>

#include "cli/messages.h"
#include "astrill/provisioning_client.h"
#include "astrill/service_settings.h"
#include "cli/verbs.h"
#include "links/uri_parser_error.h"
#include "storage/credential_store.h"
#include "storage/server_repository.h"
#include "storage/settings_store.h"
#include "support/text.h"

namespace vindle::cli {

namespace {

using astrill::AstrillSession;
using astrill::ProvisioningServer;
using astrill::Transport;

struct AccountContext {
  explicit AccountContext(Invocation& inv)
      : store(inv.services.settings()),
        servers(inv.services.servers()),
        sink{servers},
        session(astrill::makeAstrillSession(store, inv.services.keychain(), sink)) {}

  storage::AppGroupStore& store;
  storage::ServerRepository& servers;
  astrill::RepositorySink sink;
  std::unique_ptr<AstrillSession> session;
};

// Runs `body`, printing any failure as "vindleproxy VERB: TEXT".
int guarded(Invocation& inv, const char* verb, const std::function<int()>& body) {
  try {
    return body();
  } catch (const astrill::ProvisioningError& e) {
    inv.err << "vindleproxy " << verb << ": " << message(e) << "\n";
  } catch (const astrill::ServerAuthError& e) {
    inv.err << "vindleproxy " << verb << ": " << message(e) << "\n";
  } catch (const astrill::TransportError& e) {
    inv.err << "vindleproxy " << verb << ": " << message(e.error()) << "\n";
  } catch (const storage::ServerStoreError& e) {
    inv.err << "vindleproxy " << verb << ": " << message(e) << "\n";
  } catch (const std::exception& e) {
    inv.err << "vindleproxy " << verb << ": " << e.what() << "\n";
  }
  return kExitFailure;
}

void printServers(Invocation& inv, const std::vector<ProvisioningServer>& servers, Transport transport) {
  if (inv.json()) return;
  inv.out << (transport == Transport::udp ? "WireGuard servers (udp):\n" : "OpenWeb servers (tcp):\n");
  if (servers.empty()) inv.out << "  (none)\n";
  for (const auto& s : servers) {
    inv.out << "  " << s.sid << "\t" << s.name;
    if (s.country) inv.out << "\t" << *s.country;
    inv.out << "\n";
  }
}

Json serversJSON(const std::vector<ProvisioningServer>& servers) {
  Json list = Json::array();
  for (const auto& s : servers) {
    Json j = {{"sid", s.sid}, {"name", s.name}};
    if (s.country) j["country"] = *s.country;
    if (s.ip) j["host"] = *s.ip;
    list.push_back(std::move(j));
  }
  return list;
}

int printAccountServers(Invocation& inv, AstrillSession& session, std::vector<Transport> transports) {
  Json all = Json::object();
  for (auto t : transports) {
    auto servers = session.servers(t);
    printServers(inv, servers, t);
    all[std::string(astrill::transportText(t))] = serversJSON(servers);
  }
  if (inv.json()) inv.out << all.dump() << "\n";
  return kExitOk;
}

bool configured(Invocation& inv, AccountContext& context, const char* verb) {
  if (astrill::loadServiceSettings(context.store)) return true;
  inv.err << "vindleproxy " << verb << ": not configured (set the astrill.* settings first)\n";
  return false;
}

int signIn(Invocation& inv) {
  const char* verb = "account astrill sign-in";
  auto user = inv.option("user");
  if (!user || user->empty()) {
    inv.err << "vindleproxy " << verb << ": --user is required\n";
    return kExitUsage;
  }
  std::string password = readSecretLine(inv);
  AccountContext context{inv};
  if (!configured(inv, context, verb)) return kExitFailure;
  return guarded(inv, verb, [&] {
    context.session->signIn(*user, password);
    // The next run signs in again from what the credential file holds.
    // The session keeps the user name without its surrounding blanks.
    auto stored = context.session->storedCredentials();
    if (!stored || stored->username != ascii::trim(*user) || stored->password != password) {
      inv.err << "vindleproxy " << verb << ": the sign-in could not be written to the credential file "
              << "(credentials.plist in the shared directory); you are not signed in\n";
      return kExitFailure;
    }
    return printAccountServers(inv, *context.session, {Transport::udp, Transport::tcp});
  });
}

// Signs in again from the stored credentials (each run is a new process).
bool restore(Invocation& inv, AccountContext& context, const char* verb) {
  if (!configured(inv, context, verb)) return false;
  if (!context.session->storedCredentials()) {
    inv.err << "vindleproxy " << verb << ": not signed in (run account astrill sign-in)\n";
    return false;
  }
  context.session->restoreSession();
  return true;
}

int servers(Invocation& inv) {
  const char* verb = "account astrill servers";
  if (inv.flag("udp") && inv.flag("tcp")) {
    inv.err << "vindleproxy " << verb << ": give --udp or --tcp, not both\n";
    return kExitUsage;
  }
  AccountContext context{inv};
  return guarded(inv, verb, [&] {
    if (!restore(inv, context, verb)) return kExitFailure;
    std::vector<Transport> which{Transport::udp, Transport::tcp};
    if (inv.flag("udp")) which = {Transport::udp};
    if (inv.flag("tcp")) which = {Transport::tcp};
    return printAccountServers(inv, *context.session, which);
  });
}

int add(Invocation& inv) {
  const char* verb = "account astrill add";
  auto sid = astrill::parseDecimal(inv.positional[0]);
  if (!sid) {
    inv.err << "vindleproxy " << verb << ": '" << inv.positional[0] << "' is not a server number\n";
    return kExitUsage;
  }
  AccountContext context{inv};
  return guarded(inv, verb, [&] {
    if (!restore(inv, context, verb)) return kExitFailure;
    for (auto t : {Transport::udp, Transport::tcp}) {
      for (const auto& entry : context.session->servers(t)) {
        if (entry.sid != *sid) continue;
        ProxyServer saved = context.session->addServer(entry);
        // Like an imported link: the server becomes the default when none is
        // set, so `connect` uses it.
        using Adoption = storage::ServerRepository::Adoption;
        const Adoption adoption = context.servers.adoptDefaultServerIfUnset(saved.id);
        const bool madeDefault = adoption == Adoption::adopted;
        if (inv.json()) {
          inv.out << Json{{"id", saved.id.string()},
                          {"name", saved.name},
                          {"type", std::string(rawValue(saved.type))},
                          {"default", madeDefault}}
                         .dump()
                  << "\n";
        } else {
          inv.out << "Added " << saved.name << " (" << saved.id.string() << ")\n";
          if (madeDefault) inv.out << "default server: " << saved.name << "\n";
        }
        if (adoption == Adoption::notWritten) {
          inv.err << "vindleproxy " << verb << ": the server was stored, but could not be written as the default server\n";
          return kExitFailure;
        }
        return kExitOk;
      }
    }
    inv.err << "vindleproxy " << verb << ": the account has no server " << *sid << "\n";
    return kExitFailure;
  });
}

int signOut(Invocation& inv) {
  AccountContext context{inv};
  context.session->signOut();
  inv.out << "Signed out of Astrill.\n";
  return kExitOk;
}

}  // namespace

void addAstrillVerbs(CommandLine& commandLine) {
  const OptionSpec json{"json", false, "print JSON"};
  commandLine.add({"account astrill sign-in", "", "sign in to an Astrill account (password on standard input)",
                   {{"user", true, "the account's user name or e-mail"}, json}, 0, 0, signIn});
  commandLine.add({"account astrill servers", "", "list the signed-in account's servers",
                   {{"udp", false, "WireGuard servers only"}, {"tcp", false, "OpenWeb servers only"}, json}, 0, 0,
                   servers});
  commandLine.add({"account astrill add", "SID", "add one of the account's servers to the server list", {json}, 1, 1,
                   add});
  commandLine.add({"account astrill sign-out", "", "forget the Astrill sign-in (saved servers stay)", {}, 0, 0,
                   signOut});
}

}  // namespace vindle::cli
