#include "udp_relay.h"

#include <boost/asio/ip/udp.hpp>
#include <boost/asio/post.hpp>

#include <deque>

namespace vc::alt {

namespace asio = boost::asio;
using asio::ip::udp;

namespace {

constexpr std::size_t kPendingCap = 64;
constexpr std::size_t kReceiveSize = 65536;

std::int64_t wall_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::string text_of(const StackEndpoint& e) { return e.address.to_string() + ":" + std::to_string(e.port); }

}  // namespace

struct UdpRelay::Session {
  Session(asio::any_io_executor ex) : socket(ex), resolver(ex) {}
  std::string key;
  std::string label;
  std::string dst_host;
  StackEndpoint client;
  StackEndpoint original;  // where the client sent its datagrams
  udp::socket socket;
  udp::resolver resolver;
  std::list<std::string>::iterator lru;
  std::chrono::steady_clock::time_point last_active;
  std::deque<Bytes> pending;  // datagrams that came before the socket was ready
  Bytes buf;
  std::uint64_t bytes_up = 0, bytes_down = 0;
  bool ready = false;
  bool ended = false;
};

UdpRelay::UdpRelay(asio::io_context& io, Stack& stack, Sinks sinks, UdpRelayOptions options)
    : stack_(stack), sinks_(std::move(sinks)), options_(std::move(options)), strand_(asio::make_strand(io)),
      timer_(strand_) {}

UdpRelay::~UdpRelay() {
  if (endpoint_) endpoint_->close();
}

void UdpRelay::log(LogLevel level, const std::string& text) const {
  if (sinks_.log) sinks_.log(level, "UDPRelay", text);
}

std::optional<Error> UdpRelay::start() {
  boost::system::error_code ec;
  auto any = asio::ip::make_address_v4("0.0.0.0", ec);
  if (ec) return Error{"UDPRelay", 1, "Invalid bind address"};
  std::weak_ptr<UdpRelay> weak = weak_from_this();
  std::unique_ptr<StackUdp> endpoint;
  auto error = stack_.bind_udp(any, kPort,
                               [weak](Bytes data, StackEndpoint source, StackEndpoint destination) {
                                 if (auto self = weak.lock()) self->on_datagram(std::move(data), source, destination);
                               },
                               endpoint);
  if (error) return error;
  endpoint_ = std::move(endpoint);
  running_ = true;
  schedule_sweep();
  log(LogLevel::info, "UDP Relay NAT Engine started on port 1081 (LRU cap: " + std::to_string(options_.max_sessions) +
                          ")");
  return std::nullopt;
}

void UdpRelay::stop() {
  running_ = false;
  timer_.cancel();
  // Every session ends as it would at the sweep: record and count.
  auto open = sessions_;
  for (auto& [key, s] : open) end(s, nullptr);
  sessions_.clear();
  lru_.clear();
  if (endpoint_) {
    endpoint_->close();
    endpoint_.reset();
  }
  log(LogLevel::info, "UDP Relay NAT Engine stopped");
}

void UdpRelay::on_datagram(Bytes data, StackEndpoint source, StackEndpoint destination) {
  auto self = shared_from_this();
  asio::post(strand_, [self, data = std::move(data), source, destination]() mutable {
    self->handle(std::move(data), source, destination);
  });
}

void UdpRelay::handle(Bytes data, StackEndpoint source, StackEndpoint destination) {
  if (!running_) return;
  std::string dst_ip = destination.address.to_string();
  std::string dst_host = dst_ip;
  if (sinks_.fake_domain) {
    if (auto domain = sinks_.fake_domain(dst_ip)) dst_host = *domain;
  }
  std::string key = text_of(source) + "-" + dst_host + ":" + std::to_string(destination.port);
  SessionPtr s;
  if (auto it = sessions_.find(key); it != sessions_.end()) {
    s = it->second;
    lru_.splice(lru_.end(), lru_, s->lru);
  } else {
    if (sessions_.size() >= options_.max_sessions && !lru_.empty()) {
      std::string oldest = lru_.front();
      auto victim = sessions_.find(oldest);
      if (victim != sessions_.end()) {
        log(LogLevel::debug, "Evicted UDP session due to capacity: " + oldest);
        SessionPtr evicted = victim->second;  // end() erases the table's entry
        end(evicted, nullptr);
      }
    }
    s = std::make_shared<Session>(strand_);
    s->key = key;
    s->label = text_of(source) + " → " + dst_host + ":" + std::to_string(destination.port);
    s->dst_host = dst_host;
    s->client = source;
    s->original = destination;
    s->last_active = options_.now();
    s->lru = lru_.insert(lru_.end(), key);
    sessions_.emplace(key, s);
    log(LogLevel::debug, "New UDP Session [" + s->label + "]");
    if (auto* traffic = sinks_.traffic) traffic->raise_active();
    open(s);
  }
  forward(s, std::move(data));
}

void UdpRelay::open(const SessionPtr& s) {
  auto self = shared_from_this();
  s->resolver.async_resolve(s->dst_host, std::to_string(s->original.port), udp::resolver::numeric_service,
                            [self, s](const boost::system::error_code& ec, udp::resolver::results_type results) {
                              if (s->ended) return;
                              if (ec || results.empty()) return self->fail(s, ec ? ec.message() : "no address");
                              self->connected(s, results.begin()->endpoint());
                            });
}

void UdpRelay::connected(const SessionPtr& s, const udp::endpoint& to) {
  int family = to.address().is_v4() ? AF_INET : AF_INET6;
  boost::system::error_code ec;
  if (options_.socket_factory) {
    int fd = options_.socket_factory(family);
    if (fd < 0) return fail(s, "cannot create a socket");
    s->socket.assign(to.address().is_v4() ? udp::v4() : udp::v6(), fd, ec);
  } else {
    s->socket.open(to.address().is_v4() ? udp::v4() : udp::v6(), ec);
  }
  if (!ec) s->socket.connect(to, ec);
  if (ec) return fail(s, ec.message());
  s->ready = true;
  std::string line = "UDP Session [" + s->label + "] READY";
  log(LogLevel::info, line);
  if (sinks_.file_log) sinks_.file_log("INFO", line);
  while (!s->pending.empty()) {
    Bytes d = std::move(s->pending.front());
    s->pending.pop_front();
    forward(s, std::move(d));
  }
  receive(s);
}

void UdpRelay::forward(const SessionPtr& s, Bytes data) {
  s->last_active = options_.now();
  if (!s->ready) {
    if (s->pending.size() < kPendingCap) s->pending.push_back(std::move(data));
    return;
  }
  s->bytes_up += data.size();
  if (auto* traffic = sinks_.traffic) traffic->add_tx(data.size());
  auto buffer = std::make_shared<Bytes>(std::move(data));
  auto self = shared_from_this();
  s->socket.async_send(asio::buffer(*buffer), [self, s, buffer](const boost::system::error_code& ec, std::size_t) {
    if (ec && ec != asio::error::operation_aborted) self->log(LogLevel::error, "UDP send error: " + ec.message());
  });
}

void UdpRelay::receive(const SessionPtr& s) {
  s->buf.resize(kReceiveSize);
  auto self = shared_from_this();
  s->socket.async_receive(asio::buffer(s->buf), [self, s](const boost::system::error_code& ec, std::size_t n) {
    if (s->ended) return;
    if (ec) return self->fail(s, ec.message());
    s->last_active = self->options_.now();
    s->bytes_down += n;
    if (auto* traffic = self->sinks_.traffic) traffic->add_rx(n);
    if (self->endpoint_) self->endpoint_->send_to(std::span(s->buf.data(), n), s->original, s->client);
    self->receive(s);
  });
}

void UdpRelay::fail(const SessionPtr& s, const std::string& error) {
  std::string line = "UDP Session [" + s->label + "] FAILED: " + error;
  log(LogLevel::error, line);
  if (sinks_.file_log) sinks_.file_log("ERROR", line);
  end(s, nullptr);
}

void UdpRelay::end(SessionPtr s, const char* why) {
  if (s->ended) return;
  s->ended = true;
  if (auto it = sessions_.find(s->key); it != sessions_.end() && it->second == s) {
    lru_.erase(s->lru);
    sessions_.erase(it);
  }
  if (why) log(LogLevel::debug, why + text_of(s->client));
  boost::system::error_code ignored;
  s->resolver.cancel();
  s->socket.close(ignored);
  if (auto* traffic = sinks_.traffic) traffic->lower_active();
  ConnectionRecord record;
  record.id = random_uuid();
  record.timestamp_ms = wall_ms();
  record.domain = s->dst_host;
  record.source_ip = s->client.address.to_string();
  record.destination_ip = s->dst_host;
  record.port = s->original.port;
  record.policy = "UDP_RELAY";
  record.status = "Closed";
  record.bytes_up = s->bytes_up;
  record.bytes_down = s->bytes_down;
  if (sinks_.record) sinks_.record(record);
}

void UdpRelay::sweep() {
  auto now = options_.now();
  std::vector<SessionPtr> idle;
  for (auto& [key, s] : sessions_)
    if (now - s->last_active > options_.idle_timeout) idle.push_back(s);
  for (auto& s : idle) end(s, "Cleaned up UDP session: ");
}

void UdpRelay::schedule_sweep() {
  timer_.expires_after(options_.sweep_every);
  std::weak_ptr<UdpRelay> weak = weak_from_this();
  timer_.async_wait([weak](const boost::system::error_code& ec) {
    auto self = weak.lock();
    if (ec || !self || !self->running_) return;
    self->sweep();
    self->schedule_sweep();
  });
}

std::size_t UdpRelay::session_count() const { return sessions_.size(); }

bool UdpRelay::has_session(const std::string& key) const { return sessions_.count(key) > 0; }

}  // namespace vc::alt
