#include "vpn/groups/stored_groups.h"

#include "profiles/profile_activation.h"
#include "profiles/profile_store.h"
#include "storage/app_logger.h"

namespace vindle::vpn {

GroupBackend::Snapshot StoredGroupBackend::load() {
  Snapshot snapshot;
  if (auto resolved = profiles_.activeResolved()) {
    snapshot.source = GroupSource::profile;
    snapshot.servers = std::move(resolved->servers);
    snapshot.groups = std::move(resolved->groups);
    snapshot.rules = std::move(resolved->rules);
    return snapshot;
  }
  auto active = configs_.activeConfigID();
  if (!active) return snapshot;
  for (const auto& entry : configs_.entries()) {
    if (entry.id != *active) continue;
    auto resolution = profiles::ConfProxyGroupResolver::resolve(entry.configuration, servers_.servers(),
                                                                servers_.subscriptions(),
                                                                store_.apiPolicyGroupSelections());
    if (!resolution) return snapshot;
    snapshot.source = GroupSource::conf;
    snapshot.servers = servers_.servers();
    snapshot.groups = std::move(resolution->input.policyGroups);
    snapshot.rules = std::move(resolution->configuration.rules);
    return snapshot;
  }
  return snapshot;
}

bool StoredGroupBackend::storeProfileSelection(const std::string& group, const std::string& member) {
  auto id = profiles_.activeProfileID();
  if (!id) return false;
  if (!profiles_.setGroupSelection(*id, group, member)) return false;
  try {
    profiles::ProfileStore(store_, profiles_, servers_, configs_).activate(*id);
  } catch (const std::exception& e) {
    // The pick is stored; the linked entry follows at the next activation.
    storage::AppLogger::error(std::string("groups: the pick of ") + group +
                                  " is stored, but the configuration in use could not be rebuilt: " + e.what(),
                              storage::AppLogger::storage);
  }
  return true;
}

bool StoredGroupBackend::storeConfSelection(const std::string& group, const std::string& member) {
  auto selections = store_.apiPolicyGroupSelections();
  selections[group] = member;
  return store_.setApiPolicyGroupSelections(selections);
}

}  // namespace vindle::vpn
