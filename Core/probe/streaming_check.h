#pragma once

// Whether each of a fixed catalogue of streaming services answers from the
// current network exit: one page per service is requested (no cookies, no
// cache, at most the first 262,144 bytes read) and judged by its status and
// by marker phrases; a region is taken from the final URL or the answer's
// headers. Blocking calls; nothing throws.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vindle::probe {

enum class StreamingCheckStatus { available, unavailable, blocked, inconclusive };
std::string_view statusName(StreamingCheckStatus status);

struct StreamingCheckService {
  std::string id;
  std::string name;
  std::string systemImage;
  std::string url;
  std::vector<std::string> unavailableMarkers;
  std::vector<std::string> blockedMarkers;
  std::set<int> unavailableStatuses;
  std::set<int> blockedStatuses;
};

struct StreamingCheckResult {
  std::string serviceID;
  StreamingCheckStatus status = StreamingCheckStatus::inconclusive;
  std::optional<std::string> region;
  std::optional<std::int64_t> elapsedMs;
  bool operator==(const StreamingCheckResult&) const = default;
};

struct StreamingCheckCatalog {
  static const std::vector<StreamingCheckService>& all();
  static const StreamingCheckService* serviceWithID(std::string_view id);
};

struct StreamingCheckOptions {
  std::chrono::milliseconds timeout{10000};
  // Replaces the scheme and host of every service URL (tests: a local server).
  std::optional<std::string> baseURLOverride;
  std::optional<std::filesystem::path> caFile;

  // The defaults, with the test switches of the environment applied:
  // VINDLE_STREAMING_TEST_BASE_URL (the base URL override) and
  // VINDLE_STREAMING_TEST_CA_FILE (a certificate authority to trust).
  static StreamingCheckOptions fromEnvironment();
};

class StreamingCheck {
 public:
  static constexpr size_t kMaxBodyBytes = 262144;
  static constexpr int kMaxRedirects = 10;

  static StreamingCheckResult check(const StreamingCheckService& service, const StreamingCheckOptions& options = {});
  // All at once; results in the order of `services`.
  static std::vector<StreamingCheckResult> checkAll(const std::vector<StreamingCheckService>& services,
                                                    const StreamingCheckOptions& options = {});

  static StreamingCheckStatus evaluate(const StreamingCheckService& service, int status, std::string_view page);
  static std::optional<std::string> regionFromURL(std::string_view url);
  static std::optional<std::string> regionFromHeaders(const std::vector<std::pair<std::string, std::string>>& headers);
};

}  // namespace vindle::probe
