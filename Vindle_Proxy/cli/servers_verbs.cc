#include <iostream>
#include <sstream>

#include "cli/messages.h"
#include "cli/verbs.h"
#include "enginehost/engine_config.h"
#include "enginehost/engine_document.h"
#include "enginehost/native_core_bridge.h"
#include "model/proxy_server.h"
#include "storage/server_repository.h"
#include "storage/shared_directory.h"
#include "subscriptions/free_node_feeds.h"
#include "support/json.h"

namespace vindle::cli {

namespace {

using storage::ServerRepository;

std::string_view kindName(ServerRepository::ImportKind kind) {
  switch (kind) {
    case ServerRepository::ImportKind::added: return "added";
    case ServerRepository::ImportKind::updated: return "updated";
    case ServerRepository::ImportKind::unchanged: return "unchanged";
  }
  return "unchanged";
}

int serversImport(Invocation& inv) {
  const std::string& source = inv.positional[0];
  auto text = readFileOrInput(inv, source);
  if (!text) {
    inv.err << "vindleproxy servers import: cannot read '" << source << "'\n";
    return kExitUsage;
  }
  std::string error;
  auto json = parseJSON(*text, &error);
  if (!json || !json->is_array()) {
    inv.err << "vindleproxy servers import: expected a JSON array of servers"
            << (error.empty() ? std::string() : ": " + error) << "\n";
    return kExitUsage;
  }
  std::vector<ProxyServer> incoming;
  for (size_t i = 0; i < json->size(); ++i) {
    try {
      incoming.push_back(ProxyServer::fromJSON((*json)[i]));
    } catch (const DecodingError& e) {
      inv.err << "vindleproxy servers import: server " << i << ": " << e.what() << "\n";
      return kExitUsage;
    }
  }
  std::vector<ServerRepository::ImportOutcome> outcomes;
  try {
    outcomes = inv.services.servers().importServers(incoming);
  } catch (const storage::ServerStoreError& e) {
    inv.err << "vindleproxy servers import: " << message(e) << "; nothing was imported\n";
    return kExitFailure;
  }
  if (inv.json()) {
    Json out = Json::array();
    for (const auto& o : outcomes) out.push_back({{"outcome", kindName(o.kind)}, {"id", o.id.string()}});
    inv.out << writeJSON(out, {.pretty = true}) << "\n";
  } else {
    for (const auto& o : outcomes) inv.out << kindName(o.kind) << " " << o.id.string() << "\n";
  }
  return kExitOk;
}

int serversList(Invocation& inv) {
  auto list = inv.services.servers().servers();
  if (inv.json()) {
    Json out = Json::array();
    for (auto server : list) {
      // Secrets stay in the credential file: the password, a WireGuard
      // private key, pre-shared keys, secret options.
      server.takeSecrets();
      server.password.reset();
      out.push_back(server.toJSON());
    }
    inv.out << writeJSON(out, kStoredJSON) << "\n";
    return kExitOk;
  }
  // An empty list says so on the error stream; what reads the list sees none.
  if (list.empty()) inv.err << "no servers stored; 'vindleproxy link import LINK' or 'servers import FILE' adds some\n";
  for (const auto& s : list) {
    inv.out << s.id.string() << "  " << rawValue(s.type) << "  " << s.name << "  " << s.host << ":" << s.port << "\n";
  }
  return kExitOk;
}

int serversDelete(Invocation& inv) {
  auto id = Uuid::parse(inv.positional[0]);
  if (!id) {
    inv.err << "vindleproxy servers delete: '" << inv.positional[0] << "' is not a server id\n";
    return kExitUsage;
  }
  auto& repository = inv.services.servers();
  auto list = repository.servers();
  bool present = std::any_of(list.begin(), list.end(), [&](const ProxyServer& s) { return s.id == *id; });
  if (!present) {
    inv.err << "vindleproxy servers delete: no server with id " << id->string() << "\n";
    return kExitFailure;
  }
  if (!repository.deleteServer(*id)) return storeWriteFailed(inv, "servers delete", "the server list");
  return kExitOk;
}

// The configured feeds are fetched, their nodes probed through the engine's
// connect probe (2.5 s each) and the answering ones replace the earlier free
// nodes in the server list.
int serversFreeNodes(Invocation& inv) {
  auto& store = inv.services.settings();
  if (!store.freeNodesEnabled() || !store.freeNodesAcknowledged()) {
    inv.err << "vindleproxy servers free-nodes: free nodes are off or their disclosure is not accepted "
               "(settings freenodes_enabled and freenodes_ack)\n"
            << subscriptions::kFreeNodeDisclosure << "\n";
  }
  net::HttpNetworkingOptions options;
  net::HttpSubscriptionNetworking session(options);
  std::chrono::milliseconds timeout = std::chrono::seconds(60);
  if (std::int64_t seconds = store.remoteFetchTimeoutSeconds(); seconds > 0 && seconds < 60)
    timeout = std::chrono::seconds(seconds);
  auto probe = [](const ProxyServer& node) -> std::optional<std::int64_t> {
    std::string config = enginehost::toJSON(enginehost::EngineConfig::probe(enginehost::ServerConfig(node)));
    if (config.empty()) return std::nullopt;
    return enginehost::NativeCoreBridge::probeTCP(config, 2500);
  };
  subscriptions::FreeNodeFeedManager manager(session, store, probe, timeout);
  auto kept = manager.importNodes([&](const subscriptions::FreeNodeProgress& p) {
    using Status = subscriptions::FreeNodeProgress::Status;
    if (inv.json()) return;
    if (p.status == Status::fetched) inv.err << "fetched " << p.count << " from " << p.feedName << "\n";
    if (p.status == Status::failed) inv.err << "failed " << p.feedName << ": " << transportMessage(p.error) << "\n";
  });
  if (!kept) {
    inv.err << "vindleproxy servers free-nodes: no feed could be fetched; the free nodes stay as they were\n";
    return kExitFailure;
  }
  if (!inv.services.servers().replaceCommunityFeedServers(*kept))
    return storeWriteFailed(inv, "servers free-nodes", "the server list");
  if (inv.json()) {
    Json list = Json::array();
    for (const auto& s : *kept) {
      Json item = Json::object();
      item["id"] = s.id.string();
      item["name"] = s.name;
      item["remark"] = s.remark.value_or("");
      item["host"] = s.host;
      item["port"] = s.port;
      item["latency"] = s.latency.value_or(0);
      list.push_back(std::move(item));
    }
    inv.out << writeJSON(list, {.pretty = true}) << "\n";
  } else {
    for (const auto& s : *kept)
      inv.out << s.id.string() << "  " << s.remark.value_or(s.name) << "  " << s.latency.value_or(0) << " ms\n";
  }
  return kExitOk;
}

}  // namespace

void addServersVerbs(CommandLine& commandLine) {
  commandLine.add({"servers import", "FILE|-", "import a JSON array of server records; prints each outcome and id",
                   {{"json", false, "print the outcomes as JSON"}}, 1, 1, serversImport});
  commandLine.add({"servers list", "", "list the stored servers (without passwords)",
                   {{"json", false, "print the records as JSON"}}, 0, 0, serversList});
  commandLine.add({"servers delete", "ID", "delete a server and its password", {}, 1, 1, serversDelete});
  commandLine.add({"servers free-nodes", "",
                   "fetch the free-node feeds, keep the nodes that answer a connect probe (needs freenodes_enabled "
                   "and freenodes_ack)",
                   {{"json", false, "print the kept nodes as JSON"}}, 0, 0, serversFreeNodes});
}

}  // namespace vindle::cli
