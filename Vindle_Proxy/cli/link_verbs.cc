// vindleproxy link parse | import: share links from the command line.

#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "cli/messages.h"
#include "cli/verbs.h"
#include "links/subscription_body.h"
#include "links/link_text.h"
#include "links/uri_parser.h"
#include "storage/server_repository.h"
#include "support/json.h"

namespace vindle::cli {

namespace {

struct ParsedLinks {
  std::vector<ProxyServer> servers;
  bool anyFailed = false;
};

void reportError(std::ostream& err, const std::string& where, const URIParserError& error) {
  err << where << message(error) << "\n  " << recovery(error) << "\n";
}

// Certificate checks switched off by the link are kept, but said out loud.
void noteInsecure(std::ostream& err, const ProxyServer& server) {
  if (server.allowInsecure) {
    err << "note: \"" << server.name << "\" accepts any server certificate (the link switches verification off)\n";
  }
}

// One link from the argument, or with "-" every line of standard input (a
// base64 subscription body is decoded first; a WireGuard configuration is read
// whole).
ParsedLinks parseInput(Invocation& in) {
  ParsedLinks result;
  const std::string& argument = in.positional.at(0);
  if (argument != "-") {
    try {
      result.servers.push_back(URIParser::parse(argument));
      noteInsecure(in.err, result.servers.back());
    } catch (const URIParserError& error) {
      reportError(in.err, "", error);
      result.anyFailed = true;
    }
    return result;
  }

  std::string text{std::istreambuf_iterator<char>(in.in), std::istreambuf_iterator<char>()};
  std::vector<std::string> lines = links::subscriptionLines(text);
  for (size_t i = 0; i < lines.size(); ++i) {
    if (links::trimWhitespaceAndNewlines(lines[i]).empty()) continue;
    try {
      result.servers.push_back(URIParser::parse(lines[i]));
      noteInsecure(in.err, result.servers.back());
    } catch (const URIParserError& error) {
      reportError(in.err, "line " + std::to_string(i + 1) + ": ", error);
      result.anyFailed = true;
    }
  }
  return result;
}

int runParse(Invocation& in) {
  ParsedLinks parsed = parseInput(in);
  bool many = in.positional.at(0) == "-";
  if (many) {
    Json list = Json::array();
    for (const auto& server : parsed.servers) list.push_back(server.toJSON());
    in.out << writeJSON(list, {.pretty = true}) << "\n";
  } else if (!parsed.servers.empty()) {
    in.out << writeJSON(parsed.servers.front().toJSON(), {.pretty = true}) << "\n";
  }
  return parsed.anyFailed ? kExitUsage : kExitOk;
}

int runImport(Invocation& in) {
  ParsedLinks parsed = parseInput(in);
  if (!parsed.servers.empty()) {
    auto& repository = in.services.servers();
    std::vector<storage::ServerRepository::ImportOutcome> outcomes;
    try {
      outcomes = repository.importServers(parsed.servers);
    } catch (const storage::ServerStoreError& e) {
      in.err << "vindleproxy link import: " << message(e) << "; nothing was imported\n";
      return kExitFailure;
    }
    Json report = Json::array();
    for (size_t i = 0; i < outcomes.size() && i < parsed.servers.size(); ++i) {
      using Kind = storage::ServerRepository::ImportKind;
      const char* kind = outcomes[i].kind == Kind::added ? "added" : outcomes[i].kind == Kind::updated ? "updated" : "unchanged";
      if (in.json()) {
        report.push_back({{"outcome", kind}, {"id", outcomes[i].id.string()}, {"name", parsed.servers[i].name}});
      } else {
        in.out << kind << " " << parsed.servers[i].name << " (" << outcomes[i].id.string() << ")\n";
      }
    }
    // Like the paste sheet: the first server becomes the default when none is set.
    using Adoption = storage::ServerRepository::Adoption;
    const Adoption adoption =
        outcomes.empty() ? Adoption::alreadySet : repository.adoptDefaultServerIfUnset(outcomes.front().id);
    if (adoption == Adoption::adopted && !in.json()) {
      in.out << "default server: " << parsed.servers.front().name << "\n";
    }
    if (in.json()) in.out << writeJSON(report, {.pretty = true}) << "\n";
    if (adoption == Adoption::notWritten) {
      in.err << "vindleproxy link import: the servers were stored, but " << parsed.servers.front().name
             << " could not be written as the default server\n";
      return kExitFailure;
    }
  }
  return parsed.anyFailed ? kExitUsage : kExitOk;
}

}  // namespace

void addLinkVerbs(CommandLine& commandLine) {
  commandLine.add({"link parse", "LINK|-",
                   "read a share link (or, with -, one link per line from standard input) and print the server as JSON",
                   {}, 1, 1, runParse});
  commandLine.add({"link import", "LINK|-", "read share links like 'link parse' and add them to the stored servers",
                   {{"json", false, "print the outcome of each server as JSON"}}, 1, 1, runImport});
}

}  // namespace vindle::cli
