#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace vindle::tunnel {

// The unprivileged identity the helper runs under once its device and network
// state exist: the service user, its primary group and the helper group.
struct ServiceIdentity {
  uid_t uid = 0;
  gid_t gid = 0;
  std::optional<gid_t> helperGroup;  // "vindleproxy", kept as a supplementary group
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
