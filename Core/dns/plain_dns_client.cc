#include "dns/plain_dns_client.h"

#include <arpa/inet.h>

namespace vindle::dns {

namespace {

struct Lookup : OneShotExchange<Lookup> {
  Lookup(asio::io_context& io, Bytes q, std::size_t max)
      : OneShotExchange(io), socket(io), query(std::move(q)), reply(max) {}
  udp::socket socket;
  Bytes query;
  Bytes reply;

  void release() {
    boost::system::error_code ignored;
    socket.close(ignored);
  }

  void receive() {
    socket.async_receive(asio::buffer(reply), [self = shared_from_this()](boost::system::error_code ec, std::size_t n) {
      if (self->finished) return;
      if (ec) {
        self->finish(Result<Bytes>::failure(networkError(ec)));
        return;
      }
      ByteView got(self->reply.data(), n);
      if (!wire::answersQuery(got, self->query)) {
        self->receive();  // a stale or forged datagram: keep waiting for ours
        return;
      }
      self->finish(Result<Bytes>::success(Bytes(got.begin(), got.end())));
    });
  }
};

}  // namespace

PlainDNSClient::PlainDNSClient(asio::io_context& io, std::string serverIP, std::uint16_t serverPort,
                               UpstreamOptions options)
    : io_(io), serverIP_(std::move(serverIP)), serverPort_(serverPort), options_(std::move(options)) {}

void PlainDNSClient::run(Bytes query, std::size_t maxReply, std::function<void(Result<Bytes>)> completion) {
  auto lookup = std::make_shared<Lookup>(io_, std::move(query), maxReply);
  lookup->completion = std::move(completion);
  lookup->arm(kDeadline, plainTimeoutError());
  connectUdp(io_, serverIP_, serverPort_, options_.socketMark,
             [lookup](boost::system::error_code ec, udp::socket socket) {
               if (lookup->finished) return;
               if (ec) {
                 lookup->finish(Result<Bytes>::failure(networkError(ec)));
                 return;
               }
               lookup->socket = std::move(socket);
               lookup->socket.async_send(asio::buffer(lookup->query),
                                         [lookup](boost::system::error_code error, std::size_t) {
                                           if (lookup->finished) return;
                                           if (error) {
                                             lookup->finish(Result<Bytes>::failure(networkError(error)));
                                             return;
                                           }
                                           lookup->receive();
                                         });
             });
}

void PlainDNSClient::resolve(const std::string& host, std::uint16_t type,
                             std::function<void(Result<Addresses>)> completion) {
  auto query = wire::makeQuery(host, type);
  if (!query) {
    asio::post(io_, [completion] { completion(Result<Addresses>::failure(invalidNameError())); });
    return;
  }
  run(std::move(*query), 512, [completion, type](Result<Bytes> r) {
    if (!r.ok()) {
      completion(Result<Addresses>::failure(*r.error));
      return;
    }
    completion(Result<Addresses>::success(parseAddresses(*r.value, type)));
  });
}

void PlainDNSClient::lookupECHConfig(const std::string& host,
                                     std::function<void(Result<std::optional<Bytes>>)> completion) {
  auto query = wire::makeQuery(host, kTypeHTTPS, std::nullopt, true);
  if (!query) {
    asio::post(io_, [completion] { completion(Result<std::optional<Bytes>>::failure(invalidNameError())); });
    return;
  }
  run(std::move(*query), 4096, answerECHConfig(std::move(completion)));
}

void PlainDNSClient::exchange(const Bytes& query, std::function<void(Result<Bytes>)> completion) {
  if (query.size() < kHeaderSize || query.size() > 65535) {
    asio::post(io_, [completion] { completion(Result<Bytes>::failure(invalidNameError())); });
    return;
  }
  run(query, 4096, std::move(completion));
}

void PlainDNSClient::probe(std::function<void(bool)> completion) {
  connectUdp(io_, serverIP_, serverPort_, options_.socketMark,
             [completion](boost::system::error_code ec, udp::socket) {
               if (completion) completion(!ec);
             });
}

PlainDNSClient::Addresses PlainDNSClient::parseAddresses(ByteView reply, std::uint16_t type) {
  Addresses out;
  if (type != kTypeA && type != kTypeAAAA) return out;
  for (const auto& text : wire::records(reply, type, [type](ByteView rdata) -> std::optional<std::string> {
         char buffer[INET6_ADDRSTRLEN] = {};
         if (type == kTypeA && rdata.size() == 4) return inet_ntop(AF_INET, rdata.data(), buffer, sizeof buffer);
         if (type == kTypeAAAA && rdata.size() == 16) return inet_ntop(AF_INET6, rdata.data(), buffer, sizeof buffer);
         return std::nullopt;
       })) {
    out.push_back(text);
  }
  return out;
}

}  // namespace vindle::dns
