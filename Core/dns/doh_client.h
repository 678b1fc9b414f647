#pragma once

// DNS over HTTPS (RFC 8484, HTTP/1.1) for one "https://" endpoint. Every
// request goes through the client's pinned transport: it connects to the URL's
// host and presents the server name of the fragment ("#server-name=" or
// "#sni="), or the host itself when the fragment names none. The client must
// outlive the operations it started (its holders keep it while the upstream is
// configured).

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dns/dns_wireformat.h"
#include "dns/pinned_https_transport.h"

namespace vindle::dns {

class DoHClient {
 public:
  using Addresses = std::vector<std::string>;

  // Nothing (with `why`) for an endpoint that is not an https URL with a host
  // and a port from 1 to 65535, or when the trust store cannot be loaded.
  static std::unique_ptr<DoHClient> make(asio::io_context& io, std::string_view endpoint, UpstreamOptions options = {},
                                         std::string* why = nullptr);

  // The server name of a fragment's "&"-separated pairs: "server-name", else
  // "sni", lower-cased; nothing when neither is there.
  static std::optional<std::string> serverNameFromFragment(std::string_view fragment);

  const std::string& serverName() const { return serverName_; }
  const std::string& endpoint() const { return endpoint_; }
  PinnedHTTPSTransport& transport() { return *transport_; }

  // POSTs the caller's message; the answer for a 2xx status with a body, else nothing.
  void query(const Bytes& message, std::function<void(std::optional<Bytes>)> completion);
  // GET with "?dns=", falling back to the JSON form when that gives no address.
  void resolve(const std::string& host, std::uint16_t type, std::function<void(Result<Addresses>)> completion);
  void resolveJSON(const std::string& name, const std::string& typeText, std::uint16_t type,
                   std::function<void(Result<Addresses>)> completion);
  void lookupECHConfig(const std::string& host, std::function<void(Result<std::optional<Bytes>>)> completion);
  void probe(std::function<void(bool)> completion);

 private:
  DoHClient() = default;
  std::string target(const std::string& query) const;

  std::string endpoint_;  // without its fragment
  std::string path_;      // percent-encoded, "/" when empty
  std::optional<std::string> query_;
  std::string serverName_;
  std::shared_ptr<PinnedHTTPSTransport> transport_;
};

inline DnsError dohInvalidURLError() { return {"DoHClient", 1, "Invalid URL"}; }

}  // namespace vindle::dns
