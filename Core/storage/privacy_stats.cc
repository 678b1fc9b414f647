#include "storage/privacy_stats.h"

#include <cmath>
#include <ctime>

#include "storage/app_logger.h"

namespace vindle::storage {

const PrivacyStatsSnapshot PrivacyStatsSnapshot::empty{0, 0, 0, 7};

std::int64_t PrivacyStatsSnapshot::encryptedPercent() const {
  if (dnsQueriesTotal <= 0) return 0;
  return static_cast<std::int64_t>(
      std::round(static_cast<double>(dnsQueriesEncrypted) / static_cast<double>(dnsQueriesTotal) * 100.0));
}

PrivacyStats& PrivacyStats::shared() {
  static PrivacyStats* stats = new PrivacyStats(AppGroupStore::shared());
  return *stats;
}

PrivacyStats::PrivacyStats(AppGroupStore& store, const Clock& clock) : store_(store), clock_(clock) {}

void PrivacyStats::recordBlocked() {
  std::lock_guard guard(lock_);
  ++deltaBlocked_;
}

void PrivacyStats::recordDNSQuery(bool encrypted) {
  std::lock_guard guard(lock_);
  ++deltaTotal_;
  if (encrypted) ++deltaEncrypted_;
}

std::set<std::string> PrivacyStats::dayKeys(std::int64_t days) const {
  std::int64_t count = days < 2 ? 1 : days;
  std::time_t now = std::chrono::system_clock::to_time_t(clock_.now());
  std::set<std::string> keys;
  for (std::int64_t k = 0; k < count; ++k) {
    std::tm local{};
    ::localtime_r(&now, &local);
    local.tm_mday -= static_cast<int>(k);
    local.tm_isdst = -1;
    if (::mktime(&local) == static_cast<std::time_t>(-1)) continue;
    char text[16];
    std::strftime(text, sizeof text, "%Y-%m-%d", &local);
    keys.insert(text);
  }
  return keys;
}

std::map<std::string, PrivacyStats::DayCounts> PrivacyStats::loadStore() const {
  std::map<std::string, DayCounts> days;
  auto json = store_.load(key);
  if (!json || !json->is_object()) return days;
  auto it = json->find("days");
  if (it == json->end() || !it->is_object()) return {};
  for (const auto& item : it->items()) {
    const std::string& day = item.key();
    const Json& counts = item.value();
    auto field = [&](const char* name) -> std::optional<std::int64_t> {
      if (!counts.is_object()) return std::nullopt;
      auto f = counts.find(name);
      if (f == counts.end() || !f->is_number_integer()) return std::nullopt;
      return f->get<std::int64_t>();
    };
    auto blocked = field("blocked");
    auto encrypted = field("dnsEncrypted");
    auto total = field("dnsTotal");
    if (!blocked || !encrypted || !total) return {};
    days[day] = DayCounts{*blocked, *encrypted, *total};
  }
  return days;
}

bool PrivacyStats::flush() {
  std::int64_t blocked, encrypted, total;
  {
    std::lock_guard guard(lock_);
    blocked = deltaBlocked_;
    encrypted = deltaEncrypted_;
    total = deltaTotal_;
    deltaBlocked_ = deltaEncrypted_ = deltaTotal_ = 0;
  }
  if (blocked == 0 && encrypted == 0 && total == 0) return true;
  // Application and helper may flush at once: one change at a time.
  FileLock fileLock = store_.lockForUpdate(key);
  auto days = loadStore();
  auto keys = dayKeys(retentionDays);
  std::string today = *dayKeys(1).begin();
  DayCounts& counts = days[today];
  counts.blocked += blocked;
  counts.dnsEncrypted += encrypted;
  counts.dnsTotal += total;
  std::erase_if(days, [&](const auto& item) { return !keys.count(item.first); });
  Json map = Json::object();
  for (const auto& [day, c] : days) {
    map[day] = Json{{"blocked", c.blocked}, {"dnsEncrypted", c.dnsEncrypted}, {"dnsTotal", c.dnsTotal}};
  }
  if (store_.save(Json{{"days", std::move(map)}}, key)) return true;
  // Kept for the next flush rather than lost.
  {
    std::lock_guard guard(lock_);
    deltaBlocked_ += blocked;
    deltaEncrypted_ += encrypted;
    deltaTotal_ += total;
  }
  coreLogger("PrivacyStats").error("The privacy counts could not be written to the shared directory");
  return false;
}

PrivacyStatsSnapshot PrivacyStats::snapshot(std::int64_t days) const {
  auto stored = loadStore();
  PrivacyStatsSnapshot s{0, 0, 0, days};
  for (const auto& day : dayKeys(days)) {
    auto it = stored.find(day);
    if (it == stored.end()) continue;
    s.trackersBlocked += it->second.blocked;
    s.dnsQueriesTotal += it->second.dnsTotal;
    s.dnsQueriesEncrypted += it->second.dnsEncrypted;
  }
  return s;
}

bool PrivacyStats::reset() {
  {
    std::lock_guard guard(lock_);
    deltaBlocked_ = deltaEncrypted_ = deltaTotal_ = 0;
  }
  return store_.removeValue(key);
}

}  // namespace vindle::storage
