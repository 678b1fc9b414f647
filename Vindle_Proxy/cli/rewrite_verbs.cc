#include <fstream>
#include <iterator>
#include <ostream>

#include "cli/messages.h"
#include "cli/module_consent.h"
#include "cli/verbs.h"
#include "net/subscription_networking.h"
#include "rewrites/module_import.h"
#include "rewrites/remote_script_store.h"
#include "rewrites/rewrite_catalogue.h"
#include "rewrites/rewrite_subscriptions.h"
#include "support/terminal_text.h"
#include "storage/config_repository.h"
#include "storage/settings_store.h"
#include "support/text.h"

namespace vindle::cli {

namespace {

net::HttpNetworkingOptions networkOptions(Invocation& inv) {
  net::HttpNetworkingOptions options;
  if (auto ca = inv.option("ca")) options.caFile = *ca;
  return options;
}

std::optional<std::filesystem::path> storeDirectory(Invocation& inv, const char* verb) {
  auto directory = inv.services.settings().storeDirectory();
  if (!directory) inv.err << "vindleproxy " << verb << ": the store directory is not available\n";
  return directory;
}

// Prints `preview`, what the verb would change; true when --yes says to go
// on, otherwise it says how to (`action`: "subscribe", "import").
// Downloaded text: its control characters are shown, never obeyed, so an
// escape sequence cannot hide a rule or a warning from the person asked.
bool confirmedByFlag(Invocation& inv, const std::string& preview, const char* action) {
  inv.out << visibleControls(preview);
  if (inv.flag("yes")) return true;
  inv.out << "Nothing changed. Run again with --yes to " << action << ".\n";
  return false;
}

// Runs `work` over the rewrite subscriptions of the store directory, their
// downloads trusting --ca where the verb takes it.
template <class Work>
int withSubscriptions(Invocation& inv, const char* verb, Work work) {
  auto directory = storeDirectory(inv, verb);
  if (!directory) return kExitFailure;
  net::HttpSubscriptionNetworking network(networkOptions(inv));
  rewrites::RewriteSubscriptions manager(inv.services.settings(), inv.services.configs(), network, *directory);
  return work(manager);
}

// Prints what subscribing would change; changes it only with --yes.
int rewritesSubscribe(Invocation& inv) {
  return withSubscriptions(inv, "rewrites subscribe", [&](rewrites::RewriteSubscriptions& manager) {
    std::optional<rewrites::RewriteSubscription> entry;
    std::string url;
    if (auto id = inv.option("catalog")) {
      entry = rewrites::findInCatalogue(*id);
      if (!entry || entry->url.empty()) {
        inv.err << "vindleproxy rewrites subscribe: " << (entry ? "this build does not say where that list is"
                                                                 : "no such catalogue entry") << "\n";
        return kExitFailure;
      }
      url = entry->url;
    } else if (!inv.positional.empty()) {
      url = inv.positional[0];
    } else {
      inv.err << "vindleproxy rewrites subscribe: give a URL or --catalog ID\n";
      return kExitUsage;
    }
    url = std::string(ascii::trimLeft(ascii::trimRight(url), " \t\r\n"));
    auto prepared = manager.prepare(url);
    if (auto* error = std::get_if<rewrites::SubscribeError>(&prepared)) {
      inv.err << "vindleproxy rewrites subscribe: " << message(*error) << "\n";
      return kExitFailure;
    }
    const auto& preview = std::get<rewrites::RewritePreview>(prepared);
    if (!confirmedByFlag(inv, withTransportMessages(preview.text()), "subscribe")) return kExitOk;
    auto report = entry ? manager.install(preview, entry->name, entry->id)
                        : manager.install(preview, inv.option("name").value_or(""));
    if (!report.written) return storeWriteFailed(inv, "rewrites subscribe", "the configuration entry");
    inv.out << "Subscribed: " << summary(report) << "\n";
    return kExitOk;
  });
}

int rewritesList(Invocation& inv) {
  return withSubscriptions(inv, "rewrites list", [&](rewrites::RewriteSubscriptions& manager) {
    Json out = Json::array();
    for (const auto& r : manager.records()) out.push_back(r.toJSON());
    if (inv.json()) {
      inv.out << out.dump(2) << "\n";
      return kExitOk;
    }
    if (manager.records().empty())
      inv.err << "no rewrite subscriptions; 'vindleproxy rewrites subscribe URL' adds one\n";
    for (const auto& r : manager.records()) {
      inv.out << r.id << "  " << r.name << "  " << r.url << "  " << r.status << "\n    SHA-256 " << r.sha256 << ", "
              << r.rewritePatterns.size() << " rewrites, " << r.scriptKeys.size() << " scripts, " << r.hostnames.size()
              << " hosts\n";
    }
    return kExitOk;
  });
}

int rewritesUpdate(Invocation& inv) {
  return withSubscriptions(inv, "rewrites update", [&](rewrites::RewriteSubscriptions& manager) {
    using Kind = rewrites::RewriteSubscriptions::UpdateOutcome::Kind;
    bool failed = false;
    for (const auto& outcome : manager.update(inv.flag("yes"))) {
      switch (outcome.kind) {
        case Kind::unchanged:
          inv.out << outcome.name << ": unchanged\n";
          break;
        case Kind::updated:
          inv.out << visibleControls(outcome.name) << ": updated\n" << visibleControls(outcome.preview->text());
          break;
        case Kind::awaitingConsent:
          inv.out << visibleControls(outcome.name) << ": " << rewrites::kAwaitingConsent
                  << " (the approved copy keeps running)\n"
                  << visibleControls(outcome.preview->text()) << "Run again with --yes to approve.\n";
          break;
        case Kind::failed:
          inv.out << outcome.name << ": not updated: " << (outcome.error ? message(*outcome.error) : "") << "\n";
          failed = true;
          break;
      }
    }
    return failed ? kExitFailure : kExitOk;
  });
}

int rewritesRemove(Invocation& inv) {
  return withSubscriptions(inv, "rewrites remove", [&](rewrites::RewriteSubscriptions& manager) {
    using Removal = rewrites::RewriteSubscriptions::Removal;
    switch (manager.remove(inv.positional[0])) {
      case Removal::notFound:
        inv.err << "vindleproxy rewrites remove: no subscription " << inv.positional[0] << "\n";
        return kExitFailure;
      case Removal::notWritten: return storeWriteFailed(inv, "rewrites remove", "the configuration entry");
      case Removal::removed: break;
    }
    inv.out << "Removed.\n";
    return kExitOk;
  });
}

// Reads a module from a file or an https address, prints what importing it
// would change; changes it only with --yes.
int moduleImport(Invocation& inv) {
  auto directory = storeDirectory(inv, "module import");
  if (!directory) return kExitFailure;
  net::HttpSubscriptionNetworking network(networkOptions(inv));
  const std::string& source = inv.positional[0];
  std::string text;
  if (rewrites::isRemoteScript(source)) {
    auto download = rewrites::downloadHTTPS(network, source);
    if (!download.body) {
      inv.err << "vindleproxy module import: " << transportMessage(download.error) << "\n";
      return kExitFailure;
    }
    text = std::move(*download.body);
  } else {
    std::ifstream file(source, std::ios::binary);
    if (!file) {
      inv.err << "vindleproxy module import: cannot read " << source << "\n";
      return kExitFailure;
    }
    text.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    if (text.size() > rewrites::kMaxRemoteScriptBytes) {
      inv.err << "vindleproxy module import: the file is larger than 1 MiB\n";
      return kExitFailure;
    }
  }
  auto prepared = rewrites::prepareModule(text, source, network, inv.services.configs());
  if (auto* refusal = std::get_if<rewrites::ModuleRefusal>(&prepared)) {
    inv.err << "vindleproxy module import: " << message(*refusal) << "\n";
    return kExitFailure;
  }
  const auto& preview = std::get<rewrites::ModulePreview>(prepared);
  if (!confirmedByFlag(inv, consent(preview), "import")) return kExitOk;
  auto installed = rewrites::installModule(preview, inv.services.configs(), *directory);
  if (!installed) return storeWriteFailed(inv, "module import", "the configuration entry");
  inv.out << message(*installed) << "\n";
  return kExitOk;
}

int rewritesCatalogue(Invocation& inv) {
  Json out = Json::array();
  for (auto category : {rewrites::RewriteSubscription::Category::adBlocking,
                        rewrites::RewriteSubscription::Category::privacy,
                        rewrites::RewriteSubscription::Category::enhancement}) {
    if (!inv.json()) inv.out << rewrites::categoryTitle(category) << " \u2014 " << rewrites::categoryBlurb(category) << "\n";
    for (const auto& e : rewrites::catalogueCategory(category)) {
      out.push_back({{"id", e.id}, {"name", e.name}, {"summary", e.summary}, {"url", e.url},
                     {"category", std::string(rewrites::categoryTitle(category))}, {"affects", e.affects}});
      if (!inv.json())
        inv.out << "  " << e.id << "  " << e.name << ": " << e.summary << "\n    "
                << (e.url.empty() ? std::string("(not placed by this build)") : e.url) << "\n";
    }
  }
  if (inv.json()) inv.out << out.dump(2) << "\n";
  return kExitOk;
}

}  // namespace

void addRewriteVerbs(CommandLine& commandLine) {
  const OptionSpec ca{"ca", true, "trust this PEM bundle instead of the system's (private servers)"};
  commandLine.add({"rewrites subscribe", "[URL]",
                   "download an https rewrite list and its scripts, print what would change; --yes subscribes",
                   {{"yes", false, "approve the preview and subscribe"},
                    {"name", true, "the display name"},
                    {"catalog", true, "subscribe to this catalogue entry instead of a URL"},
                    ca},
                   0, 1, rewritesSubscribe});
  commandLine.add({"rewrites catalogue", "", "list the curated rewrite lists", {{"json", false, "print JSON"}}, 0, 0,
                   rewritesCatalogue});
  commandLine.add({"rewrites list", "", "list the rewrite subscriptions", {{"json", false, "print JSON"}}, 0, 0,
                   rewritesList});
  commandLine.add({"rewrites update", "",
                   "download every subscription again; changed ones wait for --yes, the approved copies keep running",
                   {{"yes", false, "approve changed lists and scripts"}, ca}, 0, 0, rewritesUpdate});
  commandLine.add({"module import", "FILE|URL",
                   "read an override module (a file or an https address), print what it would change; --yes imports",
                   {{"yes", false, "approve the preview and import"}, ca}, 1, 1, moduleImport});
  commandLine.add({"rewrites remove", "ID", "remove a subscription and what only it added", {}, 1, 1,
                   rewritesRemove});
}

}  // namespace vindle::cli
