#include "dns/fakeip_dns_server.h"

#include <arpa/inet.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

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

// Writes the reply's header and the query's question into `out`: the query's
// identifier and RD bit, QR set, `flagsLow` (RA and the code), one question,
// `answers` answers, nothing else.
void writeHead(ByteView query, std::size_t questionEnd, std::uint8_t flagsLow, std::uint16_t answers, Bytes& out) {
  out.clear();
  out.insert(out.end(), query.begin(), query.begin() + 2);
  out.push_back(0x81);
  out.push_back(flagsLow);
  out.push_back(query[4]);
  out.push_back(query[5]);
  out.push_back(static_cast<std::uint8_t>(answers >> 8));
  out.push_back(static_cast<std::uint8_t>(answers));
  out.insert(out.end(), {0, 0, 0, 0});
  out.insert(out.end(), query.begin() + 12, query.begin() + static_cast<std::ptrdiff_t>(questionEnd));
}

// A fake answer holding `address` (4 or 16 bytes; none: no answer record).
void writeFakeIPResponse(ByteView query, std::size_t questionEnd, const std::uint8_t* address, std::size_t length,
                         std::uint16_t type, Bytes& out) {
  writeHead(query, questionEnd, 0x80, length ? 1 : 0, out);
  if (length == 0) return;
  constexpr std::uint32_t ttl = FakeIPDNSServer::kAnswerTTL;
  out.insert(out.end(), {0xC0, 0x0C, static_cast<std::uint8_t>(type >> 8), static_cast<std::uint8_t>(type), 0, 1,
                         static_cast<std::uint8_t>(ttl >> 24), static_cast<std::uint8_t>(ttl >> 16),
                         static_cast<std::uint8_t>(ttl >> 8), static_cast<std::uint8_t>(ttl), 0,
                         static_cast<std::uint8_t>(length)});
  out.insert(out.end(), address, address + length);
}

// The text of the fake address in `slot` of the pool for `type`.
std::string addressText(std::uint16_t type, std::size_t slot) {
  return type == kTypeAAAA ? FakeIPPool::ipv6Address(slot) : FakeIPPool::ipv4Address(slot);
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
  auto shared = set ? std::make_shared<const AdBlockRuleSet>(std::move(*set)) : nullptr;
  std::lock_guard g(lock_);
  adBlock_ = std::move(shared);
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
  q.name.reserve(asked->end - asked->offset);  // never longer than its wire form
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
  Bytes out;
  writeFakeIPResponse(query, questionEnd, data, dataLength, type, out);
  return out;
}

std::optional<Bytes> FakeIPDNSServer::makeNXDomainResponse(ByteView query, std::size_t questionEnd) {
  if (query.size() < 12 || questionEnd > query.size()) return std::nullopt;
  Bytes out;
  writeHead(query, questionEnd, 0x83, 0, out);
  return out;
}

std::optional<Bytes> FakeIPDNSServer::handleQuery(ByteView datagram) {
  Bytes reply;
  if (!answer(datagram, reply)) return std::nullopt;
  return reply;
}

bool FakeIPDNSServer::answer(ByteView datagram, Bytes& reply) {
  auto q = readQuestion(datagram);
  if (!q || datagram.size() < 12 || q->end > datagram.size()) return false;
  std::shared_ptr<const AdBlockRuleSet> adBlock;
  {
    std::lock_guard g(lock_);
    adBlock = adBlock_;
  }
  if (adBlock && adBlock->isBlocked(q->name)) {
    std::string line = "DNS ad-block: " + q->name + " \xE2\x86\x92 NXDOMAIN";
    logLine(SystemLogLevel::info, line);
    if (events_.fileLog) events_.fileLog(line, "INFO");
    if (events_.recordBlocked) events_.recordBlocked();
    writeHead(datagram, q->end, 0x83, 0, reply);
    return true;
  }
  std::uint8_t address[16];
  std::size_t slot = 0;
  if (q->type == kTypeAAAA) {
    slot = pool_.assignIPv6Slot(q->name);
    FakeIPPool::ipv6Bytes(slot, address);
    writeFakeIPResponse(datagram, q->end, address, 16, q->type, reply);
  } else {
    slot = pool_.assignIPv4Slot(q->name);
    std::uint8_t v4[4];
    FakeIPPool::ipv4Bytes(slot, v4);
    writeFakeIPResponse(datagram, q->end, v4, 4, q->type, reply);
  }
  if (debugLogging())
    logLine(SystemLogLevel::debug, "DNS Query for " + q->name + ", returning Fake IP: " + addressText(q->type, slot));
  startLookup(q->name, q->type, slot);
  return true;
}

void FakeIPDNSServer::startLookup(const std::string& name, std::uint16_t type, std::size_t slot) {
  std::shared_ptr<UpstreamClient> client;
  std::string label;
  std::string key;
  {
    std::lock_guard g(lock_);
    if (doh_) {
      client = doh_;
      label = "DoH";
    } else if (!plain_.empty()) {
      client = plain_.front();
      label = "UDP";
    }
    if (client) {
      // A name the cache holds, or one already being looked up, costs no
      // upstream query: a flood of repeats stays one lookup.
      key = std::string(type == kTypeAAAA ? "AAAA:" : "A:") + name;
      if (inflight_.count(key) || cache_.lookup(name)) return;
      inflight_.insert(key);
      ++lookups_;
    }
  }
  if (!client) {
    if (events_.logDNS) {
      events_.logDNS(storage::DNSLog{Uuid::random(), Date::now(), name, addressText(type, slot), "Local", 0});
    }
    return;
  }
  auto started = std::chrono::steady_clock::now();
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

// Datagrams are read, answered and sent in batches: one recvmmsg and one
// sendmmsg for up to kBatch of them. A wake-up reads until the socket has
// nothing left, or for kBatchesPerWake batches and then lets the context's
// other work run before it reads on. Replies the socket cannot take yet wait,
// and reading with them, until it can.
struct FakeIPUDPListener::State : std::enable_shared_from_this<FakeIPUDPListener::State> {
  static constexpr std::size_t kBatch = 32;
  static constexpr int kBatchesPerWake = 8;
  static constexpr std::size_t kDatagramSize = 4096;

  State(asio::io_context& io, std::shared_ptr<FakeIPDNSServer> s)
      : socket(io), server(std::move(s)), buffers(kBatch * kDatagramSize) {}
  udp::socket socket;
  std::shared_ptr<FakeIPDNSServer> server;
  std::vector<std::uint8_t> buffers;
  std::array<sockaddr_storage, kBatch> senders{};
  std::array<iovec, kBatch> received{};
  std::array<mmsghdr, kBatch> in{};
  std::array<Bytes, kBatch> replies;
  std::array<iovec, kBatch> answered{};
  std::array<mmsghdr, kBatch> out{};
  std::size_t pending = 0;  // replies of the batch in `out`
  std::size_t sent = 0;     // of them, sent so far

  void awaitDatagrams() {
    socket.async_wait(udp::socket::wait_read, [self = shared_from_this()](const boost::system::error_code& ec) {
      if (ec == asio::error::operation_aborted || !self->socket.is_open()) return;
      self->drain();
    });
  }

  void drain() {
    for (int round = 0; round < kBatchesPerWake; ++round) {
      int n = receiveBatch();
      if (n <= 0) return awaitDatagrams();
      answerBatch(static_cast<std::size_t>(n));
      if (!flush()) return;
      if (static_cast<std::size_t>(n) < kBatch) return awaitDatagrams();  // the socket was emptied
    }
    asio::post(socket.get_executor(), [self = shared_from_this()] {
      if (self->socket.is_open()) self->drain();
    });
  }

  // Datagrams read (at most kBatch), or -1 when none is waiting.
  int receiveBatch() {
    for (std::size_t i = 0; i < kBatch; ++i) {
      received[i] = iovec{buffers.data() + i * kDatagramSize, kDatagramSize};
      in[i].msg_hdr = msghdr{};
      in[i].msg_hdr.msg_name = &senders[i];
      in[i].msg_hdr.msg_namelen = sizeof senders[i];
      in[i].msg_hdr.msg_iov = &received[i];
      in[i].msg_hdr.msg_iovlen = 1;
    }
    for (;;) {
      int n = ::recvmmsg(socket.native_handle(), in.data(), kBatch, MSG_DONTWAIT, nullptr);
      if (n >= 0 || errno != EINTR) {
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
          logLine(SystemLogLevel::error, std::string("Failed to read DNS queries: ") + std::strerror(errno));
        return n;
      }
    }
  }

  void answerBatch(std::size_t n) {
    pending = sent = 0;
    for (std::size_t i = 0; i < n; ++i) {
      ByteView datagram(buffers.data() + i * kDatagramSize, in[i].msg_len);
      if (!server->answer(datagram, replies[i])) continue;
      answered[pending] = iovec{replies[i].data(), replies[i].size()};
      out[pending].msg_hdr = msghdr{};
      out[pending].msg_hdr.msg_name = &senders[i];
      out[pending].msg_hdr.msg_namelen = in[i].msg_hdr.msg_namelen;
      out[pending].msg_hdr.msg_iov = &answered[pending];
      out[pending].msg_hdr.msg_iovlen = 1;
      ++pending;
    }
  }

  // Sends the batch's replies; false when the socket is full (sending, then
  // reading, go on once it can take more).
  bool flush() {
    while (sent < pending) {
      int k = ::sendmmsg(socket.native_handle(), out.data() + sent, static_cast<unsigned>(pending - sent), MSG_DONTWAIT);
      if (k > 0) {
        sent += static_cast<std::size_t>(k);
      } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
        socket.async_wait(udp::socket::wait_write, [self = shared_from_this()](const boost::system::error_code& ec) {
          if (ec == asio::error::operation_aborted || !self->socket.is_open()) return;
          if (self->flush()) self->drain();
        });
        return false;
      } else if (errno != EINTR) {
        logLine(SystemLogLevel::error, std::string("Failed to send DNS response: ") + std::strerror(errno));
        ++sent;  // that reply is given up, the rest still go
      }
    }
    return true;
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
  asio::post(io, [state] { state->drain(); });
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
