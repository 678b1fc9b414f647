#include "dns/fakeip_dns_server.h"

#include <arpa/inet.h>

#include <boost/asio/post.hpp>

#include "dns/dns_text.h"
#include "storage/file_logger.h"
#include "storage/privacy_stats.h"
#include "support/dns_message.h"
#include "support/join.h"
#include "support/system_log.h"

namespace vindle::dns {

namespace {

void logLine(SystemLogLevel level, const std::string& line) {
  systemLog("com.tassowe.vindleproxy.core", "DNSServer", level, line);
}

Bytes header(ByteView query, std::uint8_t flagsLow, std::uint16_t answers) {
  Bytes out(query.begin(), query.begin() + 2);
  out.push_back(0x81);
  out.push_back(flagsLow);
  out.push_back(query[4]);
  out.push_back(query[5]);
  out.push_back(static_cast<std::uint8_t>(answers >> 8));
  out.push_back(static_cast<std::uint8_t>(answers));
  out.insert(out.end(), {0, 0, 0, 0});
  return out;
}

}  // namespace

FakeIPServerEvents FakeIPServerEvents::standard() {
  FakeIPServerEvents e;
  e.logDNS = [](const storage::DNSLog& log) { storage::SQLiteStore::shared().logDNS(log); };
  e.recordBlocked = [] { storage::PrivacyStats::shared().recordBlocked(); };
  e.recordDNSQuery = [](bool encrypted) { storage::PrivacyStats::shared().recordDNSQuery(encrypted); };
  e.fileLog = [](std::string_view m, std::string_view l) { storage::FileLogger::shared().log(m, l); };
  return e;
}

FakeIPDNSServer::FakeIPDNSServer(asio::io_context& io, std::shared_ptr<UpstreamClient> doh,
                                 std::vector<std::shared_ptr<UpstreamClient>> plain, FakeIPServerEvents events,
                                 FakeIPPool& pool, DNSCache& cache)
    : io_(io), events_(std::move(events)), pool_(pool), cache_(cache), doh_(std::move(doh)), plain_(std::move(plain)) {}

void FakeIPDNSServer::setDoHClient(std::shared_ptr<UpstreamClient> doh) {
  std::lock_guard g(lock_);
  doh_ = std::move(doh);
}

void FakeIPDNSServer::setPlainClients(std::vector<std::shared_ptr<UpstreamClient>> plain) {
  std::lock_guard g(lock_);
  plain_ = std::move(plain);
}

void FakeIPDNSServer::setAdBlockRuleSet(std::optional<AdBlockRuleSet> set) {
  std::lock_guard g(lock_);
  adBlock_ = std::move(set);
}

std::uint64_t FakeIPDNSServer::lookupsStarted() const {
  std::lock_guard g(lock_);
  return lookups_;
}

std::optional<FakeIPDNSServer::Question> FakeIPDNSServer::readQuestion(ByteView d) {
  dnsmsg::MessageReader reader(d);
  const auto& head = reader.header();
  if (!head || head->response() || head->questions != 1) return std::nullopt;  // exactly one question, asked
  auto asked = reader.nextQuestion();
  if (!asked || asked->name.compressed) return std::nullopt;
  Question q;
  // Labels that are not UTF-8 are left out of the name.
  for (std::string_view label : asked->name.labels) {
    bool valid = true;
    for (std::size_t i = 0; i < label.size() && valid;) {
      unsigned char c = static_cast<unsigned char>(label[i]);
      std::size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
      if (n == 0 || i + n > label.size()) valid = false;
      for (std::size_t k = 1; k < n && valid; ++k)
        if ((static_cast<unsigned char>(label[i + k]) & 0xC0) != 0x80) valid = false;
      i += n == 0 ? 1 : n;
    }
    if (!valid) continue;
    if (!q.name.empty()) q.name += ".";
    q.name += label;
  }
  q.type = asked->type;
  if (asked->klass != dnsmsg::kClassIN) return std::nullopt;
  if (q.type != kTypeA && q.type != kTypeAAAA) return std::nullopt;
  q.end = asked->end;
  return q;
}

std::optional<Bytes> FakeIPDNSServer::makeFakeIPResponse(ByteView query, std::size_t questionEnd,
                                                         const std::string& address, std::uint16_t type) {
  if (query.size() < 12 || questionEnd > query.size()) return std::nullopt;
  std::uint8_t data[16];
  std::size_t dataLength = 0;
  if (type == kTypeAAAA) {
    if (::inet_pton(AF_INET6, address.c_str(), data) != 1) return std::nullopt;
    dataLength = 16;
  } else if (type == kTypeA) {
    std::size_t start = 0;
    while (start <= address.size()) {
      std::size_t dot = address.find('.', start);
      if (dot == std::string::npos) dot = address.size();
      if (dot > start) {
        if (dataLength == 4 || dot - start > 3) return std::nullopt;
        unsigned v = 0;
        for (std::size_t i = start; i < dot; ++i) {
          if (address[i] < '0' || address[i] > '9') return std::nullopt;
          v = v * 10 + static_cast<unsigned>(address[i] - '0');
        }
        if (v > 255) return std::nullopt;
        data[dataLength++] = static_cast<std::uint8_t>(v);
      }
      start = dot + 1;
    }
    if (dataLength != 4) return std::nullopt;
  }
  Bytes out = header(query, 0x80, dataLength ? 1 : 0);
  out.insert(out.end(), query.begin() + 12, query.begin() + static_cast<std::ptrdiff_t>(questionEnd));
  if (dataLength == 0) return out;
  out.insert(out.end(), {0xC0, 0x0C, static_cast<std::uint8_t>(type >> 8), static_cast<std::uint8_t>(type), 0, 1,
                         static_cast<std::uint8_t>(kAnswerTTL >> 24), static_cast<std::uint8_t>(kAnswerTTL >> 16),
                         static_cast<std::uint8_t>(kAnswerTTL >> 8), static_cast<std::uint8_t>(kAnswerTTL), 0,
                         static_cast<std::uint8_t>(dataLength)});
  out.insert(out.end(), data, data + dataLength);
  return out;
}

std::optional<Bytes> FakeIPDNSServer::makeNXDomainResponse(ByteView query, std::size_t questionEnd) {
  if (query.size() < 12 || questionEnd > query.size()) return std::nullopt;
  Bytes out = header(query, 0x83, 0);
  out.insert(out.end(), query.begin() + 12, query.begin() + static_cast<std::ptrdiff_t>(questionEnd));
  return out;
}

std::optional<Bytes> FakeIPDNSServer::handleQuery(ByteView datagram) {
  auto q = readQuestion(datagram);
  if (!q) return std::nullopt;
  std::optional<AdBlockRuleSet> adBlock;
  {
    std::lock_guard g(lock_);
    adBlock = adBlock_;
  }
  if (adBlock && adBlock->isBlocked(q->name)) {
    std::string line = "DNS ad-block: " + q->name + " \xE2\x86\x92 NXDOMAIN";
    logLine(SystemLogLevel::info, line);
    if (events_.fileLog) events_.fileLog(line, "INFO");
    if (events_.recordBlocked) events_.recordBlocked();
    return makeNXDomainResponse(datagram, q->end);
  }
  std::string fake = q->type == kTypeAAAA ? pool_.assignIPv6(q->name) : pool_.assignIPv4(q->name);
  if (debugLogging()) logLine(SystemLogLevel::debug, "DNS Query for " + q->name + ", returning Fake IP: " + fake);
  startLookup(q->name, q->type, fake);
  return makeFakeIPResponse(datagram, q->end, fake, q->type);
}

void FakeIPDNSServer::startLookup(const std::string& name, std::uint16_t type, const std::string& fakeAddress) {
  auto started = std::chrono::steady_clock::now();
  std::shared_ptr<UpstreamClient> client;
  std::string label;
  std::string key = std::string(type == kTypeAAAA ? "AAAA:" : "A:") + name;
  {
    std::lock_guard g(lock_);
    if (doh_) {
      client = doh_;
      label = "DoH";
    } else if (!plain_.empty()) {
      client = plain_.front();
      label = "UDP";
    }
    // A name the cache holds, or one already being looked up, costs no
    // upstream query: a flood of repeats stays one lookup.
    if (client && (inflight_.count(key) || cache_.lookup(name))) return;
    if (client) {
      inflight_.insert(key);
      ++lookups_;
    }
  }
  if (!client) {
    if (events_.logDNS) events_.logDNS(storage::DNSLog{Uuid::random(), Date::now(), name, fakeAddress, "Local", 0});
    return;
  }
  if (events_.recordDNSQuery) events_.recordDNSQuery(label == "DoH");
  std::weak_ptr<FakeIPDNSServer> weak = weak_from_this();
  asio::post(io_, [weak, client, name, type, label, key, started] {
    client->resolve(name, type, [weak, name, label, key, started](Result<std::vector<std::string>> r) {
      auto self = weak.lock();
      if (!self) return;
      {
        std::lock_guard g(self->lock_);
        self->inflight_.erase(key);
      }
      self->logResolution(name, started, label, r);
    });
  });
}

void FakeIPDNSServer::logResolution(const std::string& name, std::chrono::steady_clock::time_point started,
                                    const std::string& label, const Result<std::vector<std::string>>& r) {
  double duration = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  if (!r.ok()) {
    std::string line = "[" + label + "] resolve failed for " + name + ": " + r.error->message;
    logLine(SystemLogLevel::error, line);
    if (events_.fileLog) events_.fileLog(line, "ERROR");
    if (events_.logDNS) events_.logDNS(storage::DNSLog{Uuid::random(), Date::now(), name, "FAILED", label, duration});
    return;
  }
  if (r.value->empty()) return;
  const std::string joined = join(*r.value, ",");
  std::string line = "[" + label + "] resolved " + name + " -> " + joined;
  logLine(SystemLogLevel::info, line);
  if (events_.fileLog) events_.fileLog(line, "INFO");
  cache_.store(name, *r.value, kAnswerTTL);
  if (events_.logDNS) events_.logDNS(storage::DNSLog{Uuid::random(), Date::now(), name, joined, label, duration});
}

// ---- UDP attachment -------------------------------------------------------------------

struct FakeIPUDPListener::State : std::enable_shared_from_this<FakeIPUDPListener::State> {
  State(asio::io_context& io, std::shared_ptr<FakeIPDNSServer> s) : socket(io), server(std::move(s)) {}
  udp::socket socket;
  std::shared_ptr<FakeIPDNSServer> server;
  udp::endpoint sender;
  std::array<std::uint8_t, 4096> buffer{};

  void receive() {
    socket.async_receive_from(asio::buffer(buffer), sender,
                              [self = shared_from_this()](const boost::system::error_code& ec, std::size_t n) {
                                if (ec == asio::error::operation_aborted || !self->socket.is_open()) return;
                                if (!ec) {
                                  if (auto reply = self->server->handleQuery(ByteView(self->buffer.data(), n))) {
                                    boost::system::error_code sendError;
                                    self->socket.send_to(asio::buffer(*reply), self->sender, 0, sendError);
                                    if (sendError)
                                      logLine(SystemLogLevel::error, "Failed to send DNS response: " + sendError.message());
                                  }
                                }
                                self->receive();
                              });
  }
};

std::unique_ptr<FakeIPUDPListener> FakeIPUDPListener::bind(asio::io_context& io, std::shared_ptr<FakeIPDNSServer> server,
                                                           const std::string& address, std::uint16_t port,
                                                           std::string* why) {
  auto state = std::make_shared<State>(io, std::move(server));
  boost::system::error_code ec;
  auto ip = asio::ip::make_address(address, ec);
  if (!ec) state->socket.open(ip.is_v6() ? udp::v6() : udp::v4(), ec);
  if (!ec) state->socket.bind(udp::endpoint(ip, port), ec);
  if (ec) {
    if (why) *why = ec.message();
    return nullptr;
  }
  auto listener = std::unique_ptr<FakeIPUDPListener>(new FakeIPUDPListener());
  listener->port_ = state->socket.local_endpoint().port();
  listener->state_ = state;
  asio::post(io, [state] { state->receive(); });
  logLine(SystemLogLevel::info, "Fake-IP DNS Server listening on UDP port " + std::to_string(listener->port_));
  return listener;
}

FakeIPUDPListener::~FakeIPUDPListener() { stop(); }

void FakeIPUDPListener::stop() {
  if (!state_) return;
  asio::post(state_->socket.get_executor(), [state = state_] {
    boost::system::error_code ignored;
    state->socket.close(ignored);
  });
  state_.reset();
  logLine(SystemLogLevel::info, "Fake-IP DNS Server stopped");
}

}  // namespace vindle::dns
