#include "subscriptions/provider_cache.h"

#include <sys/stat.h>

#include <algorithm>

#include "storage/settings_store.h"
#include "support/files.h"
#include "support/text.h"
#include "support/url.h"

namespace vindle::subscriptions {

namespace fs = std::filesystem;

namespace {

fs::path sidecarOf(const fs::path& file) { return fs::path(file.string() + ".url"); }

std::optional<Date> modificationDate(const fs::path& file) {
  struct stat info {};
  if (::lstat(file.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  return Date::fromUnixSeconds(static_cast<double>(info.st_mtim.tv_sec) +
                               static_cast<double>(info.st_mtim.tv_nsec) / 1e9);
}

}  // namespace

std::string_view rawValue(ProviderStatus::Kind kind) { return kind == ProviderStatus::Kind::proxy ? "proxy" : "rule"; }

std::string ProviderStatus::id() const { return std::string(rawValue(kind)) + ":" + name; }

bool ProviderStatus::isStale(const Clock& clock) const {
  if (updatedAt && intervalSeconds && *intervalSeconds > 0)
    return Date::now(clock).referenceSeconds() - updatedAt->referenceSeconds() > static_cast<double>(*intervalSeconds);
  return !updatedAt;
}

Json ProviderStatus::toJSON(DateStrategy dates) const {
  Json out = Json::object();
  out["name"] = name;
  out["kind"] = std::string(rawValue(kind));
  if (url) out["url"] = *url;
  out["subtitle"] = subtitle;
  out["count"] = count;
  if (updatedAt) out["updatedAt"] = encodeDate(*updatedAt, dates);
  if (lastError) out["lastError"] = *lastError;
  if (intervalSeconds) out["intervalSeconds"] = *intervalSeconds;
  return out;
}

ProviderStatus ProviderStatus::decode(const Json& object, std::string_view path, DateStrategy dates) {
  if (!object.is_object()) throw DecodingError(DecodingError::Kind::typeMismatch, std::string(path), "not an object");
  auto at = [&](const char* key) -> const Json* {
    auto it = object.find(key);
    return it == object.end() || it->is_null() ? nullptr : &*it;
  };
  auto required = [&](const char* key) -> const Json& {
    if (auto v = at(key)) return *v;
    throw DecodingError(DecodingError::Kind::keyNotFound, std::string(path) + "." + key, "missing");
  };
  ProviderStatus status;
  status.name = decodeString(required("name"), path);
  std::string kind = decodeString(required("kind"), path);
  if (kind != "proxy" && kind != "rule")
    throw DecodingError(DecodingError::Kind::dataCorrupted, std::string(path) + ".kind", "unknown kind");
  status.kind = kind == "proxy" ? Kind::proxy : Kind::rule;
  status.subtitle = decodeString(required("subtitle"), path);
  status.count = decodeInt(required("count"), path);
  if (auto v = at("url")) status.url = decodeString(*v, path);
  if (auto v = at("updatedAt")) status.updatedAt = decodeDate(*v, path, dates);
  if (auto v = at("lastError")) status.lastError = decodeString(*v, path);
  if (auto v = at("intervalSeconds")) status.intervalSeconds = decodeInt(*v, path);
  return status;
}

namespace {

std::string providerFailure(ConfigDiagnostic::Kind kind, std::string_view name, std::string value = {}) {
  return ConfigDiagnostic{.kind = kind, .name = std::string(name), .value = std::move(value)}.stored();
}

}  // namespace

std::string ProviderFetchError::noURL(std::string_view name) {
  return providerFailure(ConfigDiagnostic::Kind::providerWithoutSource, name);
}
std::string ProviderFetchError::http(int status) {
  return providerFailure(ConfigDiagnostic::Kind::providerHTTPStatus, {}, std::to_string(status));
}
std::string ProviderFetchError::tooLarge(std::int64_t limit) {
  return providerFailure(ConfigDiagnostic::Kind::providerTooLarge, {}, std::to_string(limit));
}
std::string ProviderFetchError::empty(std::string_view name) {
  return providerFailure(ConfigDiagnostic::Kind::providerEmpty, name);
}
std::string ProviderFetchError::notDecodable(std::string_view name) {
  return providerFailure(ConfigDiagnostic::Kind::providerNotText, name);
}
std::string ProviderFetchError::binaryFormat(std::string_view format) {
  return providerFailure(ConfigDiagnostic::Kind::providerBinaryFormat, {}, std::string(format));
}

std::optional<fs::path> ProviderCache::fileURL(ProviderStatus::Kind kind, std::string_view name) const {
  if (!directory_) return std::nullopt;
  return *directory_ / storage::AppGroupStore::fileName("providers/" + std::string(rawValue(kind)) + "-" +
                                                         std::string(name));
}

bool ProviderCache::sidecarMatches(const fs::path& file, const std::string& url) const {
  std::error_code error;
  auto stored = readFileNoFollow(sidecarOf(file), error);
  return stored && *stored == url;
}

void ProviderCache::save(std::string_view data, ProviderStatus::Kind kind, std::string_view name,
                         const std::string& url) const {
  auto file = fileURL(kind, name);
  if (!file) return;
  std::error_code error;
  fs::create_directories(file->parent_path(), error);
  // The sidecar goes first and the payload second: a crash in between leaves
  // a payload that no URL claims, never one claimed by the wrong URL.
  fs::remove(*file, error);
  if (writeFileAtomically(sidecarOf(*file), url, {.mode = 0600, .sync = false})) return;
  (void)writeFileAtomically(*file, data, {.mode = 0600, .sync = false});
}

std::optional<std::string> ProviderCache::load(ProviderStatus::Kind kind, std::string_view name,
                                               const std::string& url) const {
  auto file = fileURL(kind, name);
  if (!file || !sidecarMatches(*file, url)) return std::nullopt;
  std::error_code error;
  return readFileNoFollow(*file, error);
}

std::optional<Date> ProviderCache::lastUpdated(ProviderStatus::Kind kind, std::string_view name,
                                               const std::string& url) const {
  auto file = fileURL(kind, name);
  if (!file || !sidecarMatches(*file, url)) return std::nullopt;
  return modificationDate(*file);
}

std::optional<Date> ProviderCache::anyLastUpdated(ProviderStatus::Kind kind, std::string_view name) const {
  auto file = fileURL(kind, name);
  if (!file) return std::nullopt;
  return modificationDate(*file);
}

bool isFetchableURL(const std::string& url) {
  auto parsed = parseURL(url);
  if (!parsed || !parsed->hasAuthority || parsed->host().empty()) return false;
  std::string scheme = ascii::toLower(parsed->scheme);
  return scheme == "http" || scheme == "https";
}

std::optional<fs::path> localProviderPath(const std::optional<fs::path>& storeDirectory, const std::string& path) {
  if (!storeDirectory || path.empty() || path.find('\0') != std::string::npos) return std::nullopt;
  fs::path relative(path);
  if (relative.is_absolute()) return std::nullopt;
  for (const auto& part : relative)
    if (part == "..") return std::nullopt;
  fs::path root = *storeDirectory / "providers";
  std::error_code error;
  fs::path canonicalRoot = fs::weakly_canonical(root, error);
  if (error) return std::nullopt;
  fs::path resolved = fs::weakly_canonical(root / relative, error);
  if (error) return std::nullopt;
  auto [rootEnd, _] = std::mismatch(canonicalRoot.begin(), canonicalRoot.end(), resolved.begin(), resolved.end());
  if (rootEnd != canonicalRoot.end() || resolved == canonicalRoot) return std::nullopt;
  return resolved;
}

ProviderDownload downloadProvider(net::SubscriptionNetworking& session, const std::string& url,
                                  std::vector<std::pair<std::string, std::string>> headers,
                                  std::optional<std::int64_t> sizeLimit, std::chrono::milliseconds timeout) {
  ProviderDownload out;
  net::FetchRequest request;
  request.url = url;
  request.headers = std::move(headers);
  request.timeout = timeout;
  std::int64_t limit = static_cast<std::int64_t>(net::kDefaultDocumentCap);
  if (sizeLimit && *sizeLimit >= 1 && *sizeLimit < limit) limit = *sizeLimit;
  request.maxBodyBytes = static_cast<std::size_t>(limit);
  auto fetched = session.data(request);
  if (fetched.error) {
    if (fetched.error->code == net::FetchErrorCode::tooLarge) {
      out.error = ProviderFetchError::tooLarge(limit);
    } else {
      out.error = fetched.error->stored();
    }
    return out;
  }
  if (fetched.response->status < 200 || fetched.response->status > 299) {
    out.error = ProviderFetchError::http(fetched.response->status);
    return out;
  }
  out.userInfoHeader = fetched.response->header("subscription-userinfo");
  out.body = std::move(fetched.response->body);
  return out;
}

}  // namespace vindle::subscriptions
