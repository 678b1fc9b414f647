#include <algorithm>
#include <charconv>
#include <ostream>

#include "cli/verbs.h"
#include "enginehost/engine_config.h"
#include "enginehost/engine_document.h"
#include "probe/latency_probe.h"
#include "probe/streaming_check.h"
#include "storage/server_repository.h"
#include "support/uuid.h"

namespace vindle::cli {

namespace {

using probe::LatencyProbe;
using probe::LatencyProbeResult;

std::optional<long long> parseInteger(const std::string& text) {
  long long value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::optional<probe::Seconds> timeoutOption(Invocation& inv, const char* verb) {
  auto text = inv.option("timeout");
  if (!text) return LatencyProbe::kDefaultTimeout;
  try {
    size_t used = 0;
    double seconds = std::stod(*text, &used);
    if (used == text->size() && seconds > 0 && seconds <= 600) return probe::Seconds(seconds);
  } catch (const std::exception&) {
  }
  inv.err << "vindleproxy " << verb << ": --timeout takes seconds between 0 and 600\n";
  return std::nullopt;
}

int report(Invocation& inv, const LatencyProbeResult& r) {
  if (inv.json()) {
    nlohmann::json j = {{"mode", probe::modeName(r.mode)}};
    if (r.latencyMs) j["latencyMs"] = *r.latencyMs;
    if (r.failure) j["failure"] = probe::failureName(*r.failure);
    inv.out << j.dump() << "\n";
  } else if (r.latencyMs) {
    inv.out << probe::modeName(r.mode) << " " << *r.latencyMs << " ms\n";
  } else {
    inv.out << probe::modeName(r.mode) << " " << probe::failureName(*r.failure) << "\n";
  }
  return r.latencyMs ? kExitOk : kExitFailure;
}

int probeTcp(Invocation& inv) {
  auto timeout = timeoutOption(inv, "probe tcp");
  auto port = parseInteger(inv.positional[1]);
  if (!timeout) return kExitUsage;
  if (!port) {
    inv.err << "vindleproxy probe tcp: '" << inv.positional[1] << "' is not a port number\n";
    return kExitUsage;
  }
  int clamped = static_cast<int>(std::clamp<long long>(*port, -1, 1 << 20));
  return report(inv, LatencyProbe::tcpProbe(inv.positional[0], clamped, *timeout, probe::defaultProbeRoute()));
}

int probeIcmp(Invocation& inv) {
  auto timeout = timeoutOption(inv, "probe icmp");
  if (!timeout) return kExitUsage;
  return report(inv, LatencyProbe::icmpProbe(inv.positional[0], *timeout, probe::defaultProbeRoute()));
}

int probeServer(Invocation& inv) {
  auto timeout = timeoutOption(inv, "probe server");
  if (!timeout) return kExitUsage;
  auto id = Uuid::parse(inv.positional[0]);
  if (!id) {
    inv.err << "vindleproxy probe server: '" << inv.positional[0] << "' is not a server id\n";
    return kExitUsage;
  }
  std::string modeText = inv.option("mode").value_or("tcp");
  probe::LatencyProbeMode mode;
  if (modeText == "tcp") {
    mode = probe::LatencyProbeMode::tcp;
  } else if (modeText == "icmp") {
    mode = probe::LatencyProbeMode::icmp;
  } else if (modeText == "proxy" || modeText == "proxyHEAD") {
    mode = probe::LatencyProbeMode::proxyHEAD;
  } else if (modeText == "proxyGET") {
    mode = probe::LatencyProbeMode::proxyGET;
  } else {
    inv.err << "vindleproxy probe server: --mode is tcp, icmp, proxy (HEAD) or proxyGET\n";
    return kExitUsage;
  }
  auto servers = inv.services.servers().servers();
  auto it = std::find_if(servers.begin(), servers.end(), [&](const ProxyServer& s) { return s.id == *id; });
  if (it == servers.end()) {
    inv.err << "vindleproxy probe server: no server with id " << id->string() << "\n";
    return kExitFailure;
  }
  std::string outbound;
  if (probe::isProxy(mode)) {
    outbound = enginehost::toJSON(enginehost::EngineConfig::probe(enginehost::ServerConfig(*it)));
  }
  int port = static_cast<int>(std::clamp<std::int64_t>(it->port, -1, 1 << 20));
  return report(inv, LatencyProbe::probeServer(outbound, it->host, port, mode, *timeout,
                                               std::string(probe::LatencyProbeTarget::kDefaultHost),
                                               probe::LatencyProbeTarget::kDefaultPort, {},
                                               probe::defaultProbeRoute()));
}

int streamingCheck(Invocation& inv) {
  std::vector<probe::StreamingCheckService> services;
  if (auto id = inv.option("service")) {
    const auto* service = probe::StreamingCheckCatalog::serviceWithID(*id);
    if (service == nullptr) {
      inv.err << "vindleproxy streaming-check: no service '" << *id << "' (netflix, disney, youtube, bbc, primevideo)\n";
      return kExitUsage;
    }
    services.push_back(*service);
  } else {
    services = probe::StreamingCheckCatalog::all();
  }
  auto results = probe::StreamingCheck::checkAll(services, probe::StreamingCheckOptions::fromEnvironment());
  nlohmann::json list = nlohmann::json::array();
  for (size_t i = 0; i < results.size(); ++i) {
    const auto& r = results[i];
    if (inv.json()) {
      nlohmann::json j = {{"service", r.serviceID}, {"status", probe::statusName(r.status)}};
      if (r.region) j["region"] = *r.region;
      if (r.elapsedMs) j["elapsedMs"] = *r.elapsedMs;
      list.push_back(j);
    } else {
      inv.out << services[i].name << ": " << probe::statusName(r.status);
      if (r.region) inv.out << " (" << *r.region << ")";
      if (r.elapsedMs) inv.out << ", " << *r.elapsedMs << " ms";
      inv.out << "\n";
    }
  }
  if (inv.json()) inv.out << list.dump(2) << "\n";
  return kExitOk;
}

}  // namespace

void addProbeVerbs(CommandLine& commandLine) {
  const OptionSpec timeout{"timeout", true, "seconds to wait (default 3)"};
  const OptionSpec json{"json", false, "print JSON"};
  commandLine.add({"probe tcp", "HOST PORT", "time a TCP connect (outside the tunnel)", {timeout, json}, 2, 2,
                   probeTcp});
  commandLine.add({"probe icmp", "HOST", "time an ICMP echo (outside the tunnel)", {timeout, json}, 1, 1, probeIcmp});
  commandLine.add({"probe server", "ID", "measure a stored server's latency",
                   {{"mode", true, "tcp (default), icmp, proxy or proxyGET"}, timeout, json}, 1, 1, probeServer});
  commandLine.add({"streaming-check", "", "check which streaming services answer from the current connection",
                   {{"service", true, "one service id (netflix, disney, youtube, bbc, primevideo)"}, json}, 0, 0,
                   streamingCheck});
}

}  // namespace vindle::cli
