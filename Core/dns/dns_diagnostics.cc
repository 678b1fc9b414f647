#include "dns/dns_diagnostics.h"

#include <future>

#include "dns/dns_stamp.h"
#include "support/json.h"

namespace vindle::dns {

DNSTestOutcome DNSDiagnostics::testResolver(SmartDNSResolver& resolver, const std::string& address,
                                            const std::string& name, double timeoutSeconds) {
  auto server = DNSStamp::serverString(address);
  if (!server) {
    DNSTestOutcome o;
    o.transport = "\xE2\x80\x94";
    o.error = DNSTestError{DNSTestError::Kind::unrecognisedAddress, {}};
    return o;
  }
  std::promise<DNSTestOutcome> outcome;
  resolver.testServer(*server, name, [&](DNSTestOutcome o) { outcome.set_value(std::move(o)); }, timeoutSeconds);
  return outcome.get_future().get();
}

std::optional<std::string> DNSDiagnostics::leakAnswerAddress(std::string_view body) {
  auto root = parseJSON(body);
  if (!root || !root->is_object()) return std::nullopt;
  std::optional<std::string> out;
  if (auto ip = root->find("ip"); ip != root->end() && ip->is_string()) out = ip->get<std::string>();
  if (auto dns = root->find("dns"); dns != root->end() && dns->is_object()) {
    if (auto ip = dns->find("ip"); ip != dns->end() && ip->is_string()) out = ip->get<std::string>();
  }
  return out;
}

std::optional<std::string> DNSDiagnostics::checkDNSLeak(const std::string& url, const net::HttpClientOptions& base) {
  net::HttpRequest request;
  request.url = url;
  request.timeout = std::chrono::seconds(6);
  request.headers.emplace_back("Cache-Control", "no-cache");
  net::HttpClientOptions options = base;
  options.maxBodyBytes = kLeakCheckMaxBytes;
  auto result = net::httpFetch(request, options);
  if (result.error || result.response->body.empty()) return std::nullopt;
  return leakAnswerAddress(result.response->body);
}

std::optional<double> DNSDiagnostics::throughput(std::size_t bytes, std::chrono::steady_clock::duration sinceFirstByte) {
  double seconds = std::chrono::duration<double>(sinceFirstByte).count();
  if (bytes == 0 || seconds <= 0) return std::nullopt;
  return static_cast<double>(bytes) * 8 / seconds / 1e6;
}

std::optional<double> DNSDiagnostics::runSpeedTest(const std::string& url, net::HttpClientOptions options,
                                                   std::chrono::system_clock::time_point now) {
  auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
  net::HttpRequest request;
  request.url = url + (url.find('?') == std::string::npos ? "?" : "&") + "t=" + std::to_string(millis);
  request.timeout = std::chrono::seconds(20);
  request.headers.emplace_back("Accept-Encoding", "identity");
  request.headers.emplace_back("Cache-Control", "no-cache");
  std::size_t total = 0;
  std::optional<std::chrono::steady_clock::time_point> first;
  options.maxBodyBytes = std::max<std::size_t>(options.maxBodyBytes, 16u << 20);
  options.onBodyProgress = [&](std::size_t bytes, std::chrono::steady_clock::time_point at) {
    total = bytes;
    first = at;
  };
  auto result = net::httpFetch(request, options);
  auto end = std::chrono::steady_clock::now();
  if (result.error || !first) return std::nullopt;
  return throughput(total, end - *first);
}

}  // namespace vindle::dns
