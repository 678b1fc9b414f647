#include "geoip/geoip_updater.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

#include "net/http_client.h"
#include "support/system_log.h"
#include "support/text.h"
#include "support/unique_fd.h"
#include "support/uuid.h"

namespace vindle::geoip {

namespace fs = std::filesystem;

namespace {

UpdateError error(UpdateErrorKind kind, std::string file = {}, std::string reason = {}) {
  UpdateError e;
  e.kind = kind;
  e.file = std::move(file);
  e.reason = std::move(reason);
  return e;
}

void removeQuietly(const fs::path& path) {
  std::error_code ec;
  fs::remove(path, ec);
}

bool syncFile(const fs::path& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  return fd && ::fsync(fd.get()) == 0;
}

void syncDirectory(const fs::path& directory) {
  UniqueFd fd(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd) ::fsync(fd.get());
}

// Staged copies and backups that an interrupted update left behind.
void removeLeftovers(const fs::path& directory) {
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(directory, ec)) {
    std::string name = entry.path().filename().string();
    bool ours = name.rfind("Country.mmdb.", 0) == 0 || name.rfind("ASN.mmdb.", 0) == 0;
    bool staged = name.size() > 4 && (name.ends_with(".new") || name.ends_with(".bak"));
    if (ours && staged) removeQuietly(entry.path());
  }
}

}  // namespace

GeoIPUpdaterOptions GeoIPUpdaterOptions::fromEnvironment() {
  GeoIPUpdaterOptions options;
  if (const char* ca = std::getenv("VINDLE_GEOIP_TEST_CA_FILE"); ca != nullptr && *ca != '\0') options.caFile = ca;
  if (const char* cap = std::getenv("VINDLE_GEOIP_TEST_MAX_BYTES"); cap != nullptr && *cap != '\0') {
    options.maxFileBytes = std::strtoull(cap, nullptr, 10);
  }
  return options;
}

GeoIPUpdater::GeoIPUpdater(GeoIPManager& manager, UpdaterSettings& settings, GeoIPUpdaterOptions options)
    : manager_(manager), settings_(settings), options_(std::move(options)) {}

std::string GeoIPUpdater::mirrorBaseURL() const {
  return settings_.mirrorBaseURL().value_or(std::string(kDefaultMirrorBaseURL));
}

bool GeoIPUpdater::setMirrorBaseURL(const std::string& url) {
  std::string trimmed(ascii::trim(url));
  if (trimmed.empty() || trimmed == kDefaultMirrorBaseURL) return settings_.setMirrorBaseURL(std::nullopt);
  return settings_.setMirrorBaseURL(trimmed);
}

bool GeoIPUpdater::hasCustomMirror() const { return settings_.mirrorBaseURL().has_value(); }

std::optional<double> GeoIPUpdater::lastUpdated() const {
  auto value = settings_.lastUpdated();
  if (value && *value > 0) return value;
  return std::nullopt;
}

std::optional<UpdateError> GeoIPUpdater::download(std::string_view remote, const std::string& base,
                                                  const fs::path& staged) const {
  net::HttpRequest request;
  request.url = base + "/" + std::string(remote);
  request.timeout = options_.timeout;
  net::HttpClientOptions client;
  client.caFile = options_.caFile;
  client.socketMark = options_.socketMark;
  client.maxBodyBytes = static_cast<size_t>(options_.maxFileBytes);
  client.bodyFile = staged;
  auto result = net::httpFetch(request, client);
  if (!result.response) {
    if (result.error->code == net::HttpErrorCode::invalidURL) return error(UpdateErrorKind::badURL);
    return error(UpdateErrorKind::downloadFailed, std::string(remote), result.error->stored());
  }
  int status = result.response->status;
  if (status < 200 || status > 299) {
    return error(UpdateErrorKind::downloadFailed, std::string(remote), "HTTP " + std::to_string(status));
  }
  std::error_code ec;
  auto size = fs::file_size(staged, ec);
  if (ec || size == 0) return error(UpdateErrorKind::downloadFailed, std::string(remote), "empty response");
  if (!syncFile(staged)) return error(UpdateErrorKind::writeFailed, staged.filename().string());
  return std::nullopt;
}

std::optional<UpdateError> GeoIPUpdater::validate(const fs::path& file, std::string_view remote,
                                                  std::string_view expectedType) {
  auto reader = GeoIPReader::open(file.string());
  if (!reader.ok()) return error(UpdateErrorKind::notAValidMMDB, std::string(remote));
  auto meta = (*reader.value)->metadata();
  if (!meta.ok()) return error(UpdateErrorKind::notAValidMMDB, std::string(remote));
  std::string type;
  if (auto it = meta.value->find("database_type"); it != meta.value->end() && it->is_string()) {
    type = it->get<std::string>();
  }
  if (ascii::containsIgnoringCase(type, expectedType)) return std::nullopt;
  UpdateError e = error(UpdateErrorKind::unexpectedDatabaseType);
  e.expected = std::string(expectedType);
  e.actual = type.empty() ? "unknown" : type;
  return e;
}

std::optional<UpdateError> GeoIPUpdater::install(const std::vector<std::pair<fs::path, fs::path>>& stagedToFinal) {
  const std::string token = Uuid::random().string();
  std::vector<std::pair<fs::path, fs::path>> backedUp;  // final, backup
  std::vector<fs::path> installed;
  for (const auto& [staged, final] : stagedToFinal) {
    std::error_code ec;
    fs::path backup = final.string() + "." + token + ".bak";
    if (fs::exists(final, ec)) {
      fs::rename(final, backup, ec);
      if (!ec) backedUp.emplace_back(final, backup);
    }
    if (!ec) fs::rename(staged, final, ec);
    if (ec) {
      // Roll back: the new files out, the old ones back, the staged ones gone.
      for (auto it = installed.rbegin(); it != installed.rend(); ++it) removeQuietly(*it);
      for (auto it = backedUp.rbegin(); it != backedUp.rend(); ++it) {
        removeQuietly(it->first);
        std::error_code ignored;
        fs::rename(it->second, it->first, ignored);
      }
      for (const auto& pair : stagedToFinal) removeQuietly(pair.first);
      return error(UpdateErrorKind::writeFailed, final.filename().string());
    }
    installed.push_back(final);
  }
  for (const auto& pair : backedUp) removeQuietly(pair.second);
  return std::nullopt;
}

UpdateResult GeoIPUpdater::update(const std::function<void(UpdateProgress)>& progress) {
  auto report = [&](UpdateProgress p) {
    if (progress) progress(p);
  };
  UpdateResult result;
  const auto& directory = manager_.paths().databaseDirectory;
  if (!directory) {
    result.error = error(UpdateErrorKind::noContainer);
    return result;
  }
  std::error_code ec;
  fs::create_directories(*directory, ec);
  std::string base = mirrorBaseURL();
  if (std::string t(ascii::trim(base, ascii::kBlanks)); !t.empty() && t.back() == '/') base.pop_back();
  if (!ascii::startsWithIgnoringCase(ascii::trim(base, ascii::kBlanks), "https://")) {
    result.error = error(ascii::startsWithIgnoringCase(base, "http://") ? UpdateErrorKind::insecureMirror : UpdateErrorKind::badURL);
    return result;
  }
  removeLeftovers(*directory);
  const std::string token = Uuid::random().string();
  struct Item {
    std::string_view remote;
    std::string_view type;
    std::string_view local;
    fs::path staged;
  };
  std::vector<Item> items = {{kCountryRemote, "Country", GeoIPManager::kCountryFileName, {}},
                             {kASNRemote, "ASN", GeoIPManager::kASNFileName, {}}};
  for (auto& item : items) item.staged = *directory / (std::string(item.local) + "." + token + ".new");
  auto fail = [&](UpdateError e) {
    for (const auto& item : items) removeQuietly(item.staged);
    result.error = std::move(e);
    return result;
  };
  report(UpdateProgress::downloadingCountry);
  if (auto e = download(items[0].remote, base, items[0].staged)) return fail(*e);
  report(UpdateProgress::downloadingASN);
  if (auto e = download(items[1].remote, base, items[1].staged)) return fail(*e);
  report(UpdateProgress::validating);
  for (const auto& item : items) {
    if (auto e = validate(item.staged, item.remote, item.type)) return fail(*e);
  }
  report(UpdateProgress::installing);
  if (auto e = install({{items[0].staged, *directory / items[0].local}, {items[1].staged, *directory / items[1].local}})) {
    return fail(*e);
  }
  syncDirectory(*directory);
  result.lastUpdatedStored =
      settings_.setLastUpdated(std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count());
  manager_.reload();
  report(UpdateProgress::done);
  if (result.lastUpdatedStored) {
    systemLog("com.tassowe.vindleproxy.core", "GeoIPUpdater", SystemLogLevel::info,
              "GeoIP databases updated from " + base);
  } else {
    systemLog("com.tassowe.vindleproxy.core", "GeoIPUpdater", SystemLogLevel::error,
              "GeoIP databases updated from " + base + ", but the time of the update could not be stored");
  }
  result.infos = std::make_pair(manager_.countryDatabaseInfo(), manager_.asnDatabaseInfo());
  return result;
}

bool GeoIPUpdater::revertToBundled() {
  const auto& directory = manager_.paths().databaseDirectory;
  if (!directory) return true;
  // The time goes first: a time that cannot be cleared keeps the downloaded
  // databases it describes.
  const std::optional<double> earlier = settings_.lastUpdated();
  if (!settings_.setLastUpdated(std::nullopt)) {
    systemLog("com.tassowe.vindleproxy.core", "GeoIPUpdater", SystemLogLevel::error,
              "GeoIP: the time of the last update could not be cleared; the downloaded databases stay");
    return false;
  }
  bool removed = true;
  for (std::string_view name : {GeoIPManager::kCountryFileName, GeoIPManager::kASNFileName}) {
    std::error_code ec;
    fs::remove(*directory / name, ec);
    if (ec) removed = false;
  }
  if (!removed && earlier && !settings_.setLastUpdated(earlier)) {
    systemLog("com.tassowe.vindleproxy.core", "GeoIPUpdater", SystemLogLevel::error,
              "GeoIP: a downloaded database stays, and the time of its update could not be put back");
  }
  manager_.reload();
  return removed;
}

}  // namespace vindle::geoip
