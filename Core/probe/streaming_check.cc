#include "probe/streaming_check.h"

#include <unicode/locid.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <thread>

#include "net/http_client.h"
#include "support/named_value.h"
#include "support/text.h"

namespace vindle::probe {

namespace {

using S = StreamingCheckStatus;

bool isKnownRegion(const std::string& code) {
  for (const char* const* c = icu::Locale::getISOCountries(); *c != nullptr; ++c) {
    if (code == *c) return true;
  }
  return false;
}

// "https://host:port" and the rest ("/path?query") of an absolute URL.
std::pair<std::string, std::string> splitURL(std::string_view url) {
  size_t scheme = url.find("://");
  if (scheme == std::string_view::npos) return {std::string(url), "/"};
  size_t path = url.find_first_of("/?#", scheme + 3);
  if (path == std::string_view::npos) return {std::string(url), "/"};
  return {std::string(url.substr(0, path)), std::string(url.substr(path))};
}

std::string resolveLocation(const std::string& current, const std::string& location) {
  std::string l = ascii::toLower(location);
  if (l.rfind("http://", 0) == 0 || l.rfind("https://", 0) == 0) return location;
  auto [origin, rest] = splitURL(current);
  if (location.rfind("//", 0) == 0) return current.substr(0, current.find("://") + 1) + location;
  if (!location.empty() && location[0] == '/') return origin + location;
  std::string path = rest.substr(0, rest.find_first_of("?#"));
  return origin + path.substr(0, path.rfind('/') + 1) + location;
}

std::optional<std::string> header(const std::vector<std::pair<std::string, std::string>>& headers,
                                  std::string_view name) {
  for (const auto& [key, value] : headers) {
    if (ascii::toLower(key) == ascii::toLower(name)) return value;
  }
  return std::nullopt;
}

StreamingCheckService service(std::string id, std::string name, std::string image, std::string url,
                              std::vector<std::string> unavailable, std::vector<std::string> blocked) {
  return {std::move(id), std::move(name), std::move(image), std::move(url), std::move(unavailable),
          std::move(blocked), {404}, {403}};
}

}  // namespace

std::string_view statusName(StreamingCheckStatus status) {
  switch (status) {
    case S::available: return "available";
    case S::unavailable: return "unavailable";
    case S::blocked: return "blocked";
    case S::inconclusive: return "inconclusive";
  }
  return "inconclusive";
}

const std::vector<StreamingCheckService>& StreamingCheckCatalog::all() {
  static const std::vector<StreamingCheckService> catalogue = {
      service("netflix", "Netflix", "n.square.fill", "https://www.netflix.com/title/70143836",
              {"Not Available", "page-not-found"}, {"proxy", "unblocker"}),
      service("disney", "Disney+", "sparkles.tv.fill", "https://www.disneyplus.com/",
              {"unavailable", "not available in your"}, {"blocked"}),
      service("youtube", "YouTube Premium", "play.rectangle.fill", "https://www.youtube.com/premium",
              {"Premium is not available in your country", "not available in your country"}, {}),
      service("bbc", "BBC iPlayer", "play.tv.fill", "https://www.bbc.co.uk/iplayer",
              {"only available in the UK", "not available in your area"}, {"VPN"}),
      service("primevideo", "Prime Video", "film.stack.fill", "https://www.primevideo.com/",
              {"not available in your location", "isn't available in your"}, {}),
  };
  return catalogue;
}

const StreamingCheckService* StreamingCheckCatalog::serviceWithID(std::string_view id) {
  return entryWith(all(), &StreamingCheckService::id, id);
}

StreamingCheckStatus StreamingCheck::evaluate(const StreamingCheckService& service, int status, std::string_view page) {
  const std::string text = ascii::toLower(page);  // the markers are ASCII
  auto any = [&](const std::vector<std::string>& markers) {
    return std::any_of(markers.begin(), markers.end(),
                       [&](const std::string& m) { return text.find(ascii::toLower(m)) != std::string::npos; });
  };
  if (any(service.blockedMarkers)) return S::blocked;
  if (any(service.unavailableMarkers)) return S::unavailable;
  if (service.blockedStatuses.count(status) != 0) return S::blocked;
  if (service.unavailableStatuses.count(status) != 0) return S::unavailable;
  if (status >= 200 && status <= 299) return S::available;
  return S::inconclusive;
}

std::optional<std::string> StreamingCheck::regionFromURL(std::string_view url) {
  auto [origin, rest] = splitURL(url);
  std::string path = rest.substr(0, rest.find_first_of("?#"));
  if (path.size() < 2 || path[0] != '/') return std::nullopt;
  std::string first = path.substr(1, path.find('/', 1) == std::string::npos ? std::string::npos : path.find('/', 1) - 1);
  if (first.size() != 2) return std::nullopt;
  std::string code = ascii::toUpper(first);
  if (!std::isalpha(static_cast<unsigned char>(code[0])) || !std::isalpha(static_cast<unsigned char>(code[1]))) {
    return std::nullopt;
  }
  if (code == "TV" || code == "ME" || code == "DO") return std::nullopt;
  if (!isKnownRegion(code)) return std::nullopt;
  return code;
}

std::optional<std::string> StreamingCheck::regionFromHeaders(
    const std::vector<std::pair<std::string, std::string>>& headers) {
  for (const char* name : {"X-Country-Code", "CF-IPCountry", "X-Amz-Cf-Pop-Country"}) {
    if (auto value = header(headers, name); value && value->size() == 2) return ascii::toUpper(*value);
  }
  return std::nullopt;
}

StreamingCheckOptions StreamingCheckOptions::fromEnvironment() {
  StreamingCheckOptions options;
  if (const char* base = std::getenv("VINDLE_STREAMING_TEST_BASE_URL"); base != nullptr && *base != '\0')
    options.baseURLOverride = base;
  if (const char* ca = std::getenv("VINDLE_STREAMING_TEST_CA_FILE"); ca != nullptr && *ca != '\0') options.caFile = ca;
  return options;
}

StreamingCheckResult StreamingCheck::check(const StreamingCheckService& service, const StreamingCheckOptions& options) {
  StreamingCheckResult result{service.id, S::inconclusive, std::nullopt, std::nullopt};
  std::string url = service.url;
  if (options.baseURLOverride) url = *options.baseURLOverride + splitURL(url).second;
  net::HttpClientOptions client;
  client.caFile = options.caFile;
  client.firstBodyBytes = kMaxBodyBytes;
  const auto start = std::chrono::steady_clock::now();
  const auto deadline = start + options.timeout;
  net::HttpResult answer;
  for (int hop = 0;; ++hop) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return result;
    net::HttpRequest request;
    request.url = url;
    request.timeout = left;
    // No cookies are kept or sent and nothing is cached: each request stands alone.
    request.headers = {{"User-Agent",
                        "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/537.36 (KHTML, like Gecko) "
                        "Chrome/125.0 Safari/537.36"},
                       {"Accept-Language", "en-US,en;q=0.9"}};
    answer = net::httpFetch(request, client);
    if (!answer.response) return result;
    int status = answer.response->status;
    auto location = header(answer.response->headers, "Location");
    bool redirect = (status == 301 || status == 302 || status == 303 || status == 307 || status == 308) && location;
    if (!redirect || hop >= kMaxRedirects) break;
    url = resolveLocation(url, *location);
  }
  result.elapsedMs =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
  const auto& response = *answer.response;
  result.region = regionFromURL(url);
  if (!result.region) result.region = regionFromHeaders(response.headers);
  result.status = evaluate(service, response.status, response.body);
  return result;
}

std::vector<StreamingCheckResult> StreamingCheck::checkAll(const std::vector<StreamingCheckService>& services,
                                                           const StreamingCheckOptions& options) {
  std::vector<StreamingCheckResult> results(services.size());
  std::vector<std::thread> threads;
  threads.reserve(services.size());
  for (size_t i = 0; i < services.size(); ++i) {
    threads.emplace_back([&, i] { results[i] = check(services[i], options); });
  }
  for (auto& t : threads) t.join();
  return results;
}

}  // namespace vindle::probe
