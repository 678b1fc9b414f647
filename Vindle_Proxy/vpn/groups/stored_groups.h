#pragma once

// The group store's backend over the stored state: the active profile's
// resolved record, else the active configuration entry's own proxy groups
// resolved against the saved servers and the ".conf" selections.

#include "storage/config_repository.h"
#include "storage/profile_repository.h"
#include "storage/server_repository.h"
#include "storage/settings_store.h"
#include "vpn/groups/group_store.h"

namespace vindle::vpn {

class StoredGroupBackend final : public GroupBackend {
 public:
  StoredGroupBackend(storage::AppGroupStore& store, storage::ProfileRepository& profiles,
                     storage::ServerRepository& servers, storage::ConfigRepository& configs)
      : store_(store), profiles_(profiles), servers_(servers), configs_(configs) {}

  Snapshot load() override;
  bool storeProfileSelection(const std::string& group, const std::string& member) override;
  bool storeConfSelection(const std::string& group, const std::string& member) override;

 private:
  storage::AppGroupStore& store_;
  storage::ProfileRepository& profiles_;
  storage::ServerRepository& servers_;
  storage::ConfigRepository& configs_;
};

}  // namespace vindle::vpn
