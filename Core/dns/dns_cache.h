#pragma once

// Host name -> the addresses last learned for it, each entry with its own
// expiry; at most 1024 names, evicted in the order they entered. Thread-safe.

#include <chrono>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "support/clock.h"

namespace vindle::dns {

class DNSCache {
 public:
  static constexpr std::size_t kMaxEntries = 1024;

  explicit DNSCache(const Clock& clock = systemClock()) : clock_(clock) {}
  static DNSCache& shared();

  // Stores under the lower-cased host; a name already held keeps its place in
  // the eviction order.
  void store(std::string_view host, std::vector<std::string> addresses, double lifetimeSeconds);
  // The addresses of a live entry (live up to and including its expiry).
  std::optional<std::vector<std::string>> lookup(std::string_view host);
  void removeAll();
  // The first cached address in place of `host`, else `host` unchanged.
  std::pair<std::string, std::uint16_t> cachedEndpoint(std::string_view host, std::uint16_t port);

  std::size_t orderLength() const;

 private:
  struct Entry {
    std::vector<std::string> addresses;
    Clock::MonoTime expiry;
    std::uint64_t generation = 0;
  };
  const Clock& clock_;
  mutable std::mutex lock_;
  std::unordered_map<std::string, Entry> cache_;
  // (name, generation of the entry it was appended for), oldest first. A name
  // dropped and stored again is appended again with a new generation; evicting
  // the old occurrence leaves the fresh entry alone.
  std::deque<std::pair<std::string, std::uint64_t>> keys_;
  std::uint64_t nextGeneration_ = 1;
};

}  // namespace vindle::dns
