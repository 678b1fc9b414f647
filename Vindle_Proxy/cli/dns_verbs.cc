// vindleproxy dns query: asks one plain, DoH, DoT or DoQ resolver from the command
// line and prints the transport, the answer and how long it took.

#include <chrono>
#include <iomanip>
#include <sstream>
#include <string>
#include <vector>

#include "cli/verbs.h"
#include "dns/doh_client.h"
#include "dns/doq_client.h"
#include "dns/dot_client.h"
#include "dns/dns_upstream.h"
#include "dns/plain_dns_client.h"
#include "support/base64.h"
#include "support/text.h"

namespace vindle::cli {

namespace {

using namespace vindle::dns;

// What one run produced: an answer message (raw or lookup), addresses, an ECH list, or an error.
struct Outcome {
  std::optional<DnsError> error;
  std::optional<Bytes> message;  // --forward
  std::vector<std::string> addresses;
  std::optional<Bytes> ech;
  bool answered = false;
};

template <class T>
void take(Outcome& o, const Result<T>& r) {
  o.answered = true;
  if (!r.ok()) o.error = r.error;
}

// What the query gave: the answer's records (or the reason there are none)
// and the time it took; the exit status says whether it had what was asked.
int printOutcome(Invocation& in, Outcome& outcome, bool forward, std::uint16_t type, const std::string& typeText,
                 std::chrono::milliseconds millis) {
  if (outcome.error) {
    in.err << outcome.error->message << "\n";
    in.out << "time: " << millis.count() << " ms\n";
    return kExitUsage;
  }
  if (forward) {
    if (!outcome.message) {
      in.out << "no answer\ntime: " << millis.count() << " ms\n";
      return kExitFailure;
    }
    const Bytes& m = *outcome.message;
    std::ostringstream id;
    id << "0x" << std::hex << std::setw(4) << std::setfill('0') << wire::messageId(m).value_or(0);
    in.out << "id: " << id.str() << "\nrcode: " << wire::responseCode(m).value_or(-1) << "\n";
    if (type == kTypeHTTPS) outcome.ech = wire::echConfigList(m);
    else outcome.addresses = wire::addressRecords(m, type);
  }
  bool any = false;
  if (type == kTypeHTTPS) {
    if (outcome.ech) {
      std::string_view raw(reinterpret_cast<const char*>(outcome.ech->data()), outcome.ech->size());
      in.out << "ech: " << base64Encode(raw) << "\n";
      any = true;
    }
  } else {
    for (const auto& address : outcome.addresses) in.out << address << "\n";
    any = !outcome.addresses.empty();
  }
  // An answer without what was asked for still says so, rather than
  // printing only the transport and the time.
  if (!any) {
    in.out << (type == kTypeHTTPS ? "no ECH configuration in the answer" : "no " + typeText + " records") << "\n";
  }
  in.out << "time: " << millis.count() << " ms\n";
  return any ? kExitOk : kExitFailure;
}

int runQuery(Invocation& in) {
  std::string upstream = in.positional.at(0);
  std::string name = in.positional.at(1);
  std::string typeText = in.positional.size() > 2 ? in.positional.at(2) : "A";
  typeText = ascii::toUpper(typeText);
  std::uint16_t type;
  if (typeText == "A") type = kTypeA;
  else if (typeText == "AAAA") type = kTypeAAAA;
  else if (typeText == "HTTPS") type = kTypeHTTPS;
  else {
    in.err << "unknown record type \"" << typeText << "\" (A, AAAA or HTTPS)\n";
    return kExitUsage;
  }
  bool forward = in.flag("forward");
  UpstreamOptions options;
  if (auto ca = in.option("ca")) options.caFile = *ca;

  asio::io_context io;
  Outcome outcome;
  std::string transport;
  std::string why;
  std::unique_ptr<DoHClient> doh;
  std::unique_ptr<DoTClient> dot;
  std::unique_ptr<DoQClient> doq;
  std::unique_ptr<PlainDNSClient> plain;
  std::string lowered = ascii::toLower(upstream);
  std::optional<Bytes> query;
  if (forward) {
    query = wire::makeQuery(name, type);
    if (!query) {
      in.err << "Invalid DNS name\n";
      return kExitUsage;
    }
  }
  auto onMessage = [&](std::optional<Bytes> answer) {
    outcome.answered = true;
    if (answer && !answer->empty()) outcome.message = std::move(answer);
  };
  auto onAddresses = [&](Result<std::vector<std::string>> r) {
    take(outcome, r);
    if (r.ok()) outcome.addresses = *r.value;
  };
  auto onECH = [&](Result<std::optional<Bytes>> r) {
    take(outcome, r);
    if (r.ok()) outcome.ech = *r.value;
  };

  auto started = std::chrono::steady_clock::now();
  if (lowered.starts_with("https://") || lowered.starts_with("h3://")) {
    transport = "DoH";
    std::string url = lowered.starts_with("h3://") ? "https://" + upstream.substr(5) : upstream;
    doh = DoHClient::make(io, url, options, &why);
    if (!doh) {
      in.err << "cannot use \"" << upstream << "\": " << why << "\n";
      return kExitUsage;
    }
    if (forward) doh->query(*query, onMessage);
    else if (type == kTypeHTTPS) doh->lookupECHConfig(name, onECH);
    else doh->resolve(name, type, onAddresses);
  } else if (lowered.starts_with("tls://") || lowered.starts_with("dot://")) {
    transport = "DoT";
    auto server = parseDoTUpstream(upstream);
    if (server) {
      dot = DoTClient::make(io, *server, options, &why);
    } else {
      why = "no host in the upstream";
    }
    if (dot) {
      if (auto hash = upstream.find('#'); hash != std::string::npos) {
        if (auto named = DoHClient::serverNameFromFragment(upstream.substr(hash + 1))) dot->setServerName(*named);
      }
    }
    if (!dot) {
      in.err << "cannot use \"" << upstream << "\": " << why << "\n";
      return kExitUsage;
    }
    if (forward) dot->forwardQuery(*query, DoTClient::kLookupDeadline, onMessage);
    else if (type == kTypeHTTPS) dot->lookupECHConfig(name, onECH);
    else dot->resolve(name, type, onAddresses);
  } else if (lowered.starts_with("quic://") || lowered.starts_with("doq://")) {
    transport = "DoQ";
    auto server = parseDoQUpstream(upstream);
    if (!server) {
      in.err << "cannot use \"" << upstream << "\": no host in the upstream\n";
      return kExitUsage;
    }
    doq = std::make_unique<DoQClient>(io, *server, options);
    if (auto hash = upstream.find('#'); hash != std::string::npos) {
      if (auto named = DoHClient::serverNameFromFragment(upstream.substr(hash + 1))) doq->setServerName(*named);
    }
    if (forward) doq->forwardQuery(*query, DoQClient::kLookupDeadline, onMessage);
    else if (type == kTypeHTTPS) doq->lookupECHConfig(name, onECH);
    else doq->resolve(name, type, onAddresses);
  } else {
    transport = "Plain";
    auto server = parsePlainUpstream(upstream);
    if (!server) {
      in.err << "cannot use \"" << upstream << "\": not an IP address, IP:PORT, or an https://, tls:// or quic:// URL\n";
      return kExitUsage;
    }
    plain = std::make_unique<PlainDNSClient>(io, server->host, server->port, options);
    if (forward) {
      plain->exchange(*query, [&](Result<Bytes> r) {
        take(outcome, r);
        if (r.ok()) outcome.message = *r.value;
      });
    } else if (type == kTypeHTTPS) {
      plain->lookupECHConfig(name, onECH);
    } else {
      plain->resolve(name, type, onAddresses);
    }
  }
  io.run();
  auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);

  in.out << "transport: " << transport << "\n";
  return printOutcome(in, outcome, forward, type, typeText, millis);
}

}  // namespace

void addDNSVerbs(CommandLine& commandLine) {
  commandLine.add({"dns query", "UPSTREAM NAME [A|AAAA|HTTPS]",
                   "ask one resolver (IP[:PORT], https://...[#sni=NAME], tls://..., quic://...) and print its answer",
                   {{"ca", true, "trust this PEM bundle instead of the system's certificate store"},
                    {"forward", false, "send one raw query the way forwarded queries go; print ID and RCODE"}},
                   2, 3, runQuery});
  addDNSServiceVerbs(commandLine);
}

}  // namespace vindle::cli
