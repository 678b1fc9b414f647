#pragma once

// Replaces Country.mmdb and ASN.mmdb in the store's GeoIP folder with fresh
// builds from a mirror, and puts the packaged copies back on request. Both
// files are streamed (capped) into staged files next to their final place,
// validated there, then swapped in together; any failure leaves the previous
// files byte for byte as they were. Only https mirrors are used: the data
// steers routing.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "geoip/geoip_manager.h"

namespace vindle::geoip {

enum class UpdateProgress { downloadingCountry, downloadingASN, validating, installing, done };

enum class UpdateErrorKind { downloadFailed, notAValidMMDB, unexpectedDatabaseType, writeFailed, badURL, noContainer,
                             insecureMirror };

struct UpdateError {
  UpdateErrorKind kind = UpdateErrorKind::badURL;
  std::string file;      // remote or local file name
  std::string reason;    // downloadFailed: the HTTP client's failure in its stored form, or the answer's
  std::string expected;  // unexpectedDatabaseType
  std::string actual;
  bool operator==(const UpdateError&) const = default;
};

// Where the two settings live ("geoip.mirrorBaseURL", "geoip.lastUpdated").
// Each change is true when the setting holds it; false leaves it as it was.
class UpdaterSettings {
 public:
  virtual ~UpdaterSettings() = default;
  virtual std::optional<std::string> mirrorBaseURL() const = 0;
  [[nodiscard]] virtual bool setMirrorBaseURL(const std::optional<std::string>& url) = 0;
  virtual std::optional<double> lastUpdated() const = 0;
  [[nodiscard]] virtual bool setLastUpdated(std::optional<double> secondsSince1970) = 0;
};

struct GeoIPUpdaterOptions {
  std::optional<std::filesystem::path> caFile;  // trusted instead of the system store (tests)
  std::uint64_t maxFileBytes = 256ull << 20;
  std::chrono::milliseconds timeout{60000};
  std::optional<std::uint32_t> socketMark;

  // The options every program's update takes: VINDLE_GEOIP_TEST_CA_FILE
  // names a PEM bundle trusted instead of the system store, and
  // VINDLE_GEOIP_TEST_MAX_BYTES lowers the size cap (private mirrors, tests).
  static GeoIPUpdaterOptions fromEnvironment();
};

struct UpdateResult {
  std::optional<std::pair<GeoIPDatabaseInfo, GeoIPDatabaseInfo>> infos;  // country, asn
  std::optional<UpdateError> error;
  // With infos: false when the new databases are in use but the time of the
  // update could not be stored (it keeps the earlier time; an error is logged).
  bool lastUpdatedStored = true;
};

class GeoIPUpdater {
 public:
  static constexpr std::string_view kDefaultMirrorBaseURL = "https://raw.githubusercontent.com/P3TERX/GeoLite.mmdb/download";
  static constexpr std::string_view kCountryRemote = "GeoLite2-Country.mmdb";
  static constexpr std::string_view kASNRemote = "GeoLite2-ASN.mmdb";

  GeoIPUpdater(GeoIPManager& manager, UpdaterSettings& settings, GeoIPUpdaterOptions options = {});

  std::string mirrorBaseURL() const;
  // True when the mirror (empty or the default: none) was stored.
  bool setMirrorBaseURL(const std::string& url);
  bool hasCustomMirror() const;
  std::optional<double> lastUpdated() const;

  // Blocking; call it off any loop thread.
  UpdateResult update(const std::function<void(UpdateProgress)>& progress = {});
  // False when a downloaded database could not be removed, or the time of
  // the last update could not be cleared (then nothing is removed): what is
  // in use stays, and the time of the last update is kept.
  bool revertToBundled();

 private:
  std::optional<UpdateError> download(std::string_view remote, const std::string& base,
                                      const std::filesystem::path& staged) const;
  static std::optional<UpdateError> validate(const std::filesystem::path& file, std::string_view remote,
                                             std::string_view expectedType);
  static std::optional<UpdateError> install(
      const std::vector<std::pair<std::filesystem::path, std::filesystem::path>>& stagedToFinal);

  GeoIPManager& manager_;
  UpdaterSettings& settings_;
  GeoIPUpdaterOptions options_;
};

}  // namespace vindle::geoip
