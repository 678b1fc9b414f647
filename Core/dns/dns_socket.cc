#include "dns/dns_socket.h"

#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <cerrno>
#include <cstring>

#include "dns/dns_wireformat.h"
#include "support/url.h"
#include "trust_bundle/trust_bundle.h"

namespace vindle::dns {

namespace {

constexpr const char* kSystemCABundle = "/etc/ssl/certs/ca-certificates.crt";

template <class Socket, class Endpoints>
struct Connector : std::enable_shared_from_this<Connector<Socket, Endpoints>> {
  Connector(asio::io_context& io, std::uint32_t socketMark) : socket(io), mark(socketMark) {}
  Socket socket;
  std::uint32_t mark;
  Endpoints endpoints;
  typename Endpoints::iterator next;
  boost::system::error_code last = asio::error::host_not_found;
  std::function<void(boost::system::error_code, Socket)> done;

  void tryNext() {
    if (next == endpoints.end()) {
      done(last, std::move(socket));
      return;
    }
    auto endpoint = (next++)->endpoint();
    boost::system::error_code ec;
    if (socket.is_open()) socket.close(ec);
    socket.open(endpoint.protocol(), ec);
    if (!ec) ec = applyMark(socket.native_handle(), mark);
    if (ec) {
      last = ec;
      tryNext();
      return;
    }
    socket.async_connect(endpoint, [self = this->shared_from_this()](boost::system::error_code error) {
      if (!error) {
        self->done(error, std::move(self->socket));
        return;
      }
      self->last = error;
      self->tryNext();
    });
  }
};

template <class Protocol>
void connectAny(asio::io_context& io, const std::string& host, std::uint16_t port, std::uint32_t mark,
                std::function<void(boost::system::error_code, typename Protocol::socket)> done) {
  using Resolver = typename Protocol::resolver;
  using C = Connector<typename Protocol::socket, typename Resolver::results_type>;
  auto connector = std::make_shared<C>(io, mark);
  connector->done = std::move(done);
  boost::system::error_code literal;
  auto address = asio::ip::make_address(host, literal);
  if (!literal) {
    // An address literal needs no resolver (whose lookups run on a thread of their own).
    connector->endpoints =
        Resolver::results_type::create(typename Protocol::endpoint(address, port), host, std::to_string(port));
    connector->next = connector->endpoints.begin();
    asio::post(io, [connector] { connector->tryNext(); });
    return;
  }
  auto resolver = std::make_shared<Resolver>(io);
  auto flags = asio::ip::resolver_base::numeric_service;
  if (isIPv4Literal(host) || isIPv6Literal(host)) flags = flags | asio::ip::resolver_base::numeric_host;
  resolver->async_resolve(host, std::to_string(port), flags,
                          [connector, resolver](boost::system::error_code ec, typename Resolver::results_type r) {
                            if (ec) {
                              connector->done(ec, std::move(connector->socket));
                              return;
                            }
                            connector->endpoints = std::move(r);
                            connector->next = connector->endpoints.begin();
                            connector->tryNext();
                          });
}

}  // namespace

DnsError networkError(const boost::system::error_code& ec) {
  if (ec.category() == asio::error::get_ssl_category()) {
    std::string reason = ec.message();
    if (reason.find("CERTIFICATE_VERIFY_FAILED") != std::string::npos) {
      return {"TLS", ec.value(), "certificate error: the server's certificate is not trusted for this name"};
    }
    return {"TLS", ec.value(), "TLS handshake failed: " + reason};
  }
  return {"network", ec.value(), ec.message()};
}

boost::system::error_code applyMark(int fd, std::uint32_t mark) {
  if (mark == 0) return {};
  if (::setsockopt(fd, SOL_SOCKET, SO_MARK, &mark, sizeof mark) != 0) {
    return {errno, boost::system::system_category()};
  }
  return {};
}

void connectTcp(asio::io_context& io, const std::string& host, std::uint16_t port, std::uint32_t mark,
                std::function<void(boost::system::error_code, tcp::socket)> done) {
  connectAny<tcp>(io, host, port, mark, std::move(done));
}

void connectUdp(asio::io_context& io, const std::string& host, std::uint16_t port, std::uint32_t mark,
                std::function<void(boost::system::error_code, udp::socket)> done) {
  connectAny<udp>(io, host, port, mark, std::move(done));
}

std::shared_ptr<asio::ssl::context> makeTlsContext(const UpstreamOptions& options, std::string* why) {
  auto context = std::make_shared<asio::ssl::context>(asio::ssl::context::tls_client);
  boost::system::error_code ec;
  if (options.caFile) {
    context->load_verify_file(*options.caFile, ec);
  } else if (auto store = vc::trust::bundle_store(kSystemCABundle)) {
    SSL_CTX_set_cert_store(context->native_handle(), store.release());
  } else {
    context->set_default_verify_paths(ec);
  }
  if (ec) {
    if (why) *why = "cannot load trusted certificates: " + ec.message();
    return nullptr;
  }
  context->set_verify_mode(asio::ssl::verify_peer);
  SSL_CTX_set_min_proto_version(context->native_handle(), TLS1_2_VERSION);
  return context;
}

bool prepareTls(TlsStream& stream, const std::string& serverName, const std::string& alpn) {
  SSL* ssl = stream.native_handle();
  X509_VERIFY_PARAM* param = SSL_get0_param(ssl);
  if (isIPv4Literal(serverName) || isIPv6Literal(serverName)) {
    if (X509_VERIFY_PARAM_set1_ip_asc(param, serverName.c_str()) != 1) return false;
  } else {
    if (SSL_set_tlsext_host_name(ssl, serverName.c_str()) != 1) return false;
    X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    if (X509_VERIFY_PARAM_set1_host(param, serverName.data(), serverName.size()) != 1) return false;
  }
  if (!alpn.empty()) {
    std::string wire(1, static_cast<char>(alpn.size()));
    wire += alpn;
    if (SSL_set_alpn_protos(ssl, reinterpret_cast<const std::uint8_t*>(wire.data()), wire.size()) != 0) return false;
  }
  return true;
}

void closeTls(const std::unique_ptr<TlsStream>& stream) {
  if (!stream) return;
  boost::system::error_code ignored;
  stream->lowest_layer().close(ignored);
}

std::function<void(Result<Bytes>)> answerAddresses(std::uint16_t type,
                                                   std::function<void(Result<std::vector<std::string>>)> completion) {
  return [type, completion = std::move(completion)](Result<Bytes> r) {
    if (!r.ok()) return completion(Result<std::vector<std::string>>::failure(*r.error));
    completion(Result<std::vector<std::string>>::success(wire::addressRecords(*r.value, type)));
  };
}

std::function<void(Result<Bytes>)> answerECHConfig(std::function<void(Result<std::optional<Bytes>>)> completion) {
  return [completion = std::move(completion)](Result<Bytes> r) {
    if (!r.ok()) return completion(Result<std::optional<Bytes>>::failure(*r.error));
    completion(Result<std::optional<Bytes>>::success(wire::echConfigList(*r.value)));
  };
}

Bytes FramedQueryClient::framed(const Bytes& message) {
  Bytes frame{static_cast<std::uint8_t>(message.size() >> 8), static_cast<std::uint8_t>(message.size())};
  frame.insert(frame.end(), message.begin(), message.end());
  return frame;
}

void FramedQueryClient::lookup(const std::string& name, std::uint16_t type,
                               std::function<void(Result<Bytes>)> completion) {
  auto query = wire::makeQuery(name, type, lookupID_);
  if (!query) {
    asio::post(io_, [completion] { completion(Result<Bytes>::failure(invalidNameError())); });
    return;
  }
  exchange(std::move(*query), kLookupDeadline, false, std::move(completion));
}

void FramedQueryClient::resolve(const std::string& name, std::uint16_t type,
                                std::function<void(Result<Addresses>)> completion) {
  lookup(name, type, answerAddresses(type, std::move(completion)));
}

void FramedQueryClient::lookupECHConfig(const std::string& name,
                                        std::function<void(Result<std::optional<Bytes>>)> completion) {
  lookup(name, kTypeHTTPS, answerECHConfig(std::move(completion)));
}

void FramedQueryClient::probe(std::function<void(bool)> completion) {
  exchange({}, std::chrono::seconds(5), true, [completion](Result<Bytes> r) {
    if (completion) completion(r.ok());
  });
}

}  // namespace vindle::dns
