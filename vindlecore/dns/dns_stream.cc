#include "dns/dns_stream.h"

#include <string.h>

#include <algorithm>
#include <utility>

#include "common/engine_record.h"
#include "common/held_bytes.h"
#include "common/log.h"
#include "dns/dns_state.h"
#include "dns/name_cache.h"
#include "dns/tun_dns.h"

namespace vc {

size_t DnsFrameReader::feed(const uint8_t* bytes, size_t length) {
  constexpr size_t kCap = kDnsStreamMaxMessage + 2;
  if (start_ > 0) {
    buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(start_));
    start_ = 0;
  }
  size_t room = buffer_.size() >= kCap ? 0 : kCap - buffer_.size();
  size_t take = std::min(room, length);
  buffer_.insert(buffer_.end(), bytes, bytes + take);
  return take;
}

bool DnsFrameReader::next(std::vector<uint8_t>& out) {
  if (buffered() < 2) return false;
  size_t n = (static_cast<size_t>(buffer_[start_]) << 8) | buffer_[start_ + 1];
  if (buffered() < 2 + n) return false;
  out.assign(buffer_.begin() + static_cast<std::ptrdiff_t>(start_ + 2),
             buffer_.begin() + static_cast<std::ptrdiff_t>(start_ + 2 + n));
  start_ += 2 + n;
  return true;
}

bool dns_frame_append(std::vector<uint8_t>& out, const uint8_t* message, size_t length) {
  if (length == 0 || length > kDnsStreamMaxMessage) return false;
  out.push_back(static_cast<uint8_t>(length >> 8));
  out.push_back(static_cast<uint8_t>(length));
  out.insert(out.end(), message, message + length);
  return true;
}

namespace {

// Answers waiting for the client beyond this stop the intake of queries.
constexpr size_t kResponderOutHigh = 256 * 1024;
// A client that half-closed gets its missing answers for this long.
constexpr uint64_t kResponderLingerMs = 5000;

}  // namespace

// Registered with the engine's DNS state under an id that its replies name.
class DnsStreamResponder final : public LayerBase<DnsStreamResponder> {
 public:
  DnsStreamResponder(DnsState& dns, const vc_ip_endpoint_t& server) : dns_(dns), server_(server) {
    do {
      id_ = dns_.next_responder++;
    } while (id_ == 0 || dns_.responders.count(id_) != 0);
    reply_to_.family = kDnsStreamFamily;
    memcpy(reply_to_.addr, &id_, sizeof id_);
    dns_.responders[id_] = this;
    bind_optional();
  }
  ~DnsStreamResponder() { dns_.responders.erase(id_); }

  ssize_t write(const uint8_t* bytes, size_t length) {
    if (shut_) return -1;
    if (out_.size() - out_sent_ > kResponderOutHigh) return 0;
    size_t taken = in_.feed(bytes, length);
    std::vector<uint8_t> query;
    while (in_.next(query)) {
      if (query.empty()) continue;  // an empty frame asks nothing
      ++outstanding_;
      // Answered now (delivered re-entrantly), later, or never (a query
      // without a reply over UDP gets none here either).
      dns_answer_query(dns_, query.data(), query.size(), reply_to_, server_);
    }
    return static_cast<ssize_t>(taken);
  }

  ssize_t read(uint8_t* buffer, size_t capacity) {
    if (out_.size() == out_sent_) {
      out_.clear();
      out_sent_ = 0;
      return finished() ? -1 : 0;
    }
    return static_cast<ssize_t>(hand_out(out_, out_sent_, buffer, capacity));
  }

  void shutdown_write() {
    shut_ = true;
    shut_at_ = dns_now_ms(dns_names(dns_));
    wake();
  }

  void deliver(const uint8_t* reply, size_t length) {
    if (outstanding_ > 0) --outstanding_;
    if (!dns_frame_append(out_, reply, length)) return;
    wake();
  }

  void expire(uint64_t now) {
    if (shut_ && !expired_ && now - shut_at_ >= kResponderLingerMs) {
      expired_ = true;
      wake();
    }
  }

 private:
  bool finished() const { return shut_ && (outstanding_ == 0 || expired_); }
  void wake() { wake_owner(record_); }

  DnsState& dns_;
  uint32_t id_ = 0;
  vc_ip_endpoint_t reply_to_{};
  vc_ip_endpoint_t server_;
  DnsFrameReader in_;
  std::vector<uint8_t> out_;
  size_t out_sent_ = 0;
  size_t outstanding_ = 0;
  bool shut_ = false;
  bool expired_ = false;
  uint64_t shut_at_ = 0;
};

namespace {

// One DNS message per write and per read over a TCP chain to a resolver.
class DnsTcpFraming final : public LayerBase<DnsTcpFraming> {
 public:
  explicit DnsTcpFraming(StreamPtr inner) : inner_(std::move(inner)) { bind_optional(); }

  ssize_t write(const uint8_t* bytes, size_t length) {
    if (pending() > kResponderOutHigh) return 0;
    if (!dns_frame_append(out_, bytes, length)) return -1;
    if (push() < 0) return -1;
    return static_cast<ssize_t>(length);
  }

  ssize_t read(uint8_t* buffer, size_t capacity) {
    std::vector<uint8_t> message;
    for (;;) {
      if (in_.next(message)) {
        if (message.empty()) continue;  // an empty frame answers nothing
        size_t n = std::min(capacity, message.size());
        memcpy(buffer, message.data(), n);
        return static_cast<ssize_t>(n);
      }
      uint8_t chunk[16384];
      ssize_t n = inner_->read(inner_.get(), chunk, sizeof chunk);
      if (n <= 0) return n;
      if (in_.feed(chunk, static_cast<size_t>(n)) != static_cast<size_t>(n)) return -1;  // not DNS framing
    }
  }

  int flush() {
    if (push() < 0) return -1;
    int below = inner_->flush != nullptr ? inner_->flush(inner_.get()) : 0;
    if (below < 0) return below;
    return static_cast<int>(std::min<size_t>(pending() + static_cast<size_t>(below), 0x7fffffff));
  }
  void poll() {
    if (inner_->poll != nullptr) inner_->poll(inner_.get());
  }
  void tick() {
    if (inner_->tick != nullptr) inner_->tick(inner_.get());
  }

 private:
  size_t pending() const { return out_.size() - out_sent_; }
  // Writes queued bytes until the inner layer takes no more; -1 on failure.
  int push() {
    while (pending() > 0) {
      ssize_t n = inner_->write(inner_.get(), out_.data() + out_sent_, pending());
      if (n == 0) return 0;
      if (n < 0) return -1;
      out_sent_ += static_cast<size_t>(n);
    }
    out_.clear();
    out_sent_ = 0;
    return 0;
  }

  StreamPtr inner_;
  std::vector<uint8_t> out_;
  size_t out_sent_ = 0;
  DnsFrameReader in_;
};

}  // namespace

vc_stream_t* dns_stream_responder_new(vc_engine_t* engine, const vc_ip_endpoint_t& server) {
  DnsState* dns = dns_state_of(engine);
  if (dns == nullptr) return nullptr;
  return (new DnsStreamResponder(*dns, server))->record();
}

bool dns_stream_deliver(DnsState& dns, const vc_ip_endpoint_t& client, const uint8_t* reply, size_t length) {
  uint32_t id = 0;
  memcpy(&id, client.addr, sizeof id);
  auto it = dns.responders.find(id);
  if (it == dns.responders.end()) return false;
  it->second->deliver(reply, length);
  return true;
}

void dns_stream_housekeeping(DnsState& dns, uint64_t now_ms) {
  if (dns.responders.empty()) return;
  // A responder that ends closes inside its own wake: walk a copy of the ids.
  std::vector<uint32_t> ids;
  ids.reserve(dns.responders.size());
  for (auto& entry : dns.responders) ids.push_back(entry.first);
  for (uint32_t id : ids) {
    auto it = dns.responders.find(id);
    if (it != dns.responders.end()) it->second->expire(now_ms);
  }
}

size_t dns_stream_count(vc_engine_t* engine) {
  const DnsState* dns = dns_state_of(engine);
  return dns != nullptr ? dns->responders.size() : 0;
}

vc_stream_t* dns_tcp_framing_new(StreamPtr inner) {
  if (inner == nullptr) return nullptr;
  return (new DnsTcpFraming(std::move(inner)))->record();
}

}  // namespace vc
