#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>

#include "storage/settings_store.h"
#include "support/clock.h"

namespace vindle::storage {

struct PrivacyStatsSnapshot {
  std::int64_t trackersBlocked = 0;
  std::int64_t dnsQueriesTotal = 0;
  std::int64_t dnsQueriesEncrypted = 0;
  std::int64_t days = 7;

  static const PrivacyStatsSnapshot empty;
  // Share of encrypted lookups in percent, rounded half away from zero.
  std::int64_t encryptedPercent() const;
  bool operator==(const PrivacyStatsSnapshot&) const = default;
};

// Per-day counts of blocked trackers and forwarded DNS queries, kept seven days.
// Recording only raises counters in memory; flush() adds them to today's
// stored counts. The counts are a JSON value of the shared store
// ("privacyStats.v1"), so what the tunnel helper flushes is what the
// application's dashboard reads.
class PrivacyStats {
 public:
  struct DayCounts {
    std::int64_t blocked = 0;
    std::int64_t dnsEncrypted = 0;
    std::int64_t dnsTotal = 0;
    bool operator==(const DayCounts&) const = default;
  };
  static constexpr int retentionDays = 7;
  static constexpr std::string_view key = "privacyStats.v1";

  static PrivacyStats& shared();
  explicit PrivacyStats(AppGroupStore& store, const Clock& clock = systemClock());

  void recordBlocked();
  void recordDNSQuery(bool encrypted);
  // False when the counts could not be written: they stay in memory for the
  // next flush (logged at error level).
  bool flush();
  PrivacyStatsSnapshot snapshot(std::int64_t days) const;
  // False when the stored counts could not be removed.
  bool reset();

  // The local day keys ("yyyy-MM-dd") of today and the days before it.
  std::set<std::string> dayKeys(std::int64_t days) const;
  std::map<std::string, DayCounts> loadStore() const;

 private:
  AppGroupStore& store_;
  const Clock& clock_;
  std::mutex lock_;
  std::int64_t deltaBlocked_ = 0;
  std::int64_t deltaEncrypted_ = 0;
  std::int64_t deltaTotal_ = 0;
};

}  // namespace vindle::storage
