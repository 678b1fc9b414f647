#include "dns/smart_upstream.h"

#include "dns/dns_text.h"
#include "dns/doh_client.h"
#include "dns/doq_client.h"
#include "dns/dot_client.h"
#include "dns/host_resolver.h"
#include "dns/plain_dns_client.h"
#include "support/text.h"

namespace vindle::dns {

namespace {

// One client's lookups behind the upstream contract; each kind says how a
// raw query leaves.
template <class Client>
class ClientUpstream : public UpstreamClient {
 public:
  explicit ClientUpstream(std::unique_ptr<Client> c) : c_(std::move(c)) {}
  void resolve(const std::string& n, std::uint16_t t, std::function<void(Result<Addresses>)> d) override {
    c_->resolve(n, t, std::move(d));
  }
  void lookupECHConfig(const std::string& n, std::function<void(Result<std::optional<Bytes>>)> d) override {
    c_->lookupECHConfig(n, std::move(d));
  }
  void probe() override {
    c_->probe([](bool) {});
  }

 protected:
  Client& client() { return *c_; }

 private:
  std::unique_ptr<Client> c_;
};

class DoHUpstream final : public ClientUpstream<DoHClient> {
 public:
  using ClientUpstream::ClientUpstream;
  void forwardQuery(const Bytes& q, std::function<void(std::optional<Bytes>)> d) override {
    client().query(q, std::move(d));
  }
};

template <class Client>
class FramedUpstream final : public ClientUpstream<Client> {
 public:
  FramedUpstream(std::unique_ptr<Client> c, std::chrono::milliseconds limit)
      : ClientUpstream<Client>(std::move(c)), limit_(limit) {}
  void forwardQuery(const Bytes& q, std::function<void(std::optional<Bytes>)> d) override {
    this->client().forwardQuery(q, limit_, std::move(d));
  }

 private:
  std::chrono::milliseconds limit_;
};

class PlainUpstream final : public ClientUpstream<PlainDNSClient> {
 public:
  using ClientUpstream::ClientUpstream;
  // A raw query never leaves in cleartext.
  void forwardQuery(const Bytes&, std::function<void(std::optional<Bytes>)> d) override { d(std::nullopt); }
};

void nameFromFragment(std::string_view server, auto& client) {
  if (auto hash = server.find('#'); hash != std::string_view::npos) {
    if (auto named = DoHClient::serverNameFromFragment(server.substr(hash + 1))) client.setServerName(*named);
  }
}

}  // namespace

std::optional<UpstreamKind> smartUpstreamKind(std::string_view server) {
  std::string t = text::trimmed(server);
  std::string lower = ascii::toLower(t);
  if (lower.starts_with("https://") || lower.starts_with("h3://")) return UpstreamKind::doh;
  if (lower.starts_with("tls://") || lower.starts_with("dot://"))
    return parseDoTUpstream(t) ? std::optional(UpstreamKind::dot) : std::nullopt;
  if (lower.starts_with("quic://") || lower.starts_with("doq://"))
    return parseDoQUpstream(t) ? std::optional(UpstreamKind::doq) : std::nullopt;
  if (HostResolver::isIPLiteral(t)) return UpstreamKind::plain;
  return std::nullopt;
}

std::optional<SmartUpstream> parseSmartUpstream(asio::io_context& io, std::string_view server,
                                                const SmartUpstreamOptions& options, std::string* why) {
  std::string t = text::trimmed(server);
  auto kind = smartUpstreamKind(t);
  if (!kind) {
    if (why) *why = "not a DoH, DoT, DoQ or plain DNS server";
    return std::nullopt;
  }
  switch (*kind) {
    case UpstreamKind::doh: {
      std::string url = ascii::startsWithIgnoringCase(t, "h3://") ? "https://" + t.substr(5) : t;
      auto client = DoHClient::make(io, url, options.upstream, why);
      if (!client) return std::nullopt;
      return SmartUpstream{*kind, std::make_shared<DoHUpstream>(std::move(client))};
    }
    case UpstreamKind::dot: {
      auto client = DoTClient::make(io, *parseDoTUpstream(t), options.upstream, why);
      if (!client) return std::nullopt;
      nameFromFragment(t, *client);
      return SmartUpstream{*kind, std::make_shared<FramedUpstream<DoTClient>>(std::move(client), options.forwardTimeout)};
    }
    case UpstreamKind::doq: {
      auto client = std::make_unique<DoQClient>(io, *parseDoQUpstream(t), options.upstream);
      nameFromFragment(t, *client);
      return SmartUpstream{*kind, std::make_shared<FramedUpstream<DoQClient>>(std::move(client), options.forwardTimeout)};
    }
    case UpstreamKind::plain:
      return SmartUpstream{*kind,
                           std::make_shared<PlainUpstream>(std::make_unique<PlainDNSClient>(io, t, options.plainPort,
                                                                                            options.upstream))};
  }
  return std::nullopt;
}

}  // namespace vindle::dns
