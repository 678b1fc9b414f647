// vindle-dns-bench: sends every name of a dnsperf-style query file ("name TYPE"
// per line) once through one resolver client, a fixed number in flight, and
// prints queries per second. Queries take the raw forwarding path of each
// client: plain UDP, DoT (one connection per query), DoH (the pinned
// keep-alive transport), DoQ (one QUIC connection per query).
//   vindle-dns-bench UPSTREAM FILE [--inflight N] [--ca FILE]
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "dns/doh_client.h"
#include "dns/doq_client.h"
#include "dns/dot_client.h"
#include "dns/plain_dns_client.h"
#include "support/text.h"

using namespace vindle::dns;

namespace {

struct Bench {
  asio::io_context io;
  std::vector<Bytes> queries;
  std::size_t next = 0, done = 0, answered = 0, inflight = 64;
  std::function<void(const Bytes&, std::function<void(bool)>)> send;

  void launch() {
    while (next < queries.size() && next - done < inflight) {
      const Bytes& q = queries[next++];
      send(q, [this](bool ok) {
        ++done;
        answered += ok;
        launch();
      });
    }
  }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: vindle-dns-bench UPSTREAM FILE [--inflight N] [--ca FILE]\n");
    return 2;
  }
  std::string upstream = argv[1];
  Bench bench;
  UpstreamOptions options;
  for (int i = 3; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--inflight") == 0) bench.inflight = std::stoul(argv[i + 1]);
    if (std::strcmp(argv[i], "--ca") == 0) options.caFile = argv[i + 1];
  }
  std::ifstream in(argv[2]);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::string name, type;
    words >> name >> type;
    if (name.empty()) continue;
    std::uint16_t t = type == "AAAA" ? kTypeAAAA : type == "HTTPS" ? kTypeHTTPS : kTypeA;
    if (auto q = wire::makeQuery(name, t)) bench.queries.push_back(std::move(*q));
  }
  if (bench.queries.empty()) {
    std::fprintf(stderr, "no queries in %s\n", argv[2]);
    return 2;
  }

  std::unique_ptr<PlainDNSClient> plain;
  std::unique_ptr<DoTClient> dot;
  std::unique_ptr<DoHClient> doh;
  std::unique_ptr<DoQClient> doq;
  std::string why, label;
  auto limit = std::chrono::seconds(5);
  if (vindle::ascii::startsWithIgnoringCase(upstream, "https://")) {
    label = "DoH";
    doh = DoHClient::make(bench.io, upstream, options, &why);
    bench.send = [&](const Bytes& q, std::function<void(bool)> k) {
      doh->query(q, [k](std::optional<Bytes> a) { k(a.has_value()); });
    };
  } else if (vindle::ascii::startsWithIgnoringCase(upstream, "tls://")) {
    label = "DoT";
    if (auto server = parseDoTUpstream(upstream)) dot = DoTClient::make(bench.io, *server, options, &why);
    bench.send = [&](const Bytes& q, std::function<void(bool)> k) {
      dot->forwardQuery(q, limit, [k](std::optional<Bytes> a) { k(a.has_value()); });
    };
  } else if (vindle::ascii::startsWithIgnoringCase(upstream, "quic://")) {
    label = "DoQ";
    if (auto server = parseDoQUpstream(upstream)) doq = std::make_unique<DoQClient>(bench.io, *server, options);
    bench.send = [&](const Bytes& q, std::function<void(bool)> k) {
      doq->forwardQuery(q, limit, [k](std::optional<Bytes> a) { k(a.has_value()); });
    };
  } else {
    label = "Plain";
    if (auto server = parsePlainUpstream(upstream)) {
      plain = std::make_unique<PlainDNSClient>(bench.io, server->host, server->port, options);
    }
    bench.send = [&](const Bytes& q, std::function<void(bool)> k) {
      plain->exchange(q, [k](Result<Bytes> r) { k(r.ok()); });
    };
  }
  if (!plain && !dot && !doh && !doq) {
    std::fprintf(stderr, "cannot use %s %s\n", upstream.c_str(), why.c_str());
    return 2;
  }
  auto start = std::chrono::steady_clock::now();
  bench.launch();
  bench.io.run();
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("%s queries %zu answered %zu seconds %.3f qps %.0f\n", label.c_str(), bench.queries.size(),
              bench.answered, seconds, static_cast<double>(bench.queries.size()) / seconds);
  return bench.answered == bench.queries.size() ? 0 : 1;
}
