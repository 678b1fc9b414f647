#include "dns/dns_cache.h"

#include "support/text.h"

namespace vindle::dns {

namespace {
}  // namespace

DNSCache& DNSCache::shared() {
  static auto* cache = new DNSCache();
  return *cache;
}

void DNSCache::store(std::string_view host, std::vector<std::string> addresses, double lifetimeSeconds) {
  auto expiry = clock_.monotonic() + std::chrono::duration_cast<Clock::MonoTime::duration>(
                                         std::chrono::duration<double>(lifetimeSeconds));
  std::lock_guard guard(lock_);
  std::string key = ascii::toLower(host);
  auto it = cache_.find(key);
  if (it == cache_.end()) {
    std::uint64_t generation = nextGeneration_++;
    keys_.emplace_back(key, generation);
    if (keys_.size() > kMaxEntries) {
      auto [oldest, oldGeneration] = std::move(keys_.front());
      keys_.pop_front();
      auto victim = cache_.find(oldest);
      if (victim != cache_.end() && victim->second.generation == oldGeneration) cache_.erase(victim);
    }
    cache_[key] = Entry{std::move(addresses), expiry, generation};
    return;
  }
  it->second.addresses = std::move(addresses);
  it->second.expiry = expiry;
}

std::optional<std::vector<std::string>> DNSCache::lookup(std::string_view host) {
  std::lock_guard guard(lock_);
  auto it = cache_.find(ascii::toLower(host));
  if (it == cache_.end()) return std::nullopt;
  if (clock_.monotonic() > it->second.expiry) {
    cache_.erase(it);
    return std::nullopt;
  }
  return it->second.addresses;
}

void DNSCache::removeAll() {
  std::lock_guard guard(lock_);
  cache_.clear();
}

std::pair<std::string, std::uint16_t> DNSCache::cachedEndpoint(std::string_view host, std::uint16_t port) {
  auto addresses = lookup(host);
  if (addresses && !addresses->empty()) return {addresses->front(), port};
  return {std::string(host), port};
}

std::size_t DNSCache::orderLength() const {
  std::lock_guard guard(lock_);
  return keys_.size();
}

}  // namespace vindle::dns
