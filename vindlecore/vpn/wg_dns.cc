#include "vpn/wg_dns.h"

#include <arpa/inet.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include "common/byte_order.h"
#include "common/log.h"
#include "stream/stream.h"
#include "support/text.h"

namespace vc::vpn {
namespace {

constexpr uint64_t kQueryMs = 3000;
constexpr uint64_t kResendMs = 500;
constexpr uint32_t kMaxTtlS = 300;
// Zero and very short TTLs (dnsmasq's local answers) still serve the next
// query: the engine's DNS answering only ever reads the cache.
constexpr uint32_t kMinTtlS = 30;
constexpr size_t kCacheEntries = 64;

std::string lower(std::string s) {
  s = vindle::ascii::toLower(s);
  if (!s.empty() && s.back() == '.') s.pop_back();
  return s;
}

}  // namespace

// ---------------------------------------------------------------------------

void DnsHost::resolve_failed(const std::string& name) {
  vc_logf(3, "[WG-NS] in-tunnel DNS resolve failed for %s (no OS-resolver fallback — avoiding DNS leak)", name.c_str());
}

DnsLookup::DnsLookup(DnsHost& device, std::string name, const char* dns) : device_(device), name_(std::move(name)) {
  const uint8_t* kFallback = device_.fallback_server();
  uint8_t primary[4];
  memcpy(primary, kFallback, 4);
  std::string text = dns != nullptr ? dns : "";
  size_t p = 0;
  while (p < text.size()) {
    size_t q = text.find_first_of(", \t", p);
    if (q == std::string::npos) q = text.size();
    std::string entry = text.substr(p, q - p);
    in_addr a{};
    if (!entry.empty() && entry.size() <= 63 && inet_pton(AF_INET, entry.c_str(), &a) == 1) {
      memcpy(primary, &a, 4);
      break;
    }
    p = q + 1;
  }
  Step first{};
  memcpy(first.server, primary, 4);
  first.type = 1;
  steps_.push_back(first);
  if (memcmp(primary, kFallback, 4) != 0) {
    Step s{};
    memcpy(s.server, kFallback, 4);
    s.type = 1;
    steps_.push_back(s);
  }
  if (device_.has_ipv6()) {
    Step s{};
    memcpy(s.server, kFallback, 4);
    s.type = 28;
    steps_.push_back(s);
  }
}

DnsLookup::~DnsLookup() { dgram_close(udp_); }

DnsLookup::Status DnsLookup::settle(std::unique_ptr<DnsLookup>& lookup, InnerAddr* addr) {
  Status s = lookup->poll();
  if (s == Status::kPending) return s;
  if (s == Status::kDone) *addr = lookup->result();
  lookup.reset();
  return s;
}

void DnsLookup::on_datagram(void* ctx, const uint8_t* src, uint16_t port, const uint8_t* data, size_t n) {
  auto* l = static_cast<DnsLookup*>(ctx);
  if (l->answer_ != 0 || l->step_ >= l->steps_.size()) return;
  const Step& s = l->steps_[l->step_];
  // Only the server we asked, from its port 53, counts.
  if (port != 53 || memcmp(src, s.server, 4) != 0) return;
  DnsAnswer a = dns_parse_answer(data, n, l->id_, l->name_, s.type, &l->result_, &l->ttl_s_);
  if (a == DnsAnswer::kFailed) {
    // A forged or mismatched reply must not end the wait; an error answer
    // from the server with our id does.
    if (n >= 12 && load_be16(data) == l->id_) l->answer_ = -1;
    return;
  }
  l->answer_ = 1;
}

bool DnsLookup::start_step() {
  dgram_close(udp_);
  udp_ = dgram_open(device_.netif(), &DnsLookup::on_datagram, this);
  if (udp_ == nullptr) return false;
  uint16_t id = 0;
  while (id == 0) id = static_cast<uint16_t>(arc4random_uniform(65536));
  id_ = id;
  if (!dns_build_query(name_, steps_[step_].type, id_, query_)) return false;
  answer_ = 0;
  started_ms_ = device_.now_ms();
  sent_ms_ = 0;
  return true;
}

DnsLookup::Status DnsLookup::poll() {
  while (status_ == Status::kPending) {
    if (udp_ == nullptr && !start_step()) {
      status_ = Status::kFailed;
      break;
    }
    device_.pump();
    if (answer_ == 1) {
      device_.dns().store(name_, result_, ttl_s_);
      status_ = Status::kDone;
      break;
    }
    uint64_t now = device_.now_ms();
    if (answer_ == -1 || now - started_ms_ >= kQueryMs) {
      dgram_close(udp_);
      udp_ = nullptr;
      if (++step_ >= steps_.size()) {
        device_.resolve_failed(name_);
        status_ = Status::kFailed;
      }
      continue;
    }
    if (sent_ms_ == 0 || now - sent_ms_ >= kResendMs) {
      sent_ms_ = now != 0 ? now : 1;
      dgram_send_v4(udp_, steps_[step_].server, 53, query_.data(), query_.size());
    }
    break;
  }
  return status_;
}

// ---------------------------------------------------------------------------

bool WgDns::cached(const std::string& name, InnerAddr* out) const {
  std::string key = lower(name);
  uint64_t now = device_.now_ms();
  for (const Entry& e : entries_) {
    if (e.expires_ms > now && e.name == key) {
      *out = e.addr;
      return true;
    }
  }
  return false;
}

bool WgDns::address_of(const vc_target_t& target, InnerAddr* out) const {
  if (target.addr_type == VC_ADDR_DOMAIN) return cached(target_text(target), out);
  if (target.addr_type != VC_ADDR_IPV4 && target.addr_type != VC_ADDR_IPV6) return false;
  out->v6 = target.addr_type == VC_ADDR_IPV6;
  memcpy(out->bytes, target.addr, out->v6 ? 16 : 4);
  return true;
}

void WgDns::store(const std::string& name, const InnerAddr& addr, uint32_t ttl_s) {
  uint64_t now = device_.now_ms();
  uint64_t ttl = ttl_s < kMinTtlS ? kMinTtlS : ttl_s > kMaxTtlS ? kMaxTtlS : ttl_s;
  uint64_t expires = now + ttl * 1000;
  std::string key = lower(name);
  Entry* slot = nullptr;
  for (Entry& e : entries_) {
    if (e.name == key || e.expires_ms <= now) {
      slot = &e;
      break;
    }
  }
  if (slot == nullptr && entries_.size() < kCacheEntries) slot = &entries_.emplace_back();
  if (slot == nullptr) {
    slot = &entries_[0];
    for (Entry& e : entries_) {
      if (e.expires_ms < slot->expires_ms) slot = &e;
    }
  }
  *slot = Entry{key, addr, expires};
}

size_t WgDns::flush() {
  uint64_t now = device_.now_ms();
  size_t n = 0;
  for (const Entry& e : entries_) n += e.expires_ms > now ? 1 : 0;
  entries_.clear();
  return n;
}

bool WgDns::prefetch(const std::string& name, const char* dns_servers) {
  std::string key = lower(name);
  auto running = [&] {
    for (const std::string& n : pending_names_) {
      if (n == key) return true;
    }
    return false;
  };
  if (running()) return true;
  if (pending_.size() >= 16) return false;
  pending_.push_back(std::make_unique<DnsLookup>(device_, name, dns_servers));
  pending_names_.push_back(key);
  poll_pending();
  return running();
}

void WgDns::poll_pending() {
  if (polling_) return;
  polling_ = true;
  for (size_t i = 0; i < pending_.size();) {
    if (pending_[i]->poll() == DnsLookup::Status::kPending) {
      ++i;
      continue;
    }
    pending_.erase(pending_.begin() + static_cast<long>(i));
    pending_names_.erase(pending_names_.begin() + static_cast<long>(i));
  }
  polling_ = false;
}

}  // namespace vc::vpn
