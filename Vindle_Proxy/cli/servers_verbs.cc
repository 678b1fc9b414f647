#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>

#include "cli/verbs.h"
#include "model/proxy_server.h"
#include "storage/server_repository.h"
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
  std::string text;
  if (source == "-") {
    text.assign(std::istreambuf_iterator<char>(inv.in), std::istreambuf_iterator<char>());
  } else {
    std::ifstream file(source, std::ios::binary);
    if (!file) {
      inv.err << "vindleproxy servers import: cannot read '" << source << "'\n";
      return kExitUsage;
    }
    text.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
  }
  std::string error;
  auto json = parseJSON(text, &error);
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
    outcomes = ServerRepository::shared().importServers(incoming);
  } catch (const storage::ServerStoreError& e) {
    inv.err << "vindleproxy servers import: " << storeErrorText(e) << "; nothing was imported\n";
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
  auto list = ServerRepository::shared().servers();
  if (inv.json()) {
    Json out = Json::array();
    for (auto server : list) {
      server.password.reset();  // secrets stay in the credential file
      out.push_back(server.toJSON());
    }
    inv.out << writeJSON(out, kStoredJSON) << "\n";
    return kExitOk;
  }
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
  auto& repository = ServerRepository::shared();
  auto list = repository.servers();
  bool present = std::any_of(list.begin(), list.end(), [&](const ProxyServer& s) { return s.id == *id; });
  if (!present) {
    inv.err << "vindleproxy servers delete: no server with id " << id->string() << "\n";
    return kExitFailure;
  }
  repository.deleteServer(*id);
  return kExitOk;
}

}  // namespace

std::string storeErrorText(const storage::ServerStoreError& error) {
  switch (error.kind()) {
    case storage::ServerStoreError::Kind::credentialsRefused:
      return "the credential file (credentials.plist in the shared directory) is refused: it must be a plain "
             "file of yours with mode 0600, not a link";
    case storage::ServerStoreError::Kind::credentialsNotWritten:
      return "the passwords could not be written to credentials.plist in the shared directory";
    case storage::ServerStoreError::Kind::listNotWritten:
      return "the server list could not be written to the shared directory";
  }
  return error.what();
}

void addServersVerbs(CommandLine& commandLine) {
  commandLine.add({"servers import", "FILE|-", "import a JSON array of server records; prints each outcome and id",
                   {{"json", false, "print the outcomes as JSON"}}, 1, 1, serversImport});
  commandLine.add({"servers list", "", "list the stored servers (without passwords)",
                   {{"json", false, "print the records as JSON"}}, 0, 0, serversList});
  commandLine.add({"servers delete", "ID", "delete a server and its password", {}, 1, 1, serversDelete});
}

}  // namespace vindle::cli
