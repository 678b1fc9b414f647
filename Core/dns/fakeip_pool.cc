#include "dns/fakeip_pool.h"

#include <arpa/inet.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <vector>

#include "dns/dns_text.h"
#include "support/system_log.h"
#include "support/text.h"

namespace vindle::dns {

namespace {

constexpr std::uint8_t kIPv6Prefix[14] = {0xfd, 0x00, 0x01, 0x98, 0x00, 0x18, 0, 0, 0, 0, 0, 0, 0, 0};

void logDebug(const std::string& line) {
  if (!debugLogging()) return;
  systemLog("com.tassowe.vindleproxy.core", "FakeIPPool", SystemLogLevel::debug, line);
}

// A lookup by address leaves the name's age alone.
std::optional<std::string> holder(FakeAddressPool& pool, std::uint32_t slot) {
  const std::string* name = pool.nameAt(slot, false);
  if (name == nullptr) return std::nullopt;
  return *name;
}

// `domain`'s slot in `pool`; a new assignment is logged with its address as
// `address` writes it.
std::size_t assigned(FakeAddressPool& pool, std::string_view domain, std::string (*address)(std::size_t),
                     std::string_view family) {
  auto given = pool.assign(domain);
  if (given.created && debugLogging())
    logDebug("Assigned Fake " + std::string(family) + ": " + address(given.index) + " \xE2\x86\x92 " +
             std::string(domain));
  return given.index;
}

}  // namespace

FakeIPPool& FakeIPPool::shared() {
  static auto* pool = new FakeIPPool();
  return *pool;
}

std::string FakeIPPool::ipv4Address(std::size_t slot) {
  std::uint32_t v = kBaseIPv4 + static_cast<std::uint32_t>(slot);
  return std::to_string(v >> 24) + "." + std::to_string((v >> 16) & 0xff) + "." + std::to_string((v >> 8) & 0xff) +
         "." + std::to_string(v & 0xff);
}

std::string FakeIPPool::ipv6Address(std::size_t slot) {
  char buffer[40];
  std::snprintf(buffer, sizeof buffer, "fd00:198:18::%zx", slot + 1);
  return buffer;
}

void FakeIPPool::ipv4Bytes(std::size_t slot, std::uint8_t (&out)[4]) {
  std::uint32_t v = kBaseIPv4 + static_cast<std::uint32_t>(slot);
  for (int k = 0; k < 4; ++k) out[k] = static_cast<std::uint8_t>(v >> (24 - 8 * k));
}

void FakeIPPool::ipv6Bytes(std::size_t slot, std::uint8_t (&out)[16]) {
  std::copy(std::begin(kIPv6Prefix), std::end(kIPv6Prefix), out);
  out[14] = static_cast<std::uint8_t>((slot + 1) >> 8);
  out[15] = static_cast<std::uint8_t>(slot + 1);
}

std::size_t FakeIPPool::assignIPv4Slot(std::string_view domain) {
  std::lock_guard guard(lock_);
  return assigned(v4_, domain, &FakeIPPool::ipv4Address, "IPv4");
}

std::size_t FakeIPPool::assignIPv6Slot(std::string_view domain) {
  std::lock_guard guard(lock_);
  return assigned(v6_, domain, &FakeIPPool::ipv6Address, "IPv6");
}

std::string FakeIPPool::assignIPv4(const std::string& domain) { return ipv4Address(assignIPv4Slot(domain)); }

std::string FakeIPPool::assignIPv6(const std::string& domain) { return ipv6Address(assignIPv6Slot(domain)); }

std::optional<std::string> FakeIPPool::domainForIP(std::string_view address) {
  std::lock_guard guard(lock_);
  if (address.find(':') != std::string_view::npos) {
    // Only addresses under the pool's own prefix map back.
    std::string text(address);
    std::uint8_t bytes[16];
    if (::inet_pton(AF_INET6, text.c_str(), bytes) != 1) return std::nullopt;
    for (std::size_t k = 0; k < sizeof kIPv6Prefix; ++k)
      if (bytes[k] != kIPv6Prefix[k]) return std::nullopt;
    std::size_t n = (std::size_t{bytes[14]} << 8) | bytes[15];
    if (n < 1 || n > kPoolSize) return std::nullopt;
    return holder(v6_, static_cast<std::uint32_t>(n - 1));
  }
  auto parts = ascii::splitOmittingEmpty(address, '.');
  if (parts.size() != 4) return std::nullopt;
  std::uint32_t value = 0;
  for (auto part : parts) {
    unsigned octet = 0;
    auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), octet);
    if (ec != std::errc() || end != part.data() + part.size() || octet > 255) return std::nullopt;
    value = (value << 8) | octet;
  }
  if (value < kBaseIPv4 || value - kBaseIPv4 >= kPoolSize) return std::nullopt;
  return holder(v4_, value - kBaseIPv4);
}

void FakeIPPool::reset() {
  std::lock_guard guard(lock_);
  v4_.reset();
  v6_.reset();
}

}  // namespace vindle::dns
