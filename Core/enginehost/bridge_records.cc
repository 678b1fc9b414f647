// What the engine reports to the host: its log lines, traffic totals,
// captured exchanges (decoded off the loop thread) and finished connections;
// and the statistics text made of the totals.

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <utility>

#include "enginehost/engine_log_line.h"
#include "enginehost/native_core_bridge.h"
#include "enginehost/native_core_bridge_impl.h"
#include "http_body/http_body.h"
#include "support/date.h"
#include "support/text.h"
#include "support/uuid.h"

namespace vindle::enginehost {

namespace {

std::string textOf(const char* text) { return text != nullptr ? std::string(text) : std::string(); }

// Shortest text that reads back to the same double, always with a fraction.
std::string shortestDouble(double value) {
  if (!std::isfinite(value)) return "0.0";
  char buffer[64];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
  std::string text(buffer, ec == std::errc() ? end : buffer);
  if (text.find_first_of(".e") == std::string::npos) text += ".0";
  return text;
}

}  // namespace

void NativeCoreBridge::handleCoreLog(int level, const char* text) {
  if (text == nullptr) return;
  EngineFileLine line = engineFileLine(level, text);
  fileLog(line.text, line.level);
}

void NativeCoreBridge::handleTraffic(std::size_t engine, std::uint64_t up, std::uint64_t down) {
  if (services_.trafficMonitor == nullptr || engine >= kMaxEngines) return;
  // The monitor takes running totals: those of all engines, summed.
  std::lock_guard lock(trafficLock_);
  // Totals read out now and those the loop reported may cross: an engine's
  // totals only grow while it runs, so an older report changes nothing.
  auto& [knownUp, knownDown] = engineTotals_[engine];
  knownUp = std::max(knownUp, up);
  knownDown = std::max(knownDown, down);
  std::uint64_t totalUp = 0, totalDown = 0;
  for (const auto& [engineUp, engineDown] : engineTotals_) {
    totalUp += engineUp;
    totalDown += engineDown;
  }
  services_.trafficMonitor->recordEngineTotals(totalUp, totalDown);
}

std::string NativeCoreBridge::sumEngineStats(const std::vector<std::string>& lines) {
  if (lines.empty()) return {};
  if (lines.size() == 1) return lines.front();
  // Counters each engine keeps for itself; the other fields describe the
  // process or the one configuration, alike in every line.
  static constexpr std::string_view kSummed[] = {"conns", "udp", "mitm", "mitm_cap", "declined", "vmess", "ws"};
  auto isSummed = [](std::string_view key) {
    return std::find(std::begin(kSummed), std::end(kSummed), key) != std::end(kSummed);
  };
  // "key=value" fields of a line, in order.
  auto fields = [](std::string_view line) {
    std::vector<std::pair<std::string_view, std::string_view>> out;
    for (std::string_view field : ascii::split(line, ' ')) {
      auto equals = field.find('=');
      if (equals == std::string_view::npos) continue;
      out.emplace_back(field.substr(0, equals), field.substr(equals + 1));
    }
    return out;
  };
  // A number with an optional unit ("12", "40KB"); nullopt for anything else.
  auto number = [](std::string_view value) -> std::optional<std::pair<std::uint64_t, std::string_view>> {
    std::uint64_t n = 0;
    auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), n);
    if (error != std::errc() || end == value.data()) return std::nullopt;
    return std::pair{n, value.substr(static_cast<std::size_t>(end - value.data()))};
  };
  std::string out;
  for (const auto& [key, value] : fields(lines.front())) {
    std::string text(value);
    auto first = number(value);
    if (isSummed(key) && first) {
      std::uint64_t total = first->first;
      for (std::size_t i = 1; i < lines.size(); ++i) {
        for (const auto& [otherKey, otherValue] : fields(lines[i])) {
          auto other = otherKey == key ? number(otherValue) : std::nullopt;
          if (other && other->second == first->second) total += other->first;
        }
      }
      text = std::to_string(total) + std::string(first->second);
    }
    if (!out.empty()) out += ' ';
    out += std::string(key) + "=" + text;
  }
  return out;
}

std::vector<std::uint8_t> NativeCoreBridge::decodeLoggedBody(const std::vector<std::uint8_t>& body,
                                                             std::string_view headers, std::size_t inflateLimit) {
  std::vector<std::uint8_t> out = body;
  if (auto te = headerValue(headers, "Transfer-Encoding"); te && ascii::containsIgnoringCase(*te, "chunked")) {
    if (auto plain = decodeChunked(out)) out = std::move(*plain);
  }
  if (auto ce = headerValue(headers, "Content-Encoding"); ce && ascii::containsIgnoringCase(*ce, "gzip")) {
    if (auto inflated = gunzip(out, std::max(inflateLimit, kMinInflateLimit))) out = std::move(*inflated);
  }
  return out;
}

void NativeCoreBridge::handleHTTPLog(const char* method, const char* url, int status, const char* requestHeaders,
                                     const char* responseHeaders, const std::uint8_t* requestBody,
                                     std::uint32_t requestBodyLength, const std::uint8_t* responseBody,
                                     std::uint32_t responseBodyLength) {
  storage::HTTPRequestLog record;
  record.id = Uuid::random();
  record.timestamp = Date::now();
  record.url = textOf(url);
  record.method = textOf(method);
  if (record.method.empty()) record.method = "GET";
  record.requestHeaders = textOf(requestHeaders);
  record.statusCode = status;
  record.responseHeaders = textOf(responseHeaders);
  std::optional<std::vector<std::uint8_t>> request, response;
  if (requestBody != nullptr && requestBodyLength > 0) request.emplace(requestBody, requestBody + requestBodyLength);
  if (responseBody != nullptr && responseBodyLength > 0)
    response.emplace(responseBody, responseBody + responseBodyLength);
  // Decoding (and inflating) happens off the engine's loop thread.
  impl_->captureQueue.post([this, record = std::move(record), request = std::move(request),
                            response = std::move(response)]() mutable {
    auto asText = [](const std::vector<std::uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); };
    if (request) record.requestBody = asText(decodeLoggedBody(*request, record.requestHeaders, inflateLimit()));
    if (response) record.responseBody = asText(decodeLoggedBody(*response, record.responseHeaders, inflateLimit()));
    if (services_.logHTTPRequest) services_.logHTTPRequest(std::move(record));
  });
}

void NativeCoreBridge::handleDNSLog(const char* name, const char* address, const char* server,
                                    std::uint32_t durationMs) {
  std::string domain = textOf(name);
  if (domain.empty() || !services_.logDNS) return;
  storage::DNSLog record;
  record.timestamp = Date::now();
  record.domain = std::move(domain);
  record.resolvedIP = textOf(address);
  record.server = textOf(server);
  record.duration = static_cast<double>(durationMs) / 1000.0;
  bool first = false;
  {
    std::lock_guard lock(impl_->connectionLogLock);
    if (impl_->dnsLogPending.size() >= Impl::kMaxPendingDNSLogs) {
      ++impl_->dnsLogsDropped;
      return;
    }
    first = impl_->dnsLogPending.empty();
    impl_->dnsLogPending.push_back(std::move(record));
  }
  if (!first) return;
  impl_->connectionLogQueue.post([this] {
    std::vector<storage::DNSLog> batch;
    std::uint64_t dropped = 0;
    {
      std::lock_guard lock(impl_->connectionLogLock);
      batch.swap(impl_->dnsLogPending);
      dropped = std::exchange(impl_->dnsLogsDropped, 0);
    }
    for (auto& row : batch) row.id = Uuid::random();
    services_.logDNS(std::move(batch));
    if (dropped > 0 && services_.fileLog) {
      services_.fileLog("DNS log: " + std::to_string(dropped) + " answer(s) not recorded, the store fell behind",
                        "WARNING");
    }
  });
}

void NativeCoreBridge::handleConnectionLog(const char* host, const char* destination, std::uint16_t port,
                                           std::uint64_t bytesUp, std::uint64_t bytesDown) {
  std::string domain = textOf(host);
  std::string destinationText = textOf(destination);
  if (domain.empty()) domain = destinationText;
  if (domain.empty()) return;
  if (!services_.logConnections) return;
  constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  storage::ConnectionLog record;
  record.timestamp = Date::now();
  record.domain = std::move(domain);
  record.destinationIP = std::move(destinationText);
  record.port = port;
  record.policy = "Proxy";
  record.status = "closed";
  record.bytesUp = static_cast<std::int64_t>(std::min(bytesUp, kMax));
  record.bytesDown = static_cast<std::int64_t>(std::min(bytesDown, kMax));
  bool first = false;
  {
    std::lock_guard lock(impl_->connectionLogLock);
    if (impl_->connectionLogPending.size() >= Impl::kMaxPendingConnectionLogs) {
      ++impl_->connectionLogsDropped;
      return;
    }
    first = impl_->connectionLogPending.empty();
    impl_->connectionLogPending.push_back(std::move(record));
  }
  // One store task for whatever comes until it runs: under load a batch per
  // transaction instead of a transaction per connection.
  if (!first) return;
  impl_->connectionLogQueue.post([this] {
    std::vector<storage::ConnectionLog> batch;
    std::uint64_t dropped = 0;
    {
      std::lock_guard lock(impl_->connectionLogLock);
      batch.swap(impl_->connectionLogPending);
      dropped = std::exchange(impl_->connectionLogsDropped, 0);
    }
    for (auto& row : batch) row.id = Uuid::random();
    services_.logConnections(std::move(batch));
    if (dropped > 0 && services_.fileLog) {
      services_.fileLog("Connection log: " + std::to_string(dropped) +
                            " closed connection(s) not recorded, the store fell behind",
                        "WARNING");
    }
  });
}

std::string NativeCoreBridge::statisticsJSON() {
  if (services_.trafficMonitor == nullptr) return statisticsJSON(TrafficMonitor::Snapshot{});
  return statisticsJSON(services_.trafficMonitor->snapshot());
}

std::string NativeCoreBridge::statisticsJSON(const TrafficMonitor::Snapshot& s) {
  return "{\"txBytes\":" + std::to_string(s.txBytes) + ",\"rxBytes\":" + std::to_string(s.rxBytes) +
         ",\"txSpeed\":" + shortestDouble(s.txSpeed) + ",\"rxSpeed\":" + shortestDouble(s.rxSpeed) +
         ",\"activeConnections\":" + std::to_string(s.activeConnections) + "}";
}

}  // namespace vindle::enginehost
