// Reads arbitrary bytes as the library files a user or a sync tool hands us: a
// backup file, configuration entries and profile records and resolved forms.
// Nothing may crash; whatever decodes must survive its own round trip.
#include <cstdint>
#include <string_view>

#include "storage/backup_service.h"
#include "storage/config_repository.h"
#include "storage/profile_repository.h"
#include "support/json.h"

namespace {

template <class T>
void roundTrip(const vindle::Json& value, vindle::DateStrategy dates) {
  try {
    T record = T::decode(value, {}, dates);
    vindle::Json encoded = record.toJSON(dates);
    T again = T::decode(encoded, {}, dates);
    if (vindle::writeJSON(again.toJSON(dates), vindle::kStoredJSON) !=
        vindle::writeJSON(encoded, vindle::kStoredJSON)) {
      __builtin_trap();
    }
  } catch (const vindle::DecodingError&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  try {
    auto backup = vindle::storage::BackupService::decode(bytes);
    auto again = vindle::storage::BackupService::Backup::decode(backup.toJSON());
    if (again.servers.size() != backup.servers.size()) __builtin_trap();
  } catch (const vindle::DecodingError&) {
  } catch (const vindle::storage::BackupService::BackupError&) {
  }
  auto json = vindle::parseJSON(bytes);
  if (!json) return 0;
  for (auto dates : {vindle::DateStrategy::iso8601, vindle::DateStrategy::referenceSeconds}) {
    roundTrip<vindle::storage::ConfigEntry>(*json, dates);
    roundTrip<vindle::storage::ProfileRecord>(*json, dates);
    roundTrip<vindle::storage::ResolvedProfile>(*json, dates);
  }
  return 0;
}
