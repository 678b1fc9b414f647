// The sync folder's records: files another machine or the sync tool wrote,
// read at every pull. The first byte chooses the record; the earlier
// configuration list takes the rest split at the first NUL byte into the
// list and the active entry's id.
#include <sodium.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "fuzz_check.h"
#include "storage/icloud_store.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  using namespace vindle::storage;
  if (size == 0) return 0;
  std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  if (data[0] % 2 == 0) {
    auto read = readSyncSnapshotRecord(text);
    auto* record = std::get_if<SyncSnapshotRecord>(&read);
    if (!record) {
      vc::fuzz::check(!std::get<ICloudStore::ReadError>(read).logLine().empty());
      return 0;
    }
    // Never an open password; one sealed slot a server, each long enough to open.
    for (const auto& server : record->snapshot.servers) vc::fuzz::check(!server.password);
    vc::fuzz::check(record->sealedPasswords.size() == record->snapshot.servers.size());
    for (const auto& box : record->sealedPasswords) {
      if (box) vc::fuzz::check(box->size() >= crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES);
    }
    if (record->seal) {
      vc::fuzz::check(record->seal->salt.size() == crypto_pwhash_SALTBYTES);
      vc::fuzz::check(record->seal->cost.memlimit <= crypto_pwhash_MEMLIMIT_MODERATE);
      vc::fuzz::check(record->seal->cost.opslimit <= crypto_pwhash_OPSLIMIT_MODERATE);
    }
  } else {
    size_t cut = text.find('\0');
    std::optional<std::string_view> active;
    if (cut != std::string_view::npos) active = text.substr(cut + 1);
    auto read = readSyncConfigsRecord(text.substr(0, cut), active);
    if (auto* snapshot = std::get_if<ICloudStore::CloudSnapshot>(&read)) {
      vc::fuzz::check(snapshot->activeConfigId == snapshot->defaultConfigId);
      vc::fuzz::check(snapshot->servers.empty());
    }
  }
  return 0;
}
