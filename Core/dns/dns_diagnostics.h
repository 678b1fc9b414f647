#pragma once

// Checks the DNS screens and verbs run on request: testing one resolver
// address (a server string or a DNS stamp), finding which resolver the
// system's own lookups reach (leak check), and measuring download throughput.
// Each blocks its caller until the outcome is known; callers run them off any
// interface thread.

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "dns/smart_dns_resolver.h"
#include "net/http_client.h"

namespace vindle::dns {

struct DNSDiagnostics {
  // A name reserved for documentation (RFC 2606).
  static constexpr const char* kDefaultTestDomain = "example.com";
  static constexpr std::size_t kLeakCheckMaxBytes = 64u << 10;

  static DNSTestOutcome testResolver(SmartDNSResolver& resolver, const std::string& address, const std::string& name,
                                     double timeoutSeconds);
  // The "dns.ip" of the endpoint's JSON answer, else its "ip"; nothing on any failure.
  static std::optional<std::string> checkDNSLeak(const std::string& url, const net::HttpClientOptions& options = {});
  static std::optional<std::string> leakAnswerAddress(std::string_view body);
  // Megabits per second from the first body byte to the end; nothing on failure.
  static std::optional<double> runSpeedTest(const std::string& url, net::HttpClientOptions options = {},
                                            std::chrono::system_clock::time_point now = std::chrono::system_clock::now());
  static std::optional<double> throughput(std::size_t bytes, std::chrono::steady_clock::duration sinceFirstByte);
};

}  // namespace vindle::dns
