// vindleproxy dns test / use / stamp / resolvers / adblock / diagnose: the
// DNS services from the command line.

#include <cmath>
#include <iomanip>
#include <sstream>

#include "cli/messages.h"
#include "cli/verbs.h"
#include "dns/adblock_manager.h"
#include "dns/dns_diagnostics.h"
#include "dns/dns_presets.h"
#include "dns/dns_stamp.h"
#include "dns/resolver_catalogue.h"
#include "dns/smart_dns_resolver.h"
#include "storage/settings_store.h"
#include "support/json.h"

namespace vindle::cli {

namespace {

using namespace vindle::dns;

storage::AppGroupStore& store(const Invocation& in) { return in.services.settings(); }

std::optional<std::filesystem::path> caOption(const Invocation& in) {
  if (auto ca = in.option("ca")) return std::filesystem::path(*ca);
  return std::nullopt;
}

Json listJSON(const std::vector<std::string>& list) {
  Json out = Json::array();
  for (const auto& s : list) out.push_back(s);
  return out;
}

int runTest(Invocation& in) {
  std::string server = in.positional.at(0);
  std::string name = in.positional.size() > 1 ? in.positional.at(1) : DNSDiagnostics::kDefaultTestDomain;
  double timeout = 6;
  if (auto t = in.option("timeout")) {
    char* end = nullptr;
    timeout = std::strtod(t->c_str(), &end);
    if (end == t->c_str() || *end != '\0' || !(timeout > 0) || timeout > 600) {
      in.err << "--timeout takes seconds, more than 0 and at most 600\n";
      return kExitUsage;
    }
  }
  SmartUpstreamOptions options;
  if (auto ca = in.option("ca")) options.upstream.caFile = *ca;
  SmartDNSResolver resolver(SmartDNSSink{}, options);
  DNSTestOutcome o = DNSDiagnostics::testResolver(resolver, server, name, timeout);
  Json out = Json::object();
  out["success"] = o.success;
  out["transport"] = o.transport;
  out["addresses"] = listJSON(o.addresses);
  out["latencyMs"] = o.latencyMs;
  out["error"] = o.error ? Json(message(*o.error)) : Json(nullptr);
  in.out << out.dump(2) << "\n";
  return o.success ? kExitOk : kExitFailure;
}

void printChoice(Invocation& in) {
  DNSPresetManager m(store(in));
  auto preset = m.selectedPreset();
  Json out = Json::object();
  out["provider"] = store(in).smartDNSProvider();
  out["preset"] = preset ? Json(preset->name) : Json(nullptr);
  out["selected"] = listJSON(m.selectedServers());
  out["active"] = listJSON(m.activeServers());
  in.out << out.dump(2) << "\n";
}

int runUse(Invocation& in) {
  const std::string& what = in.positional.at(0);
  DNSPresetManager m(store(in));
  if (what == "custom") {
    if (in.positional.size() < 2) {
      in.err << "dns use custom needs at least one SERVER\n";
      return kExitUsage;
    }
    std::vector<std::string> servers;
    for (std::size_t i = 1; i < in.positional.size(); ++i) {
      auto server = DNSStamp::serverString(in.positional[i]);
      if (!server || !DNSPresetManager::normalizedServer(*server)) {
        in.err << "not a usable server: \"" << in.positional[i] << "\"\n";
        return kExitUsage;
      }
      servers.push_back(*server);
    }
    if (!m.setCustomServers(servers)) {
      saySettingsNotWritten(in.err, "dns use", "the DNS choice");
      return kExitFailure;
    }
  } else {
    bool known = false;
    for (const auto& p : DNSPreset::all()) known = known || p.id == what;
    if (!known) {
      in.err << "unknown preset \"" << what << "\" (cloudflare, google, adguard, or custom SERVER...)\n";
      return kExitUsage;
    }
    if (!m.selectPreset(what)) {
      saySettingsNotWritten(in.err, "dns use", "the DNS choice");
      return kExitFailure;
    }
  }
  printChoice(in);
  in.err << "smart DNS: " << reloadRunningTunnel(in.services) << "\n";
  return kExitOk;
}

int runStamp(Invocation& in) {
  auto decoded = DNSStamp::decode(in.positional.at(0));
  if (!decoded) {
    in.err << "vindleproxy dns stamp: not a usable DNS stamp (plain, DoH, DoT or DoQ)\n";
    return kExitUsage;
  }
  in.out << "server: " << decoded->serverString << "\ntransport: " << DNSStamp::transportName(decoded->transport)
         << "\n";
  return kExitOk;
}

int runResolvers(Invocation& in) {
  if (in.flag("refresh")) {
    auto r =
        DNSResolverCatalog::refresh(store(in), store(in).dnsCatalogueURL(), DNSResolverCatalog::httpFetch(caOption(in)));
    if (!r.endpoints) {
      in.err << message(*r.error) << "\n";
      return kExitFailure;
    }
    in.err << "refreshed: " << r.endpoints->size() << " resolvers\n";
  }
  auto list = DNSResolverCatalog::endpoints(store(in));
  if (in.json()) {
    Json out = Json::array();
    for (const auto& e : list) {
      Json item = e.toJSON();
      item["displayName"] = resolverDisplayName(e.providerName);
      auto server = DNSStamp::serverString(e.providerUrl);
      item["server"] = server ? Json(*server) : Json(nullptr);
      out.push_back(std::move(item));
    }
    in.out << out.dump(2) << "\n";
    return kExitOk;
  }
  for (const auto& e : list)
    in.out << resolverDisplayName(e.providerName) << "\t" << DNSStamp::serverString(e.providerUrl).value_or("-")
           << "\n";
  return kExitOk;
}

int runAdblock(Invocation& in) {
  const std::string& action = in.positional.at(0);
  std::optional<std::uint32_t> mark;
  AdBlockManager manager(store(in), AdBlockManager::httpFetch(caOption(in), mark));
  if (action == "refresh") {
    std::string url = in.positional.size() > 1 ? in.positional[1] : store(in).adblockEndpoint();
    if (url.empty()) {
      in.err << "no list address: give URL or set adblock_endpoint\n";
      return kExitUsage;
    }
    auto r = manager.refreshRules(url);
    if (!r.ruleSet) {
      in.err << adBlockErrorName(*r.error) << (r.message.empty() ? "" : ": " + transportMessage(r.message)) << "\n";
      return kExitFailure;
    }
    in.out << (r.unchanged ? "unchanged" : "updated") << ": " << r.ruleSet->domainCount() << " domains\n";
    return kExitOk;
  }
  if (action == "check") {
    if (in.positional.size() < 2) {
      in.err << "dns adblock check needs a NAME\n";
      return kExitUsage;
    }
    auto set = manager.cachedRuleSet();
    bool blocked = set && set->isBlocked(in.positional[1]);
    in.out << in.positional[1] << ": " << (blocked ? "blocked" : "allowed") << "\n";
    return kExitOk;
  }
  in.err << "dns adblock takes refresh [URL] or check NAME\n";
  return kExitUsage;
}

int runDiagnose(Invocation& in) {
  const std::string& what = in.positional.at(0);
  net::HttpClientOptions options;
  options.caFile = caOption(in);
  if (what == "leak") {
    auto address = DNSDiagnostics::checkDNSLeak(store(in).dnsLeakCheckURL(), options);
    if (!address) {
      in.err << "no answer from the leak-check service\n";
      return kExitFailure;
    }
    in.out << "resolver: " << *address << "\n";
    return kExitOk;
  }
  if (what == "speed") {
    auto mbps = DNSDiagnostics::runSpeedTest(store(in).dnsSpeedTestURL(), options);
    if (!mbps) {
      in.err << "the speed test did not finish\n";
      return kExitFailure;
    }
    std::ostringstream text;
    text << std::fixed << std::setprecision(1) << *mbps;
    in.out << "download: " << text.str() << " Mbit/s\n";
    return kExitOk;
  }
  in.err << "dns diagnose takes leak or speed\n";
  return kExitUsage;
}

const OptionSpec kCA{"ca", true, "trust this PEM bundle instead of the system's certificate store"};

}  // namespace

void addDNSServiceVerbs(CommandLine& commandLine) {
  commandLine.add({"dns test", "SERVER [NAME]",
                   "look NAME up through one resolver (server string or sdns:// stamp); print the outcome as JSON",
                   {{"timeout", true, "seconds to wait (6)"}, kCA}, 1, 2, runTest});
  commandLine.add({"dns use", "PRESET | custom SERVER...",
                   "choose the smart-DNS upstreams (cloudflare, google, adguard, or custom servers); print the choice",
                   {}, 1, 64, runUse});
  commandLine.add({"dns stamp", "SDNS", "print the server string and transport of a DNS stamp", {}, 1, 1, runStamp});
  commandLine.add({"dns resolvers", "", "list the public resolver catalogue",
                   {{"refresh", false, "download the list first (setting dns_catalogue_url)"},
                    {"json", false, "print JSON"},
                    kCA},
                   0, 0, runResolvers});
  commandLine.add({"dns adblock", "refresh [URL] | check NAME",
                   "download the ad-block list, or tell whether a name is blocked", {kCA}, 1, 2, runAdblock});
  commandLine.add({"dns diagnose", "leak|speed", "which resolver this system's lookups reach, or the download speed",
                   {kCA}, 1, 1, runDiagnose});
}

}  // namespace vindle::cli
