#include "net/subscription_networking.h"

#include <arpa/inet.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>

#include <openssl/sha.h>

#include "http_body/http_body.h"
#include "support/files.h"
#include "support/hex.h"
#include "support/json.h"
#include "support/text.h"
#include "support/url.h"

namespace vindle::net {

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

std::string schemeOf(const std::string& url) {
  auto colon = url.find(':');
  return colon == std::string::npos ? std::string() : ascii::toLower(url.substr(0, colon));
}

bool hasLineBreak(std::string_view text) { return text.find_first_of("\r\n") != std::string_view::npos; }

FetchResult failed(FetchErrorCode code, FetchErrorCause cause = FetchErrorCause::none, std::string method = {}) {
  return {std::nullopt, FetchError{code, std::nullopt, cause, std::move(method)}};
}

FetchResult failed(HttpError error) {
  return {std::nullopt, FetchError{FetchErrorCode::transport, std::move(error), FetchErrorCause::none, {}}};
}

constexpr std::string_view kFetchStoredPrefix = "error-kind:fetch:";

template <class Enum, class Name>
std::optional<Enum> fetchEnumNamed(std::string_view name, Name nameOf) {
  for (int i = 0;; ++i) {
    std::string_view known = nameOf(static_cast<Enum>(i));
    if (known.empty()) return std::nullopt;
    if (known == name) return static_cast<Enum>(i);
  }
}

std::optional<std::string> headerIn(const std::vector<std::pair<std::string, std::string>>& headers,
                                    std::string_view name) {
  for (const auto& [key, value] : headers)
    if (ascii::equalsIgnoringCase(key, name)) return value;
  return std::nullopt;
}

bool isRedirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// The host of an http(s) URL when it is a name rather than an address literal.
std::optional<std::string> nameOf(const std::string& url) {
  auto parsed = parseURL(url);
  if (!parsed || parsed->hostIsIPv6Literal) return std::nullopt;
  std::string host = ascii::toLower(parsed->host());
  in_addr v4;
  if (host.empty() || ::inet_pton(AF_INET, host.c_str(), &v4) == 1) return std::nullopt;
  return host;
}

}  // namespace

std::optional<std::string> FetchResponse::header(std::string_view name) const { return headerIn(headers, name); }

std::optional<std::string> originOf(const std::string& url) {
  auto parsed = parseURL(url);
  if (!parsed || !parsed->hasAuthority) return std::nullopt;
  std::string scheme = ascii::toLower(parsed->scheme);
  if (scheme != "http" && scheme != "https") return std::nullopt;
  std::string host = ascii::toLower(parsed->host());
  if (host.empty()) return std::nullopt;
  std::int64_t port = parsed->port.value_or(scheme == "https" ? 443 : 80);
  return scheme + "://" + (parsed->hostIsIPv6Literal ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

std::optional<std::string> resolveLocation(const std::string& base, const std::string& location) {
  if (location.empty() || hasLineBreak(location)) return std::nullopt;
  auto colon = location.find(':');
  auto firstSlash = location.find('/');
  // An absolute URL of any scheme: the caller judges the scheme.
  if (colon != std::string::npos && colon > 0 && (firstSlash == std::string::npos || colon < firstSlash)) {
    bool schemeChars = std::all_of(location.begin(), location.begin() + static_cast<std::ptrdiff_t>(colon), [](char c) {
      return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
    });
    if (schemeChars) return location;
  }
  auto parsed = parseURL(base);
  if (!parsed || !parsed->hasAuthority) return std::nullopt;
  std::string scheme = ascii::toLower(parsed->scheme);
  if (location.starts_with("//")) return scheme + ":" + location;
  std::string authority = parsed->hostIsIPv6Literal ? "[" + parsed->percentEncodedHost + "]" : parsed->percentEncodedHost;
  if (parsed->port) authority += ":" + std::to_string(*parsed->port);
  std::string root = scheme + "://" + authority;
  if (location.starts_with("/")) return root + location;
  std::string path = parsed->percentEncodedPath.empty() ? "/" : parsed->percentEncodedPath;
  if (location.starts_with("?")) return root + path + location;
  return root + path.substr(0, path.rfind('/') + 1) + location;
}

std::string redactedURL(const std::string& url) {
  auto parsed = parseURL(url);
  if (!parsed || !parsed->hasAuthority) return "<redacted URL>";
  std::string out = ascii::toLower(parsed->scheme) + "://";
  out += parsed->hostIsIPv6Literal ? "[" + parsed->percentEncodedHost + "]" : parsed->percentEncodedHost;
  if (parsed->port) out += ":" + std::to_string(*parsed->port);
  return out;
}

std::string redactedURLWithPath(const std::string& url) {
  auto parsed = parseURL(url);
  if (!parsed || !parsed->hasAuthority) return redactedURL(url);
  return redactedURL(url) + parsed->percentEncodedPath;
}

fs::path ResponseCache::fileFor(std::string_view method, const std::string& url) const {
  std::string key = std::string(method) + " " + url;
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(key.data()), key.size(), digest);
  return directory_ / (hexEncode(digest, sizeof digest) + ".cache");
}

std::optional<ResponseCache::Entry> ResponseCache::load(std::string_view method, const std::string& url) const {
  std::error_code error;
  auto text = readFileNoFollow(fileFor(method, url), error);
  if (!text) return std::nullopt;
  auto newline = text->find('\n');
  if (newline == std::string::npos) return std::nullopt;
  auto meta = parseJSON(std::string_view(*text).substr(0, newline));
  if (!meta || !meta->is_object()) return std::nullopt;
  Entry entry;
  auto stored = meta->find("url");
  // Two URLs never share a file, but a damaged or foreign file is no answer.
  if (stored == meta->end() || !stored->is_string() || stored->get<std::string>() != url) return std::nullopt;
  entry.url = url;
  if (auto it = meta->find("etag"); it != meta->end() && it->is_string()) entry.etag = it->get<std::string>();
  if (auto it = meta->find("lastModified"); it != meta->end() && it->is_string())
    entry.lastModified = it->get<std::string>();
  entry.body = text->substr(newline + 1);
  return entry;
}

void ResponseCache::store(std::string_view method, const Entry& entry, std::string_view body) const {
  std::error_code error;
  fs::create_directories(directory_, error);
  ::chmod(directory_.c_str(), 0700);
  Json meta = Json::object();
  meta["url"] = entry.url;
  if (entry.etag) meta["etag"] = *entry.etag;
  if (entry.lastModified) meta["lastModified"] = *entry.lastModified;
  std::string data = writeJSON(meta);
  data.reserve(data.size() + 1 + body.size());
  data += '\n';
  data += body;
  (void)writeFileAtomically(fileFor(method, entry.url), data, {.mode = 0600, .sync = false});
}

HttpSubscriptionNetworking::HttpSubscriptionNetworking(HttpNetworkingOptions options) : options_(std::move(options)) {
  if (options_.cacheDirectory) cache_.emplace(*options_.cacheDirectory);
}

FetchResult HttpSubscriptionNetworking::data(const FetchRequest& request) {
  for (const auto& [name, value] : request.headers)
    if (name.empty() || hasLineBreak(name) || hasLineBreak(value))
      return failed(FetchErrorCode::invalidURL, FetchErrorCause::headerLineBreak);
  std::string current = request.url;
  std::string scheme = schemeOf(current);
  if ((scheme != "http" && scheme != "https") || !originOf(current))
    return failed(FetchErrorCode::invalidURL, FetchErrorCause::notHttpURL);

  if (request.method != "GET" && request.method != "HEAD" && request.method != "POST" && request.method != "PUT" &&
      request.method != "DELETE")
    return failed(FetchErrorCode::invalidURL, FetchErrorCause::unsupportedMethod, request.method);
  const bool cacheable = request.revalidate && cache_ && request.method == "GET";
  std::optional<ResponseCache::Entry> cached;
  if (cacheable) cached = cache_->load("GET", request.url);
  std::string method = request.method;
  const bool askedWithBody = method == "POST" || method == "PUT" || method == "DELETE";
  if (!askedWithBody && !request.body.empty())
    return failed(FetchErrorCode::invalidURL, FetchErrorCause::bodyNotCarried, method);
  bool withBody = askedWithBody;

  const std::string firstOrigin = *originOf(current);
  const auto deadline = Clock::now() + request.timeout;
  HttpClientOptions client;
  client.caFile = options_.caFile;
  client.socketMark = options_.socketMark;
  client.cancel = options_.cancel;
  client.maxBodyBytes = request.maxBodyBytes;
  client.admitAddress = request.admitAddress;

  for (int hop = 0;; ++hop) {
    HttpRequest one;
    one.url = current;
    one.method = method;
    if (withBody) one.body = request.body;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return failed(HttpError{HttpErrorCode::timedOut});
    one.timeout = left;
    bool sameOrigin = originOf(current) == firstOrigin;
    for (const auto& header : request.headers) {
      if (!withBody && askedWithBody && ascii::equalsIgnoringCase(header.first, "Content-Type")) continue;
      if (sameOrigin || ascii::equalsIgnoringCase(header.first, "User-Agent") ||
          ascii::equalsIgnoringCase(header.first, "Accept-Encoding"))
        one.headers.push_back(header);
    }
    if (cached) {
      if (cached->etag) one.headers.emplace_back("If-None-Match", *cached->etag);
      if (cached->lastModified) one.headers.emplace_back("If-Modified-Since", *cached->lastModified);
    }
    if (request.admitName) {
      if (auto name = nameOf(current); name && !request.admitName(*name))
        return failed(HttpError{HttpErrorCode::addressRefused, {}, HttpErrorCause::none, *name});
    }
    HttpResult answer = transport_(one, client);
    if (answer.error) {
      if (answer.error->code == HttpErrorCode::badResponse && answer.error->cause == HttpErrorCause::tooLarge)
        return failed(FetchErrorCode::tooLarge);
      return failed(std::move(*answer.error));
    }
    HttpResponse& response = *answer.response;
    if (isRedirect(response.status) && request.redirects != RedirectPolicy::none) {
      auto location = headerIn(response.headers, "Location");
      if (location) {
        if (hop >= kMaxRedirects) return failed(FetchErrorCode::tooManyRedirects);
        auto next = resolveLocation(current, *location);
        std::string from = schemeOf(current);
        std::string to = next ? schemeOf(*next) : std::string();
        if (!next || (to != "http" && to != "https") || !originOf(*next))
          return failed(FetchErrorCode::redirectRefused, FetchErrorCause::notHttpTarget);
        if (from == "https" && to == "http")
          return failed(FetchErrorCode::redirectRefused, FetchErrorCause::toPlainHttp);
        if (request.redirects == RedirectPolicy::sameOrigin && originOf(*next) != firstOrigin)
          return failed(FetchErrorCode::redirectRefused, FetchErrorCause::toAnotherSite);
        if (response.status == 303 ? method != "HEAD"
                                   : (response.status == 301 || response.status == 302) && method == "POST") {
          method = "GET";
          withBody = false;
        }
        current = *next;
        continue;
      }
    }
    FetchResponse out;
    out.status = response.status;
    out.finalURL = current;
    out.redirects = hop;
    auto encoding = headerIn(response.headers, "Content-Encoding");
    if (!response.body.empty() && encoding) {
      enginehost::Bytes raw(response.body.begin(), response.body.end());
      auto decoded = enginehost::decodeHTTPBody(raw, *encoding, request.maxBodyBytes);
      if (decoded.result == enginehost::DecodedBody::Result::failed) {
        if (decoded.overLimit) return failed(FetchErrorCode::tooLarge);
        return failed(FetchErrorCode::badEncoding);
      }
      if (decoded.result == enginehost::DecodedBody::Result::decoded)
        out.body.assign(decoded.body.begin(), decoded.body.end());
      else
        out.body = std::move(response.body);
    } else {
      out.body = std::move(response.body);
    }
    out.headers = std::move(response.headers);
    if (cacheable) {
      if (out.status == 304) {
        out.cachedBody = cached ? std::optional<std::string>(cached->body) : std::nullopt;
      } else if (out.status >= 200 && out.status <= 299) {
        ResponseCache::Entry entry;
        entry.url = request.url;
        entry.etag = out.header("ETag");
        entry.lastModified = out.header("Last-Modified");
        if ((entry.etag || entry.lastModified) && !out.body.empty()) cache_->store("GET", entry, out.body);
      }
    }
    return {std::move(out), std::nullopt};
  }
}

std::string_view fetchErrorCodeName(FetchErrorCode code) {
  // No default: a code added without its name does not build.
  switch (code) {
    case FetchErrorCode::invalidURL: return "invalidURL";
    case FetchErrorCode::redirectRefused: return "redirectRefused";
    case FetchErrorCode::tooManyRedirects: return "tooManyRedirects";
    case FetchErrorCode::tooLarge: return "tooLarge";
    case FetchErrorCode::badEncoding: return "badEncoding";
    case FetchErrorCode::transport: return "transport";
  }
  return {};
}

std::string_view fetchErrorCauseName(FetchErrorCause cause) {
  switch (cause) {
    case FetchErrorCause::none: return "none";
    case FetchErrorCause::headerLineBreak: return "headerLineBreak";
    case FetchErrorCause::notHttpURL: return "notHttpURL";
    case FetchErrorCause::unsupportedMethod: return "unsupportedMethod";
    case FetchErrorCause::bodyNotCarried: return "bodyNotCarried";
    case FetchErrorCause::notHttpTarget: return "notHttpTarget";
    case FetchErrorCause::toPlainHttp: return "toPlainHttp";
    case FetchErrorCause::toAnotherSite: return "toAnotherSite";
  }
  return {};
}

std::string FetchError::stored() const {
  // A transport failure without the client's own (a stand-in network) keeps
  // the kind alone.
  if (code == FetchErrorCode::transport) return http ? http->stored() : HttpError{HttpErrorCode::connectionLost}.stored();
  Json out = Json::object();
  out["code"] = std::string(fetchErrorCodeName(code));
  if (cause != FetchErrorCause::none) out["cause"] = std::string(fetchErrorCauseName(cause));
  if (!method.empty()) out["method"] = method;
  return std::string(kFetchStoredPrefix) + writeJSON(out);
}

std::optional<FetchError> FetchError::fromStored(std::string_view text) {
  if (auto client = HttpError::fromStored(text)) return FetchError{FetchErrorCode::transport, std::move(*client)};
  if (!text.starts_with(kFetchStoredPrefix)) return std::nullopt;
  std::optional<Json> json = parseJSON(text.substr(kFetchStoredPrefix.size()));
  if (!json || !json->is_object()) return std::nullopt;
  auto code = fetchEnumNamed<FetchErrorCode>(stringMember(*json, "code").value_or(""), fetchErrorCodeName);
  auto cause = fetchEnumNamed<FetchErrorCause>(stringMember(*json, "cause").value_or("none"), fetchErrorCauseName);
  // A transport failure is only ever kept in the client's form.
  if (!code || !cause || *code == FetchErrorCode::transport) return std::nullopt;
  return FetchError{*code, std::nullopt, *cause, stringMember(*json, "method").value_or("")};
}

std::size_t storedFailureIn(std::string_view line) {
  for (std::string_view prefix : {std::string_view("error-kind:http:"), kFetchStoredPrefix}) {
    auto at = line.find(prefix);
    if (at != std::string_view::npos && FetchError::fromStored(line.substr(at))) return at;
  }
  return std::string_view::npos;
}

std::string FetchError::logLine() const {
  if (code == FetchErrorCode::transport) return http ? http->logLine() : std::string("transport");
  std::string line(fetchErrorCodeName(code));
  if (cause != FetchErrorCause::none) line += " (" + std::string(fetchErrorCauseName(cause)) + ")";
  if (!method.empty()) line += " " + method;
  return line;
}

}  // namespace vindle::net
