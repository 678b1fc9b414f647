#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace vindle::tunnel {

// The unprivileged identity the helper runs under once its device and network
// state exist: the service user with exactly the groups the account database
// gives it. The packaged service user has "vindleproxy" as its own group;
// any other account named with --user reaches the shared directory only
// through groups of its own, never through one the helper adds.
struct ServiceIdentity {
  uid_t uid = 0;
  gid_t gid = 0;
  std::vector<gid_t> groups;  // the primary group first, then the account's supplementary groups
};

std::optional<ServiceIdentity> lookupServiceIdentity(std::string_view userName);

// Switches the calling process to `identity` and keeps CAP_NET_ADMIN only
// (permitted and effective; no ambient or inheritable capabilities), with
// no-new-privileges set. Must run while the process has one thread: the
// capability sets belong to the calling thread, and threads started later
// inherit them.
std::error_code dropPrivileges(const ServiceIdentity& identity);

// Whether the calling thread has CAP_NET_ADMIN in its effective set.
bool hasNetAdminCapability();

}  // namespace vindle::tunnel
